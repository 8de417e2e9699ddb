// The NVMe drive model judged against the NVM Express command set: Identify, Format NVM with its
// secure erase settings, Sanitize and the sanitize status log, and the injectable faults.
#include "emulation/nvme_drive.h"

#include <cstring>
#include <string>

#include "emulation/tests/drive_fixture.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::MemoryMedia;

// 4 MiB is 8192 blocks of 512 bytes or 1024 blocks of 4096.
constexpr UINT64 DriveSize = 4 << 20;

// Admin and I/O commands number their opcodes separately: 0x02 is both GetLogPage and IoRead, and
// the queue given to Run decides which is meant.
enum : UINT8 {
  GetLogPage = 0x02,
  Identify = 0x06,
  FormatNvm = 0x80,
  SecurityReceive = 0x82,
  Sanitize = 0x84,
  IoWrite = 0x01,
  IoRead = 0x02,
};

// The secure erase setting starts at bit 9 of Cdw10, so these are 0x200 and 0x400. The low bits
// stay 0 and choose format 0.
constexpr UINT32 SesUserData = 1 << 9;
constexpr UINT32 SesCrypto = 2 << 9;

// Transport is what the call returned and Status is what the drive wrote into the completion. A
// call refused before it reaches the drive leaves the completion at zero, which reads as success,
// so Ok asks for both.
struct Reply {
  EFI_STATUS Transport;
  NvmeStatus Status;
  std::vector<UINT8> Data;

  bool Ok() const { return Transport == EFI_SUCCESS && Status == NVME_SUCCESS; }
};

// Log copies the first 8 bytes of the log page straight into this struct, so the order and the
// widths of its fields must stay as they are.
struct SanitizeLog {
  UINT16 Sprog;
  UINT16 Sstat;
  UINT32 Scdw10;
};

class NvmeDriveTest : public Fake::FirmwareTest {
 protected:
  // Each call gives a new drive with filled data and an empty state, so a test can call it again
  // without traces of the drive before. PowerCycle comes last because it builds the drive from the
  // members set here.
  void Make(DriveSettings Settings, UINT32 BlockSize = 512) {
    Settings.Kind = DriveKind::Nvme;
    Settings.Model = FixedAscii<40>(AsciiView("QZ NVMe SSD"));
    Settings.Serial = FixedAscii<20>(AsciiView("NV-7"));
    mData = std::make_unique<MemoryMedia>(DriveSize, BlockSize);
    mData->FillWithData();
    mState = std::make_unique<MemoryMedia>(DRIVE_STATE_SIZE, 512);
    mSettings = Settings;
    PowerCycle();
  }

  // The drive object is replaced but the media are kept, so whatever survives must have been
  // stored in them.
  void PowerCycle() {
    mDrive = std::make_unique<NvmeDrive>(mSettings, *mData, *mState, mSecurity);
    InMachine([&] { ASSERT_EQ(mDrive->PowerOn(), EFI_SUCCESS); });
  }

  Reply Run(UINT8 Opcode, UINT32 Nsid, UINT32 Cdw10, UINTN Size = 0, UINT32 Cdw11 = 0,
            UINT8 Queue = NVME_ADMIN_QUEUE, std::vector<UINT8> Data = {}) {
    EFI_NVM_EXPRESS_COMMAND Command{};
    Command.Opcode = Opcode;
    Command.Cdw10 = Cdw10;
    Command.Cdw11 = Cdw11;
    Command.Flags = CDW10_VALID | CDW11_VALID;
    EFI_NVM_EXPRESS_COMPLETION Completion{};
    // A write brings its own bytes; a read gets Size zeroed ones to be filled. With neither, the
    // packet carries a null pointer and length 0.
    Data.resize(std::max(Data.size(), Size));
    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{
        50'000'000, Data.empty() ? nullptr : Data.data(), static_cast<UINT32>(Data.size()),
        nullptr,    0,                                     Queue,
        &Command,   &Completion};
    EFI_STATUS Transport = EFI_SUCCESS;
    InMachine([&] { Transport = mDrive->Execute(Nsid, Packet); });
    // Bits 17 to 24 of DW3 are the status code and bits 25 to 27 its type. 0x02020000 gives type 1
    // and code 1; the cast drops the type's bits from the code.
    const NvmeStatus Status{static_cast<UINT8>(Completion.DW3 >> 25 & 0x7),
                            static_cast<UINT8>(Completion.DW3 >> 17)};
    return {Transport, Status, std::move(Data)};
  }

  SanitizeLog Log() {
    // The low byte is the log page, and the upper half is the number of dwords less one: 512 / 4 -
    // 1 is 127, which makes 0x007F0081.
    const Reply Got = Run(GetLogPage, NVME_ALL_NAMESPACES, 0x81 | (512 / 4 - 1) << 16, 512);
    EXPECT_TRUE(Got.Ok());
    SanitizeLog Log{};
    std::memcpy(&Log, Got.Data.data(), sizeof(Log));
    return Log;
  }

  SanitizeLog WaitForSanitize() {
    // 100 polls of half a second allow 50 seconds of the machine's own time, which moves only when
    // it is advanced.
    for (int Poll = 0; Poll < 100; Poll++) {
      const SanitizeLog Now = Log();
      // The low three bits of the status are 0 for never sanitized, 1 for done, 2 for in progress
      // and 3 for failed.
      if ((Now.Sstat & 0x7) != 2) {
        return Now;
      }
      InMachine([&] { Fw().Timing().Advance(Fake::TicksPerSecond / 2); });
    }
    ADD_FAILURE() << "the sanitize never ended";
    return {};
  }

  Reply ReadFirst() {
    // Queue 1 makes this an I/O read; Cdw10 is the first block.
    return Run(IoRead, NVME_NAMESPACE_ID, 0, mData->BlockSize(), 0, 1);
  }

  static DriveSettings Everything() {
    DriveSettings Settings;
    return Settings.With(DriveAbility::Format)
        .With(DriveAbility::CryptoFormat)
        .With(DriveAbility::SanitizeBlock)
        .With(DriveAbility::SanitizeCrypto);
  }

  template <class T>
  static T At(const std::vector<UINT8>& Data, UINTN Offset) {
    T Value;
    // A field can lie at any byte of the reply, so it is copied out, not read through a cast
    // pointer. The caller must keep the offset and the size within Data.
    std::memcpy(&Value, Data.data() + Offset, sizeof(T));
    return Value;
  }

  NoSecurityDevice mSecurity;
  std::unique_ptr<MemoryMedia> mData;
  std::unique_ptr<MemoryMedia> mState;
  DriveSettings mSettings;
  // Declared last and so destroyed first, before the media and the security device that it was
  // built on.
  std::unique_ptr<NvmeDrive> mDrive;
};

TEST_F(NvmeDriveTest, IdentifyControllerAndNamespace) {
  Make(Everything(), 4096);
  const Reply Controller = Run(Identify, 0, 1, 4096);
  ASSERT_TRUE(Controller.Ok());
  const auto& C = Controller.Data;
  // Identify strings are padded with spaces: 4 characters and 16 spaces fill 20 bytes, and the
  // model's 11 and 29 fill 40.
  EXPECT_EQ(std::string(C.begin() + 4, C.begin() + 24), "NV-7" + std::string(16, ' '));
  EXPECT_EQ(std::string(C.begin() + 24, C.begin() + 64), "QZ NVMe SSD" + std::string(29, ' '));
  EXPECT_EQ(At<UINT16>(C, 256), 0x0003) << "OACS: security send/receive and Format NVM";
  EXPECT_EQ(At<UINT32>(C, 328), 0x3U) << "SANICAP: crypto erase and block erase";
  EXPECT_EQ(At<UINT32>(C, 516), 1U);
  // Bit 2 says that Format NVM can erase cryptographically; the format test covers a drive without
  // it.
  EXPECT_EQ(C[524], 0x04);

  const Reply Namespace = Run(Identify, NVME_NAMESPACE_ID, 0, 4096);
  ASSERT_TRUE(Namespace.Ok());
  EXPECT_EQ(At<UINT64>(Namespace.Data, 0), DriveSize / 4096);
  EXPECT_EQ(Namespace.Data[26] & 0xF, 0);
  // The block size is given as a power of two, and 2 to the 12th is 4096.
  EXPECT_EQ(At<UINT32>(Namespace.Data, 128) >> 16 & 0xFF, 12U) << "LBADS of 4096-byte blocks";

  EXPECT_EQ(Run(Identify, 2, 0, 4096).Status, NVME_INVALID_NAMESPACE);
  // The short buffer is refused by the call itself, while the unknown opcode below fails the call
  // and also leaves a status from the drive.
  EXPECT_EQ(Run(Identify, 0, 1, 512).Transport, EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Run(0x55, 0, 0).Transport, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run(0x55, 0, 0).Status, NVME_INVALID_OPCODE);
}

TEST_F(NvmeDriveTest, FormatEraseSettings) {
  // A cryptographic erase leaves neither zeros nor the old data, so one flag could not describe
  // all outcomes. Even a format without secure erase is expected to leave zeros.
  struct Case {
    const char* What;
    DriveSettings Settings;
    UINT32 Cdw10;
    NvmeStatus Expected;
    bool Zeros;
    bool DataLeft;
  };
  DriveSettings NoCrypto;
  NoCrypto.With(DriveAbility::Format);
  const Case Cases[] = {
      {"no secure erase", Everything(), 0, NVME_SUCCESS, true, false},
      {"user data erase", Everything(), SesUserData, NVME_SUCCESS, true, false},
      {"cryptographic erase", Everything(), SesCrypto, NVME_SUCCESS, false, false},
      {"cryptographic erase without FNA bit 2", NoCrypto, SesCrypto, NVME_INVALID_FIELD, false,
       true},
      {"reserved erase setting", Everything(), 3 << 9, NVME_INVALID_FIELD, false, true},
      {"a format that the namespace lacks", Everything(), 2, NVME_INVALID_FORMAT, false, true},
      {"no Format NVM", DriveSettings{}, SesUserData, NVME_INVALID_OPCODE, false, true},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    Make(Each.Settings);
    EXPECT_EQ(Run(FormatNvm, NVME_ALL_NAMESPACES, Each.Cdw10).Status, Each.Expected);
    EXPECT_EQ(mData->IsAllZero(), Each.Zeros);
    EXPECT_EQ(mData->HoldsData(), Each.DataLeft);
  }
  Make(Everything());
  EXPECT_EQ(Run(FormatNvm, 5, SesUserData).Status, NVME_INVALID_NAMESPACE);
}

TEST_F(NvmeDriveTest, SanitizeLogProgressesOverTime) {
  Make(Everything());
  EXPECT_EQ(Log().Sstat & 0x7, 0);
  ASSERT_TRUE(Run(Sanitize, 0, 2).Ok());
  EXPECT_EQ(Log().Sstat & 0x7, 2);
  // While a sanitize runs, a second one, reads and formats are refused, but the log still answers,
  // as polling depends on it.
  EXPECT_EQ(Run(Sanitize, 0, 2).Status, NVME_SANITIZE_IN_PROGRESS);
  EXPECT_EQ(ReadFirst().Status, NVME_SANITIZE_IN_PROGRESS);
  EXPECT_EQ(Run(FormatNvm, NVME_ALL_NAMESPACES, SesUserData).Status, NVME_SANITIZE_IN_PROGRESS);

  // One second is enough to show progress but not to finish; the progress counts up towards
  // 0xFFFF.
  InMachine([&] { Fw().Timing().Advance(Fake::TicksPerSecond); });
  const SanitizeLog Midway = Log();
  EXPECT_EQ(Midway.Sstat & 0x7, 2);
  EXPECT_GT(Midway.Sprog, 0);
  EXPECT_LT(Midway.Sprog, 0xFFFF);

  const SanitizeLog Final = WaitForSanitize();
  EXPECT_EQ(Final.Sstat & 0x7, 1);
  // The log keeps the action that was asked for, here 2 for a block erase.
  EXPECT_EQ(Final.Scdw10 & 0x7, 2U);
  EXPECT_TRUE(mData->IsAllZero());
  EXPECT_TRUE(ReadFirst().Ok());
}

TEST_F(NvmeDriveTest, CryptoSanitizeScramblesAndRefusesWhatTheDriveLacks) {
  DriveSettings BlockOnly;
  Make(BlockOnly.With(DriveAbility::SanitizeBlock));
  // Action 4 is the cryptographic erase and 3 the overwrite, neither of which this drive has; 7 is
  // no defined action. None of them may start anything.
  EXPECT_EQ(Run(Sanitize, 0, 4).Status, NVME_INVALID_FIELD);
  EXPECT_EQ(Run(Sanitize, 0, 3).Status, NVME_INVALID_FIELD);
  EXPECT_EQ(Run(Sanitize, 0, 7).Status, NVME_INVALID_FIELD);
  EXPECT_TRUE(mData->HoldsData());

  Make(Everything());
  ASSERT_TRUE(Run(Sanitize, 0, 4).Ok());
  const SanitizeLog Final = WaitForSanitize();
  EXPECT_EQ(Final.Sstat & 0x7, 1);
  EXPECT_EQ(Final.Scdw10 & 0x7, 4U);
  // New keys leave noise: the old data is gone, yet the drive does not read as zeros.
  EXPECT_FALSE(mData->HoldsData());
  EXPECT_FALSE(mData->IsAllZero());
}

TEST_F(NvmeDriveTest, ASanitizeCutByPowerGoesOn) {
  Make(Everything());
  ASSERT_TRUE(Run(Sanitize, 0, 2).Ok());
  // The new drive object knows of the sanitize only through the state media, and must take it up
  // without being asked.
  PowerCycle();
  EXPECT_EQ(Log().Sstat & 0x7, 2);
  EXPECT_EQ(WaitForSanitize().Sstat & 0x7, 1);
  EXPECT_TRUE(mData->IsAllZero());
}

TEST_F(NvmeDriveTest, TheLyingDriveReportsSuccessAndKeepsTheData) {
  Make(Everything().With(DriveFault::ErasesNothing));
  EXPECT_TRUE(Run(FormatNvm, NVME_ALL_NAMESPACES, SesCrypto).Ok());
  EXPECT_TRUE(Run(FormatNvm, NVME_ALL_NAMESPACES, SesUserData).Ok());
  ASSERT_TRUE(Run(Sanitize, 0, 2).Ok());
  EXPECT_EQ(WaitForSanitize().Sstat & 0x7, 1);
  EXPECT_TRUE(mData->HoldsData());
  // The drive must not have written at all, not even the same data again.
  EXPECT_EQ(mData->Writes, 0U);
}

TEST_F(NvmeDriveTest, AFailingDriveFailsFormatAndSanitize) {
  Make(Everything().With(DriveFault::EraseFails));
  EXPECT_EQ(Run(FormatNvm, NVME_ALL_NAMESPACES, SesUserData).Status, NVME_WRITE_FAULT);
  // Unlike the format, a sanitize is accepted first and fails later, so the failure shows in the
  // log and not in this reply.
  ASSERT_TRUE(Run(Sanitize, 0, 2).Ok());
  EXPECT_EQ(WaitForSanitize().Sstat & 0x7, 3);
  // After the failure reads stay refused until action 1 takes the drive out of that state.
  EXPECT_EQ(ReadFirst().Status, NVME_SANITIZE_FAILED);
  EXPECT_TRUE(Run(Sanitize, 0, 1).Ok()) << "exit failure mode";
  EXPECT_TRUE(ReadFirst().Ok());
}

TEST_F(NvmeDriveTest, IoCommandsAndFaults) {
  Make(Everything());
  std::vector<UINT8> Block(512, 0x5A);
  EXPECT_TRUE(Run(IoWrite, NVME_NAMESPACE_ID, 7, 512, 0, 1, Block).Ok());
  const Reply Back = Run(IoRead, NVME_NAMESPACE_ID, 7, 512, 0, 1);
  EXPECT_TRUE(Back.Ok());
  EXPECT_EQ(Back.Data, Block);
  // Blocks run from 0 to 8191, so 8192 is the first one outside.
  EXPECT_EQ(Run(IoRead, NVME_NAMESPACE_ID, DriveSize / 512, 512, 0, 1).Status,
            NVME_LBA_OUT_OF_RANGE);

  Make(Everything().With(DriveFault::ReadFails).With(DriveFault::WriteFails));
  EXPECT_EQ(ReadFirst().Status, NVME_UNRECOVERED_READ_ERROR);
  EXPECT_EQ(Run(IoWrite, NVME_NAMESPACE_ID, 7, 512, 0, 1, Block).Status, NVME_WRITE_FAULT);
}

TEST_F(NvmeDriveTest, WithoutTrustedComputingOnlyTheProtocolListAnswers) {
  Make(Everything());
  // Cdw10 of 0 asks for the list of protocols, and Cdw11 repeats the size of the buffer.
  const Reply List = Run(SecurityReceive, 0, 0, 512, 512);
  ASSERT_TRUE(List.Ok());
  // At reads the bytes 00 01 in little-endian order, so a big-endian 1 appears as 0x0100.
  EXPECT_EQ(At<UINT16>(List.Data, 6), 0x0100) << "one protocol, big-endian";
  EXPECT_EQ(List.Data[8], 0);
  // The protocol is in the top byte of Cdw10 and its specific part starts at bit 8, so this asks
  // for protocol 1, which no security device is there to answer.
  EXPECT_EQ(Run(SecurityReceive, 0, 1U << 24 | 1U << 8, 512, 512).Status, NVME_INVALID_FIELD);
}

}  // namespace
