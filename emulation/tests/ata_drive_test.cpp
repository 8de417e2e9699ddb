// The ATA drive model judged against the ATA command set: IDENTIFY DEVICE, the security state
// machine and its attempt counter, sanitize and its signatures, and the injectable faults.
#include "emulation/ata_drive.h"

#include <cstring>
#include <string>

#include "emulation/tests/drive_fixture.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::MemoryMedia;

// 4 MiB: 8192 blocks of 512 bytes, or 1024 of 4096.
constexpr UINT64 DriveSize = 4 << 20;

enum : UINT8 {
  IdentifyDevice = 0xEC,
  ReadDmaExt = 0x25,
  WriteDmaExt = 0x35,
  SanitizeDevice = 0xB4,
  SetPassword = 0xF1,
  Unlock = 0xF2,
  ErasePrepare = 0xF3,
  EraseUnit = 0xF4,
  FreezeLock = 0xF5,
  DisablePassword = 0xF6,
};

// The signatures travel in the 48-bit LBA. The one for overwrite sits in bits 32 to 47 and leaves
// the low 32 bits free for the pattern.
constexpr UINT64 CryptoSignature = 0x000043727970;
constexpr UINT64 BlockEraseSignature = 0x0000426B4572;
constexpr UINT64 OverwriteSignature = 0x4F5700000000;

/// What the drive answered: the transport's status and the status block.
struct Answer {
  EFI_STATUS Transport;
  EFI_ATA_STATUS_BLOCK Block;

  // Not the opposite of Aborted(): a transport failure, or ERR without ABRT, is neither. A zeroed
  // Answer counts as Ok(), since EFI_SUCCESS is 0.
  bool Ok() const { return Transport == EFI_SUCCESS && (Block.AtaStatus & ATA_STATUS_ERR) == 0; }
  bool Aborted() const {
    return Transport == EFI_SUCCESS && (Block.AtaStatus & ATA_STATUS_ERR) != 0 &&
           (Block.AtaError & ATA_ERROR_ABRT) != 0;
  }
};

/// A host of its own, written from the command set rather than from any driver.
class AtaDriveTest : public Fake::FirmwareTest {
 public:
  // Starts over with new stores: the media full of the counter pattern, the state block all zeros
  // as on a new drive. A test may call it again to drop what an earlier drive left behind.
  void Make(DriveSettings Settings, UINT32 BlockSize = 512) {
    mData = std::make_unique<MemoryMedia>(DriveSize, BlockSize);
    mData->FillWithData();
    mState = std::make_unique<MemoryMedia>(DRIVE_STATE_SIZE, 512);
    mSettings = Settings;
    PowerCycle();
  }

  // Builds a new AtaDrive over the same two stores, so what survives is what the old one wrote to
  // mData and mState. The settings are handed over again too, including a password that the drive
  // may have dropped since.
  void PowerCycle() {
    mDrive = std::make_unique<AtaDrive>(mSettings, *mData, *mState);
    InMachine([&] { ASSERT_EQ(mDrive->PowerOn(), EFI_SUCCESS); });
  }

  // Sends one packet inside the machine and returns both results. Only the direction that has a
  // buffer gets a length; the other one is 0. The timeout counts units of 100 ns, so it is 3
  // seconds.
  Answer Run(EFI_ATA_COMMAND_BLOCK Command, EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol,
             void* In = nullptr, const void* Out = nullptr, UINT32 Length = 0) {
    EFI_ATA_STATUS_BLOCK Status{};
    EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{&Status,
                                            &Command,
                                            30'000'000,
                                            In,
                                            Out,
                                            In ? Length : 0,
                                            Out ? Length : 0,
                                            Protocol,
                                            EFI_ATA_PASS_THRU_LENGTH_BYTES};
    EFI_STATUS Transport = EFI_SUCCESS;
    InMachine([&] { Transport = mDrive->Execute(Packet); });
    return {Transport, Status};
  }

  // Splits the 16-bit feature and count over the current and the Exp registers, low byte first: a
  // count of 0x0100 becomes 0x00 and 0x01.
  Answer NonData(UINT8 Code, UINT16 Feature = 0, UINT64 Lba = 0, UINT16 Count = 0) {
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = Code;
    Command.AtaFeatures = static_cast<UINT8>(Feature);
    Command.AtaFeaturesExp = static_cast<UINT8>(Feature >> 8);
    SetLba(Command, Lba);
    Command.AtaSectorCount = static_cast<UINT8>(Count);
    Command.AtaSectorCountExp = static_cast<UINT8>(Count >> 8);
    return Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA);
  }

  /// A security command with its data block: control word, then the password.
  Answer Security(UINT8 Code, std::string_view Password, UINT16 Control = 0) {
    // Zeroed first, so a short password is padded with zeros up to the end of the block.
    UINT8 Block[512]{};
    std::memcpy(Block, &Control, sizeof(Control));
    std::memcpy(Block + 2, Password.data(), Password.size());
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = Code;
    return Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, nullptr, Block, sizeof(Block));
  }

  // Sends the pair that the drive wants back to back. If the prepare is refused, its answer is
  // returned and no erase is sent, so an aborted result can come from either command.
  Answer Erase(std::string_view Password, bool Enhanced = false) {
    const Answer Prepared = NonData(ErasePrepare);
    // Bit 1 of the control word asks for the enhanced erase. Bit 0 stays clear, so the password is
    // compared as the user password.
    return Prepared.Ok() ? Security(EraseUnit, Password, Enhanced ? 2 : 0) : Prepared;
  }

  // A failed command is recorded as a test failure, and the words are returned all the same. Being
  // a command itself, it also undoes an ERASE PREPARE sent just before.
  std::array<UINT16, 256> Identify() {
    std::array<UINT16, 256> Words{};
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = IdentifyDevice;
    EXPECT_TRUE(
        Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, Words.data(), nullptr, 512).Ok());
    return Words;
  }

  // Moves whole blocks with the 48-bit DMA commands. Data sets the length, and it is the source
  // for a write and the target for a read.
  Answer Transfer(bool Write, UINT64 Lba, std::vector<UINT8>& Data) {
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = Write ? WriteDmaExt : ReadDmaExt;
    SetLba(Command, Lba);
    // In blocks of the drive, not in units of 512 bytes: 131072 bytes are 256 blocks of 512, sent
    // as 0x00 with 0x01 in the Exp register.
    const UINT32 Count = static_cast<UINT32>(Data.size() / mData->BlockSize());
    Command.AtaSectorCount = static_cast<UINT8>(Count);
    Command.AtaSectorCountExp = static_cast<UINT8>(Count >> 8);
    return Write ? Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT, nullptr, Data.data(),
                       static_cast<UINT32>(Data.size()))
                 : Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN, Data.data(), nullptr,
                       static_cast<UINT32>(Data.size()));
  }

  Answer ReadFirst() {
    std::vector<UINT8> Sector(mData->BlockSize());
    return Transfer(false, 0, Sector);
  }

  // Bits 0 to 23 go to the current registers and bits 24 to 47 to the Exp ones, which is not the
  // order of the fields in the structure. For 0x4F57A5A5A5A5, the two highest registers get 0x57
  // and 0x4F.
  static void SetLba(EFI_ATA_COMMAND_BLOCK& Command, UINT64 Lba) {
    Command.AtaSectorNumber = static_cast<UINT8>(Lba);
    Command.AtaCylinderLow = static_cast<UINT8>(Lba >> 8);
    Command.AtaCylinderHigh = static_cast<UINT8>(Lba >> 16);
    Command.AtaSectorNumberExp = static_cast<UINT8>(Lba >> 24);
    Command.AtaCylinderLowExp = static_cast<UINT8>(Lba >> 32);
    Command.AtaCylinderHighExp = static_cast<UINT8>(Lba >> 40);
  }

  /// Polls SANITIZE STATUS EXT until the drive no longer reports the sanitize in progress.
  Answer WaitForSanitize() {
    // The limit keeps a drive that stays in progress from hanging the test: 100 polls half a
    // second apart cover 50 seconds, while SanitizeRun gives a 4 MiB drive 2.015.
    for (int Poll = 0; Poll < 100; Poll++) {
      const Answer Status = NonData(SanitizeDevice);
      // An error ends the wait as well, so the caller sees the answer of a failed sanitize.
      if (!Status.Ok() || (Status.Block.AtaSectorCountExp & 0x40) == 0) {
        return Status;
      }
      // Moves the fake clock by hand, so the test does not wait in real time.
      InMachine([&] { Fw().Timing().Advance(Fake::TicksPerSecond / 2); });
    }
    // The empty Answer below would pass for Ok(), so this recorded failure is what makes the test
    // fail.
    ADD_FAILURE() << "the sanitize never ended";
    return {};
  }

  // A drive with the security abilities but no password, so it powers on unlocked. Model and
  // serial are shorter than their fields, which lets the IDENTIFY test see the padding.
  static DriveSettings Secure() {
    DriveSettings Settings;
    Settings.With(DriveAbility::Security).With(DriveAbility::EnhancedErase);
    Settings.Model = FixedAscii<40>(AsciiView("QZ SATA SSD"));
    Settings.Serial = FixedAscii<20>(AsciiView("SN-0042"));
    return Settings;
  }

  // The same drive with a user password already set, so it powers on locked and a test has to
  // unlock it first.
  static DriveSettings Locked(std::string_view Password = "secret") {
    DriveSettings Settings = Secure();
    Settings.Password = FixedAscii<32>(AsciiView(Password));
    return Settings;
  }

  static DriveSettings Sanitizing() {
    DriveSettings Settings;
    return Settings.With(DriveAbility::SanitizeBlock)
        .With(DriveAbility::SanitizeOverwrite)
        .With(DriveAbility::SanitizeCrypto);
  }

  // Public, like the methods above, because the steps of SecurityStateMachine are lambdas outside
  // the class that call into the test.
  std::unique_ptr<MemoryMedia> mData;
  std::unique_ptr<MemoryMedia> mState;
  DriveSettings mSettings;

 protected:
  // Declared after the stores it was built over, so it is destroyed before them.
  std::unique_ptr<AtaDrive> mDrive;
};

// ATA strings keep the first character of each pair in the high byte: "SN" is the word 0x534E.
// Count is in words, so 10 words give 20 characters.
std::string AtaString(const std::array<UINT16, 256>& Words, UINTN First, UINTN Count) {
  std::string Text;
  for (UINTN Word = First; Word < First + Count; Word++) {
    Text += static_cast<char>(Words[Word] >> 8);
    Text += static_cast<char>(Words[Word] & 0xFF);
  }
  return Text;
}

TEST_F(AtaDriveTest, IdentifyDescribesTheDriveInTheWordsOfTheCommandSet) {
  Make(Secure().With(DriveAbility::SanitizeBlock).With(DriveAbility::SanitizeCrypto));
  const auto Words = Identify();
  EXPECT_EQ(AtaString(Words, 10, 10), "SN-0042             ");
  EXPECT_EQ(AtaString(Words, 27, 20), "QZ SATA SSD" + std::string(29, ' '));
  const UINT64 Sectors = DriveSize / 512;
  // Words 60 and 61 hold the count for 28-bit commands, low word first. With 8192 sectors it
  // equals the 48-bit count in words 100 to 103.
  EXPECT_EQ(Words[60] | Words[61] << 16, Sectors);
  EXPECT_EQ(Words[100] | UINT64{Words[101]} << 16, Sectors);
  EXPECT_EQ(Words[102] | Words[103], 0);
  // Bit 12 is the sanitize feature set, bit 13 crypto scramble and bit 15 block erase. Bit 14,
  // overwrite, must be clear because this drive was not given that ability.
  EXPECT_EQ(Words[59], (1 << 12) | (1 << 13) | (1 << 15));
  EXPECT_EQ(Words[82] & 0x0002, 0x0002);
  // Bits 15 and 14 must read 01 for the word to be valid; bit 10 announces 48-bit addresses. Word
  // 106 below carries the same 01 mark.
  EXPECT_EQ(Words[83] & 0xC400, 0x4400);
  EXPECT_EQ(Words[106] & 0xD000, 0x4000);
  // Bit 0 says that security is supported and bit 5 that enhanced erase is. The bits for enabled,
  // locked and frozen must all be clear.
  EXPECT_EQ(Words[128], 0x0001 | 0x0020);
  EXPECT_EQ(Words[89], 1);
  EXPECT_EQ(Words[209] & 0x3FFF, 0);
  EXPECT_EQ(Words[255] & 0xFF, 0xA5);
  // Eight bits wide on purpose: the 512 bytes add up to zero modulo 256.
  UINT8 Sum = 0;
  for (const UINT8 Byte : AsBytes(Words)) {
    Sum = static_cast<UINT8>(Sum + Byte);
  }
  EXPECT_EQ(Sum, 0) << "the integrity word must make the block add up to zero";
}

TEST_F(AtaDriveTest, IdentifyOfAPlainDriveWithLargeSectors) {
  Make(DriveSettings{}, 4096);
  const auto Words = Identify();
  EXPECT_EQ(Words[82] & 0x0002, 0);
  EXPECT_EQ(Words[128], 0);
  EXPECT_EQ(Words[59], 0);
  EXPECT_EQ(Words[106] & 0x1000, 0x1000);
  // Words 117 and 118 give the sector size in 16-bit words, so 4096 bytes read as 2048. They count
  // because bit 12 of word 106 is set, which it is not for 512-byte sectors.
  EXPECT_EQ(Words[117] | Words[118] << 16, 2048);
  EXPECT_EQ(Words[100] | UINT64{Words[101]} << 16, DriveSize / 4096);
}

// Each step runs on the drive as the steps before it left it.
TEST_F(AtaDriveTest, SecurityStateMachine) {
  // One command, whether the drive takes it, and the state it must be in afterwards.
  struct Step {
    const char* What;
    std::function<Answer(AtaDriveTest&)> Command;
    bool Accepted;
    AtaSecurityState After;
  };
  // Makes a step out of a security command. The lambda copies the password pointer, which stays
  // valid because the steps pass string literals.
  const auto Sec = [](UINT8 Code, const char* Password, UINT16 Control = 0) {
    return [=](AtaDriveTest& Test) { return Test.Security(Code, Password, Control); };
  };
  // The order matters: the master password set early on is used again after both power cycles, and
  // a refused step must leave the state as it was. Setting the master password alone does not turn
  // security on; the user password does.
  const std::vector<Step> Steps = {
      {"disable without a password", Sec(DisablePassword, "pw"), false, AtaSecurityState::Sec1},
      {"unlock without a password", Sec(Unlock, "pw"), false, AtaSecurityState::Sec1},
      {"set the master password", Sec(SetPassword, "master", 1), true, AtaSecurityState::Sec1},
      {"set the user password", Sec(SetPassword, "pw"), true, AtaSecurityState::Sec5},
      {"unlock while unlocked", Sec(Unlock, "pw"), true, AtaSecurityState::Sec5},
      {"disable with the wrong one", Sec(DisablePassword, "nope"), false, AtaSecurityState::Sec5},
      {"change the user password", Sec(SetPassword, "pw2"), true, AtaSecurityState::Sec5},
      {"freeze", [](AtaDriveTest& T) { return T.NonData(FreezeLock); }, true,
       AtaSecurityState::Sec6},
      {"set while frozen", Sec(SetPassword, "pw3"), false, AtaSecurityState::Sec6},
      {"disable while frozen", Sec(DisablePassword, "pw2"), false, AtaSecurityState::Sec6},
      {"prepare while frozen", [](AtaDriveTest& T) { return T.NonData(ErasePrepare); }, false,
       AtaSecurityState::Sec6},
      {"power cycle: locked",
       [](AtaDriveTest& T) {
         T.PowerCycle();
         // The step has no single command to judge, so it makes up an answer from the locked bit
         // of word 128, with a transport error standing for "not locked".
         return T.Identify()[128] & 0x4 ? Answer{EFI_SUCCESS, {}} : Answer{EFI_DEVICE_ERROR, {}};
       },
       true, AtaSecurityState::Sec4},
      {"freeze while locked", [](AtaDriveTest& T) { return T.NonData(FreezeLock); }, false,
       AtaSecurityState::Sec4},
      {"set while locked", Sec(SetPassword, "pw3"), false, AtaSecurityState::Sec4},
      {"disable while locked", Sec(DisablePassword, "pw2"), false, AtaSecurityState::Sec4},
      {"unlock with the master", Sec(Unlock, "master", 1), true, AtaSecurityState::Sec5},
      {"disable with the user password", Sec(DisablePassword, "pw2"), true, AtaSecurityState::Sec1},
      {"set at maximum level", Sec(SetPassword, "max", 0x0100), true, AtaSecurityState::Sec5},
      {"power cycle: locked again",
       [](AtaDriveTest& T) {
         T.PowerCycle();
         return Answer{EFI_SUCCESS, {}};
       },
       true, AtaSecurityState::Sec4},
      {"the master cannot unlock at maximum", Sec(Unlock, "master", 1), false,
       AtaSecurityState::Sec4},
      {"the master still erases at maximum",
       [](AtaDriveTest& T) {
         // Prepare and erase share one step because the loop below sends IDENTIFY after each step,
         // which would come between them.
         const Answer Prepared = T.NonData(ErasePrepare);
         return Prepared.Ok() ? T.Security(EraseUnit, "master", 1) : Prepared;
       },
       true, AtaSecurityState::Sec1},
      {"freeze without a password", [](AtaDriveTest& T) { return T.NonData(FreezeLock); }, true,
       AtaSecurityState::Sec2},
      {"set while frozen without a password", Sec(SetPassword, "pw"), false,
       AtaSecurityState::Sec2},
  };
  // No password yet, so the drive begins in Sec1, as the first step expects.
  Make(Secure());
  for (const Step& Each : Steps) {
    SCOPED_TRACE(Each.What);
    const Answer Result = Each.Command(*this);
    EXPECT_EQ(Result.Ok(), Each.Accepted);
    if (!Each.Accepted) {
      EXPECT_TRUE(Result.Aborted()) << "a refusal is an abort with ERR, not a transport failure";
    }
    EXPECT_EQ(mDrive->SecurityState(), Each.After);
    // Bit 1 of word 85 says that security is enabled. The comparison relies on the order of the
    // enumerators: of the states used here, Sec4 to Sec6 have a user password, Sec1 and Sec2 do
    // not.
    EXPECT_EQ((Identify()[85] & 0x2) != 0, Each.After >= AtaSecurityState::Sec4);
  }
}

TEST_F(AtaDriveTest, FiveWrongPasswordsExpireTheCounterUntilPowerCycle) {
  Make(Locked());
  for (int Attempt = 1; Attempt <= 5; Attempt++) {
    EXPECT_TRUE(Security(Unlock, "wrong").Aborted());
    // Counts down from 5, so the fifth wrong password leaves 0.
    EXPECT_EQ(mDrive->AttemptsLeft(), 5 - Attempt);
  }
  // Bit 4 of word 128 reports the expired counter.
  EXPECT_EQ(Identify()[128] & 0x10, 0x10);
  EXPECT_TRUE(Security(Unlock, "secret").Aborted()) << "an expired counter refuses the right one";
  EXPECT_TRUE(Erase("secret").Aborted());
  EXPECT_TRUE(mData->HoldsData());

  // Restores the attempts but not the access: the drive is locked again and takes the right
  // password.
  PowerCycle();
  EXPECT_EQ(Identify()[128] & 0x10, 0);
  EXPECT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec5);
}

TEST_F(AtaDriveTest, ALockedDriveRefusesReadsAndWritesAndKeepsItsPasswordAcrossPower) {
  Make(Locked());
  std::vector<UINT8> Sector(512, 0xEE);
  EXPECT_TRUE(Transfer(false, 0, Sector).Aborted());
  EXPECT_TRUE(Transfer(true, 0, Sector).Aborted());
  EXPECT_TRUE(mData->HoldsData());
  // HoldsData() is content with one mark anywhere. This byte is the first letter of the mark in
  // block 0, so it shows that the refused write did not land there.
  EXPECT_EQ(mData->Bytes[0], 'C');

  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_TRUE(Transfer(true, 3, Sector).Ok());
  // Starts as zeros, so the comparison below can only hold if the read delivered the block.
  std::vector<UINT8> Back(512);
  EXPECT_TRUE(Transfer(false, 3, Back).Ok());
  EXPECT_EQ(Back, Sector);

  PowerCycle();
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec4);
  EXPECT_TRUE(Transfer(false, 3, Back).Aborted());
}

// A host addresses a drive that 28 bits reach whole with the 28-bit commands, as the firmware's
// ATA bus driver does: LBA bits 24 to 27 in the device register, and a count of 0 for 256.
TEST_F(AtaDriveTest, The28BitDmaCommandsMoveTheSameBlocks) {
  Make(DriveSettings{});
  const UINT64 Lba = 0x1234;
  std::vector<UINT8> Written(256 * 512);
  for (UINTN Index = 0; Index < Written.size(); Index++) {
    // 13 * 512 is a multiple of 256, so the first term alone would make all sectors equal. Adding
    // the sector number makes each of the 256 differ, and a swapped or repeated sector shows.
    Written[Index] = static_cast<UINT8>(Index * 13 + Index / 512);
  }
  const auto Command28 = [&](UINT8 Code) {
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = Code;
    Command.AtaSectorNumber = static_cast<UINT8>(Lba);
    Command.AtaCylinderLow = static_cast<UINT8>(Lba >> 8);
    Command.AtaCylinderHigh = static_cast<UINT8>(Lba >> 16);
    // This address is below 2^24, so the low four bits stay 0 and the register is 0xE0.
    Command.AtaDeviceHead = static_cast<UINT8>(0xE0 | (Lba >> 24));
    Command.AtaSectorCount = 0;
    return Command;
  };
  EXPECT_TRUE(Run(Command28(0xCA), EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT, nullptr,
                  Written.data(), static_cast<UINT32>(Written.size()))
                  .Ok());
  std::vector<UINT8> Read(Written.size());
  // Reads with the 48-bit command what the 28-bit one wrote. Were both directions 28-bit, the same
  // mistake in the address or count could cancel out.
  EXPECT_TRUE(Transfer(false, Lba, Read).Ok());
  EXPECT_EQ(Read, Written);
  std::vector<UINT8> Again(Written.size());
  EXPECT_TRUE(Run(Command28(0xC8), EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN, Again.data(), nullptr,
                  static_cast<UINT32>(Again.size()))
                  .Ok());
  EXPECT_EQ(Again, Written);
  EXPECT_EQ(Identify()[53] & 0x0006, 0x0006) << "the DMA modes of word 88 are valid";
}

TEST_F(AtaDriveTest, TransfersOutsideTheDriveAndMalformedPacketsFail) {
  Make(DriveSettings{});
  std::vector<UINT8> Sector(512);
  // The first block past the end: 8192, with the last valid one being 8191.
  const Answer Beyond = Transfer(false, DriveSize / 512, Sector);
  EXPECT_EQ(Beyond.Block.AtaError & ATA_ERROR_IDNF, ATA_ERROR_IDNF);

  EFI_ATA_COMMAND_BLOCK Command{};
  Command.AtaCommand = IdentifyDevice;
  UINT8 Small[256];
  // IDENTIFY DEVICE returns 512 bytes, so a buffer of half that size is refused at the transport,
  // before any ATA status counts.
  EXPECT_EQ(Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, Small, nullptr, 256).Transport,
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA).Transport, EFI_DEVICE_ERROR);
  // The packet is well formed this time, so the transport succeeds and the drive itself aborts the
  // command code.
  Command.AtaCommand = 0x99;
  EXPECT_TRUE(Run(Command, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA).Aborted());
}

TEST_F(AtaDriveTest, EraseUnitNeedsPrepareRightBeforeItAndTheRightPassword) {
  Make(Locked());
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_TRUE(Security(EraseUnit, "secret").Aborted()) << "no ERASE PREPARE";
  ASSERT_TRUE(NonData(ErasePrepare).Ok());
  // Any command between the two will do; this one changes nothing else.
  Identify();
  EXPECT_TRUE(Security(EraseUnit, "secret").Aborted()) << "a command came between";
  EXPECT_TRUE(Erase("wrong").Aborted());
  // Only the wrong password used up an attempt. The two erases refused for want of a prepare
  // carried the right one and left the counter at 5.
  EXPECT_EQ(mDrive->AttemptsLeft(), 4);
  EXPECT_TRUE(mData->HoldsData());
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec5);
}

TEST_F(AtaDriveTest, NormalEraseZeroesTheDriveAndLeavesItWithoutPassword) {
  Make(Locked());
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  ASSERT_TRUE(Erase("secret").Ok());
  EXPECT_TRUE(mData->IsAllZero());
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec1);
  EXPECT_EQ(Identify()[128] & 0x2, 0);
  // Accepting this would mean that the erase had left the old password in force.
  EXPECT_TRUE(Security(DisablePassword, "secret").Aborted()) << "there is no password left";
  // The settings still name "secret", so staying in Sec1 shows that the saved state wins over them
  // at power-on.
  PowerCycle();
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec1);
  EXPECT_TRUE(ReadFirst().Ok());
}

TEST_F(AtaDriveTest, EnhancedEraseLeavesNoiseAndNeedsTheAbility) {
  DriveSettings Plain = Locked();
  // Abilities has one bit for each DriveAbility, at the position of its value. Clearing this one
  // leaves the security ability, so unlocking still works.
  Plain.Abilities &= ~(1U << static_cast<unsigned>(DriveAbility::EnhancedErase));
  Make(Plain);
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_TRUE(Erase("secret", true).Aborted());

  Make(Locked());
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  ASSERT_TRUE(Erase("secret", true).Ok());
  EXPECT_FALSE(mData->HoldsData());
  // Together with the line above: the old data is gone, yet not replaced by zeros as a normal
  // erase does.
  EXPECT_FALSE(mData->IsAllZero());
}

TEST_F(AtaDriveTest, SanitizeChecksItsSignatures) {
  struct Case {
    const char* What;
    UINT16 Feature;
    UINT64 Lba;
    bool Accepted;
  };
  // The signature guards against a stray command. In the second overwrite case 0x4F57 stands in
  // bits 0 to 15, where the pattern belongs, so bits 32 to 47 are empty and the drive must refuse.
  const Case Cases[] = {
      {"crypto scramble", 0x0011, CryptoSignature, true},
      {"crypto scramble, block erase signature", 0x0011, BlockEraseSignature, false},
      {"block erase", 0x0012, BlockEraseSignature, true},
      {"block erase, no signature", 0x0012, 0, false},
      {"overwrite", 0x0014, OverwriteSignature, true},
      {"overwrite, signature in the pattern", 0x0014, 0x4F57, false},
      {"unknown feature", 0x0013, BlockEraseSignature, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    // A new drive for each case, since a sanitize that was accepted would still be running and
    // make the drive refuse the next one.
    Make(Sanitizing());
    const Answer Started = NonData(SanitizeDevice, Each.Feature, Each.Lba, 1);
    EXPECT_EQ(Started.Ok(), Each.Accepted);
    EXPECT_EQ(Started.Aborted(), !Each.Accepted);
    // An accepted command already reports the sanitize in progress, in its own answer.
    EXPECT_EQ((Started.Block.AtaSectorCountExp & 0x40) != 0, Each.Accepted);
    if (!Each.Accepted) {
      EXPECT_TRUE(mData->HoldsData());
    }
  }
}

TEST_F(AtaDriveTest, SanitizeProgressesOverTimeAndRefusesIoUntilDone) {
  Make(Sanitizing());
  ASSERT_TRUE(NonData(SanitizeDevice, 0x0012, BlockEraseSignature).Ok());
  EXPECT_TRUE(ReadFirst().Aborted());
  EXPECT_TRUE(NonData(SanitizeDevice, 0x0012, BlockEraseSignature).Aborted()) << "one at a time";

  // About half of the 2.015 seconds that SanitizeRun gives this drive, so the next status falls
  // within the run.
  InMachine([&] { Fw().Timing().Advance(Fake::TicksPerSecond); });
  const Answer Midway = NonData(SanitizeDevice);
  ASSERT_TRUE(Midway.Ok());
  EXPECT_EQ(Midway.Block.AtaSectorCountExp, 0x40);
  // The progress comes back in the low 16 bits of the LBA. After exactly one second, 4065 of 8192
  // blocks are due, which gives 32520 of 65536.
  const UINT16 Progress =
      static_cast<UINT16>(Midway.Block.AtaSectorNumber | Midway.Block.AtaCylinderLow << 8);
  EXPECT_GT(Progress, 0);
  EXPECT_LT(Progress, 0xFFFF);

  const Answer Final = WaitForSanitize();
  EXPECT_TRUE(Final.Ok());
  // Compared whole, so the completed bit must be set and the in-progress bit clear.
  EXPECT_EQ(Final.Block.AtaSectorCountExp, 0x80);
  EXPECT_TRUE(mData->IsAllZero());
  EXPECT_TRUE(ReadFirst().Ok());
}

TEST_F(AtaDriveTest, SanitizeKindsLeaveTheirOwnContent) {
  Make(Sanitizing());
  // The pattern shares the LBA with the signature: 0x4F57A5A5A5A5 asks for 0xA5A5A5A5 in every
  // block.
  ASSERT_TRUE(NonData(SanitizeDevice, 0x0014, OverwriteSignature | 0xA5A5A5A5, 1).Ok());
  EXPECT_TRUE(WaitForSanitize().Ok());
  EXPECT_TRUE(std::ranges::all_of(mData->Bytes, [](UINT8 Byte) { return Byte == 0xA5; }));

  ASSERT_TRUE(NonData(SanitizeDevice, 0x0011, CryptoSignature).Ok());
  EXPECT_TRUE(WaitForSanitize().Ok());
  EXPECT_FALSE(mData->HoldsData());
  // The overwrite before had already removed the data, so this is the line that shows the crypto
  // scramble changed the content.
  EXPECT_FALSE(std::ranges::all_of(mData->Bytes, [](UINT8 Byte) { return Byte == 0xA5; }));
}

TEST_F(AtaDriveTest, ASanitizeCutByPowerGoesOnAfterPowerOn) {
  Make(Sanitizing());
  ASSERT_TRUE(NonData(SanitizeDevice, 0x0012, BlockEraseSignature).Ok());
  // No time has been moved on yet, so nearly all of the erase is left to the new AtaDrive, which
  // learns of it from mState.
  PowerCycle();
  // The drive must refuse data from its first command on, not only after a status command.
  EXPECT_TRUE(ReadFirst().Aborted());
  EXPECT_TRUE(WaitForSanitize().Ok());
  EXPECT_TRUE(mData->IsAllZero());
}

TEST_F(AtaDriveTest, TheLyingDriveReportsEveryEraseDoneAndKeepsTheData) {
  Make(Locked()
           .With(DriveFault::ErasesNothing)
           .With(DriveAbility::SanitizeBlock)
           .With(DriveAbility::SanitizeCrypto));
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_TRUE(Erase("secret").Ok());
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec1);
  for (const auto& [Feature, Signature] :
       {std::pair<UINT16, UINT64>{0x0012, BlockEraseSignature}, {0x0011, CryptoSignature}}) {
    // The second round needs the first to have ended, because a running sanitize refuses another.
    ASSERT_TRUE(NonData(SanitizeDevice, Feature, Signature).Ok());
    const Answer Final = WaitForSanitize();
    EXPECT_TRUE(Final.Ok());
    EXPECT_EQ(Final.Block.AtaSectorCountExp, 0x80);
  }
  EXPECT_TRUE(mData->HoldsData());
  // Stricter than HoldsData(), which one surviving mark would satisfy: not a single write reached
  // the media, by the erase or by either sanitize.
  EXPECT_EQ(mData->Writes, 0U);
}

TEST_F(AtaDriveTest, AFailingDriveAbortsErasesAndReportsAFailedSanitize) {
  Make(Locked().With(DriveFault::EraseFails).With(DriveAbility::SanitizeBlock));
  ASSERT_TRUE(Security(Unlock, "secret").Ok());
  EXPECT_TRUE(Erase("secret").Aborted());
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec5) << "the password stays";

  ASSERT_TRUE(NonData(SanitizeDevice, 0x0012, BlockEraseSignature).Ok());
  const Answer Failed = WaitForSanitize();
  EXPECT_TRUE(Failed.Aborted());
  // Neither in progress nor completed: a failed run must not leave either bit set.
  EXPECT_EQ(Failed.Block.AtaSectorCountExp & 0xC0, 0);
  EXPECT_TRUE(ReadFirst().Aborted()) << "a failed sanitize leaves the drive refusing data";
  // A count of 1 asks the drive to clear the failure, but this answer still reports it. The polls
  // above sent 0 and so left it in place; the next status is the first to succeed.
  EXPECT_TRUE(NonData(SanitizeDevice, 0, 0, 1).Aborted()) << "the status that clears it";
  EXPECT_TRUE(NonData(SanitizeDevice).Ok());
  EXPECT_TRUE(ReadFirst().Ok());
}

TEST_F(AtaDriveTest, ReadAndWriteFaultsSetErr) {
  Make(DriveSettings{}.With(DriveFault::ReadFails).With(DriveFault::WriteFails));
  std::vector<UINT8> Sector(512);
  const Answer Read = Transfer(false, 0, Sector);
  // The packet got through, so the fault has to show in the status block and not as a transport
  // error.
  EXPECT_EQ(Read.Transport, EFI_SUCCESS);
  EXPECT_EQ(Read.Block.AtaStatus & ATA_STATUS_ERR, ATA_STATUS_ERR);
  EXPECT_EQ(Read.Block.AtaError & ATA_ERROR_UNC, ATA_ERROR_UNC);
  EXPECT_FALSE(Transfer(true, 0, Sector).Ok());
  EXPECT_TRUE(mData->HoldsData());
}

TEST_F(AtaDriveTest, AFrozenDriveRefusesSecurityChangesAndSanitize) {
  // Frozen from power-on without a password, hence Sec2 and not Sec6.
  Make(Secure().With(DriveFault::Frozen).With(DriveAbility::SanitizeBlock));
  EXPECT_EQ(Identify()[128] & 0x8, 0x8);
  EXPECT_EQ(mDrive->SecurityState(), AtaSecurityState::Sec2);
  EXPECT_TRUE(Security(SetPassword, "pw").Aborted());
  // The freeze covers sanitize too, although the drive has the ability and the signature is right.
  EXPECT_TRUE(NonData(SanitizeDevice, 0x0012, BlockEraseSignature).Aborted());
  EXPECT_TRUE(mData->HoldsData());
}

}  // namespace
