/*
 * Emulates an ATA drive behind the UEFI ATA pass-through packet, with security passwords, sanitize
 * and settings that make it misbehave on purpose. PowerOn must run first: it loads the stored
 * state and derives the lock, freeze and attempt counters, which live only in memory. Execute then
 * looks up a command's expected protocol, checks the buffers, moves a running sanitize one step
 * and dispatches. Handlers share mState, which they save after changing it, and answer with a
 * status and error pair that Execute copies to the status block. The user data and the drive state
 * go to separate DriveMedia objects.
 */
#include "emulation/ata_drive.h"

namespace {

// A new command needs three entries: its opcode here, its protocol in Shapes, and a case in
// Dispatch. Without the row in Shapes, Execute aborts it before Dispatch sees it.
enum AtaCommand : UINT8 {
  ATA_READ_DMA = 0xC8,
  ATA_WRITE_DMA = 0xCA,
  ATA_READ_DMA_EXT = 0x25,
  ATA_WRITE_DMA_EXT = 0x35,
  ATA_SANITIZE_DEVICE = 0xB4,
  ATA_FLUSH_CACHE_EXT = 0xEA,
  ATA_IDENTIFY_DEVICE = 0xEC,
  ATA_SECURITY_SET_PASSWORD = 0xF1,
  ATA_SECURITY_UNLOCK = 0xF2,
  ATA_SECURITY_ERASE_PREPARE = 0xF3,
  ATA_SECURITY_ERASE_UNIT = 0xF4,
  ATA_SECURITY_FREEZE_LOCK = 0xF5,
  ATA_SECURITY_DISABLE_PASSWORD = 0xF6,
};

// Compared with the full 16-bit feature field, which Sanitize joins from AtaFeatures and
// AtaFeaturesExp. The chosen value is also stored in mState.SanitizeCommand so that PowerOn can
// rebuild the request.
enum SanitizeFeature : UINT16 {
  SANITIZE_STATUS_EXT = 0x0000,
  CRYPTO_SCRAMBLE_EXT = 0x0011,
  BLOCK_ERASE_EXT = 0x0012,
  OVERWRITE_EXT = 0x0014,
};

// The signatures that a sanitize command carries in its LBA, against accidents.
constexpr UINT64 CryptoScrambleSignature = 0x000043727970;  // "Cryp"
constexpr UINT64 BlockEraseSignature = 0x0000426B4572;      // "BkEr"
constexpr UINT16 OverwriteSignature = 0x4F57;               // "OW", in LBA bits 47:32

// The sanitize status: in the COUNT field's high byte, and the reason of a failure in LBA 7:0.
constexpr UINT8 SanitizeCompletedBit = 0x80;
constexpr UINT8 SanitizeInProgressBit = 0x40;
constexpr UINT16 ClearSanitizeFailedBit = 0x0001;
constexpr UINT8 SanitizeUnsuccessful = 0x01;

// The security commands that send data pass one 512-byte block, whatever the sector size: a
// control word in bytes 0 and 1, the password in bytes 2 to 33, and the master revision in bytes
// 34 and 35.
constexpr UINTN SecurityBlockSize = 512;
constexpr UINTN PasswordOffset = 2;
constexpr UINTN PasswordSize = 32;
constexpr UINTN RevisionOffset = 34;
// This bit and the next two are tested in the control word at offset 0. Each command reads just
// the bits that concern it: EraseUnit looks at the enhanced bit, SetPassword at the level bit.
constexpr UINT16 IdentifierMaster = 0x0001;
constexpr UINT16 EraseEnhanced = 0x0002;
constexpr UINT16 LevelMaximumBit = 0x0100;
// Like 0, this value in a password block leaves the stored master revision as it is.
constexpr UINT16 NoRevision = 0xFFFF;

// IDENTIFY DEVICE words and their bits.
enum IdentifyWord : UINTN {
  WordGeneral = 0,
  WordSerial = 10,
  WordFirmware = 23,
  WordModel = 27,
  WordCapabilities = 49,
  WordFieldValidity = 53,
  WordSanitize = 59,
  WordSectors28 = 60,
  WordMajorVersion = 80,
  WordSupported82 = 82,
  WordSupported83 = 83,
  WordSupported84 = 84,
  WordEnabled85 = 85,
  WordEnabled86 = 86,
  WordEnabled87 = 87,
  WordUltraDma = 88,
  WordNormalEraseTime = 89,
  WordEnhancedEraseTime = 90,
  WordMasterRevision = 92,
  WordSectors48 = 100,
  WordSectorSize = 106,
  WordWordsPerSector = 117,
  WordSecurity = 128,
  WordAlignment = 209,
  WordIntegrity = 255,
};

constexpr UINT16 FixedDevice = 0x0040;
constexpr UINT16 LbaAndDma = 0x0300;
constexpr UINT16 SanitizeSupportedBit = 1U << 12;
constexpr UINT16 SanitizeCryptoBit = 1U << 13;
constexpr UINT16 SanitizeOverwriteBit = 1U << 14;
constexpr UINT16 SanitizeBlockBit = 1U << 15;
constexpr UINT16 Acs3AndEarlier = 0x07F0;
// The same bit position serves word 82, where it says that the feature exists, and word 85, where
// it says that a user password is set.
constexpr UINT16 SecurityFeatureBit = 1U << 1;
constexpr UINT16 WordsValid = 1U << 14;  // Bit 14 set and 15 clear: the word means something.
constexpr UINT16 Address48Bit = 1U << 10;
constexpr UINT16 UltraDma6 = 0x407F;
/// Words 64 to 70 and word 88 are valid; without it a host takes the drive for one without DMA.
constexpr UINT16 DmaWordsValid = 0x0006;
constexpr UINT16 LongLogicalSectors = 1U << 12;
// The 28-bit sector count in words 60 and 61 stops at 2^28 - 1 = 268435455. A larger drive reports
// this cap there and its real size in words 100 to 103.
constexpr UINT64 Largest28BitCount = 0x0FFFFFFF;
constexpr UINT16 EraseMinutesHalved = 1;  // Two minutes, in the 2-minute units of words 89 and 90.
constexpr UINT16 IntegritySignature = 0xA5;

// The bits of IDENTIFY word 128, built in Identify from the same state that SecurityState judges,
// so a host sees what the security commands will act on.
enum SecurityBit : UINT16 {
  SecuritySupported = 1U << 0,
  SecurityEnabled = 1U << 1,
  SecurityLocked = 1U << 2,
  SecurityFrozen = 1U << 3,
  SecurityCountExpired = 1U << 4,
  SecurityEnhancedErase = 1U << 5,
  SecurityLevelMaximum = 1U << 8,
};

/// An ATA string: two characters a word, the first in the high byte, padded with blanks.
void PutAtaString(std::span<UINT16> Words, AsciiView Text) {
  for (UINTN Index = 0; Index < Words.size(); Index++) {
    // Positions past the end of the text read as blanks, so "1.0" in four words gives 0x312E,
    // 0x3020, 0x2020, 0x2020. A text longer than the field is cut at its end.
    const auto At = [&](UINTN Position) {
      return static_cast<UINT8>(Position < Text.size() ? Text[Position] : ' ');
    };
    Words[Index] = static_cast<UINT16>(At(2 * Index) << 8 | At(2 * Index + 1));
  }
}

// The three low bytes sit in the plain registers and the three high bytes in the Exp ones. For the
// block erase signature 0x426B4572 the registers hold 0x72, 0x45, 0x6B, then 0x42 in
// AtaSectorNumberExp. The 64-bit casts keep the shifts by 32 and 40 defined.
UINT64 Lba48(const EFI_ATA_COMMAND_BLOCK& Command) {
  return UINT64{Command.AtaSectorNumber} | UINT64{Command.AtaCylinderLow} << 8 |
         UINT64{Command.AtaCylinderHigh} << 16 | UINT64{Command.AtaSectorNumberExp} << 24 |
         UINT64{Command.AtaCylinderLowExp} << 32 | UINT64{Command.AtaCylinderHighExp} << 40;
}

UINT16 Count16(const EFI_ATA_COMMAND_BLOCK& Command) {
  return static_cast<UINT16>(Command.AtaSectorCount | Command.AtaSectorCountExp << 8);
}

/// A host uses the 28-bit commands for a drive that they can address whole.
bool IsLba28Transfer(const EFI_ATA_COMMAND_BLOCK& Command) {
  return Command.AtaCommand == ATA_READ_DMA || Command.AtaCommand == ATA_WRITE_DMA;
}

UINT64 TransferLba(const EFI_ATA_COMMAND_BLOCK& Command) {
  if (IsLba28Transfer(Command)) {
    // A 28-bit command has no Exp registers: bits 27:24 come from the low four bits of the device
    // register, and the mask drops the other bits of that register.
    return UINT64{Command.AtaSectorNumber} | UINT64{Command.AtaCylinderLow} << 8 |
           UINT64{Command.AtaCylinderHigh} << 16 | UINT64{Command.AtaDeviceHead & 0x0FU} << 24;
  }
  return Lba48(Command);
}

/// A count of 0 stands for the most that the command can move.
UINT64 TransferCount(const EFI_ATA_COMMAND_BLOCK& Command) {
  if (IsLba28Transfer(Command)) {
    return Command.AtaSectorCount == 0 ? 256U : Command.AtaSectorCount;
  }
  return Count16(Command) == 0 ? 65536U : Count16(Command);
}

// Reads a little-endian word, so bytes 0x01 0x02 give 0x0201. The caller must make sure that
// Offset + 1 is still inside the block.
UINT16 WordAt(Bytes Block, UINTN Offset) {
  return static_cast<UINT16>(Block[Offset] | Block[Offset + 1] << 8);
}

/// What a command moves, and how; commands that the drive does not know have no entry.
struct CommandShape {
  UINT8 Command;
  EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol;
};

// Doubles as the list of supported commands. The protocol given here also decides which buffer
// CheckBuffers tests, so a wrong row would let a handler touch a buffer that nobody checked.
constexpr CommandShape Shapes[] = {
    {ATA_READ_DMA, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN},
    {ATA_WRITE_DMA, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT},
    {ATA_READ_DMA_EXT, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN},
    {ATA_WRITE_DMA_EXT, EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT},
    {ATA_SANITIZE_DEVICE, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA},
    {ATA_FLUSH_CACHE_EXT, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA},
    {ATA_IDENTIFY_DEVICE, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN},
    {ATA_SECURITY_SET_PASSWORD, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT},
    {ATA_SECURITY_UNLOCK, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT},
    {ATA_SECURITY_ERASE_PREPARE, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA},
    {ATA_SECURITY_ERASE_UNIT, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT},
    {ATA_SECURITY_FREEZE_LOCK, EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA},
    {ATA_SECURITY_DISABLE_PASSWORD, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT},
};

// The two usual answers of the handlers. Transfer builds its own for media errors, because those
// need other error bits.
constexpr AtaDrive::Outcome Done{ATA_STATUS_DRDY, 0};
constexpr AtaDrive::Outcome Aborted{ATA_STATUS_DRDY | ATA_STATUS_ERR, ATA_ERROR_ABRT};

}  // namespace

// Nothing is read here; the stored state arrives with PowerOn, so a command sent earlier would act
// on state that was never loaded.
AtaDrive::AtaDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State)
    : mSettings(Settings), mData(Data), mStore(State) {}

EFI_STATUS AtaDrive::PowerOn() {
  bool Fresh = false;
  mState = TRY(LoadDriveState(mStore, Fresh));
  // The password from the settings only seeds a store that had no state yet. Later power-ons keep
  // what the host has set or removed since.
  if (Fresh && !mSettings.Password.IsEmpty() && mSettings.Has(DriveAbility::Security)) {
    CopyMemBounded(mState.UserPassword, AsBytes(mSettings.Password.Text()));
    mState.SecurityFlags |= DRIVE_USER_PASSWORD_SET;
  }
  if (Fresh) {
    TRY(SaveDriveState(mStore, mState));
  }
  // A drive with a user password comes up locked at each power-on, even if it was unlocked before.
  // The freeze is applied only to an unlocked drive, in line with FreezeLock, which refuses a
  // locked one.
  mLocked = UserPasswordSet();
  mFrozen = !mLocked && mSettings.Has(DriveFault::Frozen);
  mPrepared = false;
  mAttemptsLeft = ATA_PASSWORD_ATTEMPTS;
  // A sanitize that power took away starts again; its key was replaced when it began.
  if (mState.Sanitize == SanitizeState::Running) {
    // The request is rebuilt from the saved command and pattern and runs from the start, as no
    // progress is stored. The key is not advanced again, so the restarted scramble writes the same
    // noise as the part already done.
    const UINT16 Feature = static_cast<UINT16>(mState.SanitizeCommand);
    SanitizeRequest Request;
    Request.Content = Feature == CRYPTO_SCRAMBLE_EXT ? SanitizeContent::Scrambled
                      : Feature == OVERWRITE_EXT     ? SanitizeContent::Pattern
                                                     : SanitizeContent::Zeros;
    Request.Pattern = mState.SanitizePattern;
    Request.Key = mState.DataKey;
    Request.WritesNothing = mSettings.Has(DriveFault::ErasesNothing);
    Request.FailsHalfway = mSettings.Has(DriveFault::EraseFails);
    mSanitize.Start(mData, Request);
  }
  return EFI_SUCCESS;
}

// Derives the state from the password flag, mLocked and mFrozen instead of storing it, so the
// three cannot disagree with it. Without a password it is Sec1, or Sec2 if frozen; with one it is
// Sec4 while locked, Sec5 once unlocked, and Sec6 if frozen after that.
AtaSecurityState AtaDrive::SecurityState() const {
  if (!UserPasswordSet()) {
    return mFrozen ? AtaSecurityState::Sec2 : AtaSecurityState::Sec1;
  }
  if (mLocked) {
    return AtaSecurityState::Sec4;
  }
  return mFrozen ? AtaSecurityState::Sec6 : AtaSecurityState::Sec5;
}

// Builds the 256 words afresh for each call, so password, lock and freeze changes show up at once.
// Words that are not set here stay 0.
std::array<UINT16, 256> AtaDrive::Identify() const {
  std::array<UINT16, 256> Words{};
  const UINT64 Count = mData.BlockCount();
  const UINT32 SectorWords = mData.BlockSize() / 2;
  // Stores the low 16 bits first: 0x12345678 puts 0x5678 in Word and 0x1234 in the word after it.
  // Higher bits are dropped, which is why the 48-bit count takes two calls.
  const auto Put32 = [&](UINTN Word, UINT64 Value) {
    Words[Word] = static_cast<UINT16>(Value);
    Words[Word + 1] = static_cast<UINT16>(Value >> 16);
  };

  Words[WordGeneral] = FixedDevice;
  PutAtaString(std::span(Words).subspan(WordSerial, 10), mSettings.Serial.Text());
  PutAtaString(std::span(Words).subspan(WordFirmware, 4), "1.0");
  PutAtaString(std::span(Words).subspan(WordModel, 20), mSettings.Model.Text());
  Words[WordCapabilities] = LbaAndDma;
  const bool Block = mSettings.Has(DriveAbility::SanitizeBlock);
  const bool Overwrite = mSettings.Has(DriveAbility::SanitizeOverwrite);
  const bool Crypto = mSettings.Has(DriveAbility::SanitizeCrypto);
  // The general bit is set if at least one method is there, the same test by which Sanitize
  // decides whether it answers at all.
  Words[WordSanitize] = static_cast<UINT16>(
      (Block || Overwrite || Crypto ? SanitizeSupportedBit : 0) | (Crypto ? SanitizeCryptoBit : 0) |
      (Overwrite ? SanitizeOverwriteBit : 0) | (Block ? SanitizeBlockBit : 0));
  Put32(WordSectors28, std::min(Count, Largest28BitCount));
  Words[WordMajorVersion] = Acs3AndEarlier;

  const bool Security = mSettings.Has(DriveAbility::Security);
  Words[WordSupported82] = Security ? SecurityFeatureBit : 0;
  Words[WordSupported83] = WordsValid | Address48Bit;
  Words[WordSupported84] = WordsValid;
  Words[WordEnabled85] = Security && UserPasswordSet() ? SecurityFeatureBit : 0;
  Words[WordEnabled86] = Address48Bit;
  Words[WordEnabled87] = WordsValid;
  Words[WordFieldValidity] = DmaWordsValid;
  Words[WordUltraDma] = UltraDma6;
  if (Security) {
    Words[WordNormalEraseTime] = EraseMinutesHalved;
    Words[WordEnhancedEraseTime] =
        mSettings.Has(DriveAbility::EnhancedErase) ? EraseMinutesHalved : 0;
    Words[WordMasterRevision] = mState.MasterRevision;
  }
  Put32(WordSectors48, Count);
  Put32(WordSectors48 + 2, Count >> 32);
  // The bit and the size in words 117 and 118 go together and appear only for sectors above 512
  // bytes. With 4096-byte sectors SectorWords is 2048, which exceeds 256, so 2048 is reported;
  // with 512 both stay out.
  Words[WordSectorSize] = WordsValid | (SectorWords > 256 ? LongLogicalSectors : 0);
  Put32(WordWordsPerSector, SectorWords > 256 ? SectorWords : 0);

  if (Security) {
    const AtaSecurityState State = SecurityState();
    Words[WordSecurity] = static_cast<UINT16>(
        SecuritySupported | (UserPasswordSet() ? SecurityEnabled : 0) |
        (State == AtaSecurityState::Sec4 ? SecurityLocked : 0) | (mFrozen ? SecurityFrozen : 0) |
        (mAttemptsLeft == 0 ? SecurityCountExpired : 0) |
        (mSettings.Has(DriveAbility::EnhancedErase) ? SecurityEnhancedErase : 0) |
        (LevelMaximum() ? SecurityLevelMaximum : 0));
  }
  Words[WordAlignment] = WordsValid;

  // The checksum makes all 512 bytes add up to 0.
  Words[WordIntegrity] = IntegritySignature;
  // The sum must be taken after all other words are final and with the signature in place, while
  // the high byte of word 255 is still 0. If it comes to 0x3C, the checksum byte is 0xC4, as 0x3C
  // + 0xC4 = 0x100.
  UINT8 Sum = 0;
  for (const UINT8 Byte : AsBytes(Words)) {
    Sum = static_cast<UINT8>(Sum + Byte);
  }
  Words[WordIntegrity] = static_cast<UINT16>(IntegritySignature | static_cast<UINT8>(-Sum) << 8);
  return Words;
}

// The EFI status tells whether the command could be delivered; what the drive thought of it is in
// the status block. An aborted command therefore still returns EFI_SUCCESS, and the caller has to
// look at AtaStatus too.
EFI_STATUS AtaDrive::Execute(EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet) {
  if (Packet.Acb == nullptr || Packet.Asb == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_ATA_COMMAND_BLOCK Command = *Packet.Acb;
  EFI_ATA_STATUS_BLOCK& Status = *Packet.Asb;
  Status = {};
  const auto* Shape = std::ranges::find(Shapes, Command.AtaCommand, &CommandShape::Command);
  if (Shape == std::end(Shapes)) {
    Status.AtaStatus = Aborted.Status;
    Status.AtaError = Aborted.Error;
    mPrepared = false;
    return EFI_SUCCESS;
  }
  // The controller sends the command as the packet says; a device that expects another protocol
  // leaves the transfer hanging.
  if (Packet.Protocol != Shape->Protocol) {
    return EFI_DEVICE_ERROR;
  }
  TRY(CheckBuffers(Command, Packet));

  // The permission to erase lasts for one command: it is taken away here whatever comes next, and
  // only EraseUnit makes use of it. A packet turned down by the checks above never reached the
  // drive, so it leaves the permission in place for a corrected retry.
  const bool Prepared = std::exchange(mPrepared, false);
  // No timer drives a sanitize; it moves on when a known command arrives. Stepping before the
  // dispatch lets a status poll report the new progress, and a sanitize started by this command
  // waits for the next one.
  AdvanceSanitize();
  const Outcome Result = Dispatch(Command, Packet, Status, Prepared);
  Status.AtaStatus = Result.Status;
  Status.AtaError = Result.Error;
  // A failed command reports that no data moved, replacing the lengths that CheckBuffers filled
  // in.
  if (Result.Status & ATA_STATUS_ERR) {
    Packet.InTransferLength = 0;
    Packet.OutTransferLength = 0;
  }
  return EFI_SUCCESS;
}

/// A buffer too small for what the command moves is refused before the command is sent, with the
/// length that it needs, as the pass-through does.
EFI_STATUS AtaDrive::CheckBuffers(const EFI_ATA_COMMAND_BLOCK& Command,
                                  EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet) const {
  const UINT32 SectorSize = mData.BlockSize();
  // The packet gives its length either in bytes or in sectors. The comparison is done in bytes,
  // and the result goes back in the unit that the caller used.
  const bool InBytes = (Packet.Length & EFI_ATA_PASS_THRU_LENGTH_BYTES) != 0;
  UINT64 Needed = 0;
  switch (Packet.Protocol) {
    case EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN:
    case EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT:
      Needed = SecurityBlockSize;
      break;
    case EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN:
    case EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT:
      // At most 65536 sectors, so the byte count fits the 32-bit length for usual sector sizes:
      // 65536 * 512 is 32 MiB and 65536 * 4096 is 256 MiB.
      Needed = TransferCount(Command) * SectorSize;
      break;
    default:
      return EFI_SUCCESS;
  }
  const bool Incoming = Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN ||
                        Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN;
  UINT32& Length = Incoming ? Packet.InTransferLength : Packet.OutTransferLength;
  const bool Present = Incoming ? Packet.InDataBuffer != nullptr : Packet.OutDataBuffer != nullptr;
  // Widened before the multiplication, so a large sector count cannot wrap around and pass for a
  // small buffer.
  const UINT64 Given = InBytes ? UINT64{Length} : UINT64{Length} * SectorSize;
  if (!Present || Given < Needed) {
    Length = static_cast<UINT32>(InBytes ? Needed : DivideRoundingUp(Needed, SectorSize));
    return EFI_BAD_BUFFER_SIZE;
  }
  // A larger buffer is accepted and its length cut to what moves: an 8-sector read with room for
  // 16 reports 8. Rounding up matters for 512-byte blocks on 4096-byte sectors, where the length
  // becomes 1 and not 0.
  Length = static_cast<UINT32>(InBytes ? Needed : DivideRoundingUp(Needed, SectorSize));
  return EFI_SUCCESS;
}

AtaDrive::Outcome AtaDrive::Dispatch(const EFI_ATA_COMMAND_BLOCK& Command,
                                     EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet,
                                     EFI_ATA_STATUS_BLOCK& Status, bool Prepared) {
  // CheckBuffers has made sure that this buffer exists and holds 512 bytes. The handlers can thus
  // read the password and revision fields without checks of their own.
  const Bytes Outgoing =
      Packet.Protocol == EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT
          ? Bytes(static_cast<const UINT8*>(Packet.OutDataBuffer), SecurityBlockSize)
          : Bytes();
  switch (Command.AtaCommand) {
    case ATA_IDENTIFY_DEVICE: {
      const auto Words = Identify();
      std::memcpy(Packet.InDataBuffer, Words.data(), sizeof(Words));
      return Done;
    }
    case ATA_READ_DMA:
    case ATA_READ_DMA_EXT:
      return Transfer(Command, Packet, false);
    case ATA_WRITE_DMA:
    case ATA_WRITE_DMA_EXT:
      return Transfer(Command, Packet, true);
    // Nothing is held back in this class: Transfer passes a write to the media before it answers,
    // so there is nothing left to flush.
    case ATA_FLUSH_CACHE_EXT:
      return Done;
    case ATA_SANITIZE_DEVICE:
      return Sanitize(Command, Status);
    case ATA_SECURITY_SET_PASSWORD:
      return SetPassword(Outgoing);
    case ATA_SECURITY_UNLOCK:
      return Unlock(Outgoing);
    case ATA_SECURITY_ERASE_PREPARE:
      if (!SecurityCommandsAllowed() || mFrozen || Sanitizing()) {
        return Aborted;
      }
      mPrepared = true;
      return Done;
    case ATA_SECURITY_ERASE_UNIT:
      return EraseUnit(Outgoing, Prepared);
    case ATA_SECURITY_FREEZE_LOCK:
      return FreezeLock();
    case ATA_SECURITY_DISABLE_PASSWORD:
      return DisablePassword(Outgoing);
    default:
      return Aborted;
  }
}

AtaDrive::Outcome AtaDrive::Transfer(const EFI_ATA_COMMAND_BLOCK& Command,
                                     EFI_ATA_PASS_THRU_COMMAND_PACKET& Packet, bool Write) {
  const UINT64 Lba = TransferLba(Command);
  const UINT64 Count = TransferCount(Command);
  // Tested before the range, so a locked or sanitizing drive aborts each transfer alike, whether
  // or not the address exists.
  if (Locked() || Sanitizing()) {
    return Aborted;
  }
  if (!FitsWithin(Lba, Count, mData.BlockCount())) {
    return {ATA_STATUS_DRDY | ATA_STATUS_ERR, ATA_ERROR_IDNF};
  }
  const UINTN Size = Count * mData.BlockSize();
  if (Write) {
    // The simulated fault is tested first, so with it set nothing reaches the media. A failed
    // write also raises the device fault bit, whereas a failed read reports uncorrectable data.
    if (mSettings.Has(DriveFault::WriteFails) ||
        EFI_ERROR(mData.Write(Lba, {static_cast<const UINT8*>(Packet.OutDataBuffer), Size}))) {
      return {ATA_STATUS_DRDY | ATA_STATUS_DF | ATA_STATUS_ERR, ATA_ERROR_ABRT};
    }
    return Done;
  }
  if (mSettings.Has(DriveFault::ReadFails) ||
      EFI_ERROR(mData.Read(Lba, {static_cast<UINT8*>(Packet.InDataBuffer), Size}))) {
    return {ATA_STATUS_DRDY | ATA_STATUS_ERR, ATA_ERROR_UNC};
  }
  return Done;
}

bool AtaDrive::SecurityCommandsAllowed() const { return mSettings.Has(DriveAbility::Security); }

// A failed sanitize counts as well: the media stays closed to transfers until a status command
// clears the failure or a new sanitize completes.
bool AtaDrive::Sanitizing() const {
  return mState.Sanitize == SanitizeState::Running || mState.Sanitize == SanitizeState::Failed;
}

bool AtaDrive::Save() { return !EFI_ERROR(SaveDriveState(mStore, mState)); }

// Bit 0 of the control word picks the password to compare with. A password that is not set matches
// nothing, whatever its buffer holds. The attempt counter is left to the callers.
bool AtaDrive::Matches(Bytes Block) const {
  const bool Master = (WordAt(Block, 0) & IdentifierMaster) != 0;
  const Bytes Given = Block.subspan(PasswordOffset, PasswordSize);
  if (Master) {
    return (mState.SecurityFlags & DRIVE_MASTER_PASSWORD_SET) != 0 &&
           SameBytes(Given, mState.MasterPassword);
  }
  return UserPasswordSet() && SameBytes(Given, mState.UserPassword);
}

// Allowed only when the drive is neither locked nor frozen. A new user password does not lock the
// drive at once, since mLocked stays as it is; the lock comes with the next PowerOn. A master
// password alone never locks it.
AtaDrive::Outcome AtaDrive::SetPassword(Bytes Block) {
  const AtaSecurityState State = SecurityState();
  if (!SecurityCommandsAllowed() ||
      (State != AtaSecurityState::Sec1 && State != AtaSecurityState::Sec5)) {
    return Aborted;
  }
  const UINT16 Control = WordAt(Block, 0);
  const Bytes Password = Block.subspan(PasswordOffset, PasswordSize);
  if ((Control & IdentifierMaster) != 0) {
    CopyMemBounded(mState.MasterPassword, Password);
    mState.SecurityFlags |= DRIVE_MASTER_PASSWORD_SET;
    const UINT16 Revision = WordAt(Block, RevisionOffset);
    if (Revision != 0 && Revision != NoRevision) {
      mState.MasterRevision = Revision;
    }
  } else {
    // The level is replaced with each user password and not kept from the one before: control word
    // 0x0100 sets the maximum level, and a later 0x0000 takes it back.
    CopyMemBounded(mState.UserPassword, Password);
    mState.SecurityFlags =
        static_cast<UINT8>((mState.SecurityFlags & ~DRIVE_LEVEL_MAXIMUM) | DRIVE_USER_PASSWORD_SET |
                           ((Control & LevelMaximumBit) != 0 ? DRIVE_LEVEL_MAXIMUM : 0));
  }
  return Save() ? Done : Aborted;
}

AtaDrive::Outcome AtaDrive::Unlock(Bytes Block) {
  const AtaSecurityState State = SecurityState();
  if (!SecurityCommandsAllowed() ||
      (State != AtaSecurityState::Sec4 && State != AtaSecurityState::Sec5)) {
    return Aborted;
  }
  const bool Master = (WordAt(Block, 0) & IdentifierMaster) != 0;
  // At the maximum level the master password cannot unlock, only erase. That refusal comes before
  // the comparison and so costs no attempt.
  if (mAttemptsLeft == 0 || (Master && LevelMaximum())) {
    return Aborted;
  }
  if (!Matches(Block)) {
    // Cannot drop below 0, because the check above has refused that case. A later success does not
    // refill the counter; PowerOn and a finished EraseUnit do.
    mAttemptsLeft--;
    return Aborted;
  }
  mLocked = false;
  return Done;
}

// Works on a locked drive too, and takes the master password even at the maximum level, which
// makes it the way back when the user password is lost. A sanitize cannot be under way here,
// because the prepare command refuses one and must come directly before.
AtaDrive::Outcome AtaDrive::EraseUnit(Bytes Block, bool Prepared) {
  const bool Enhanced = (WordAt(Block, 0) & EraseEnhanced) != 0;
  if (!SecurityCommandsAllowed() || !Prepared || mFrozen || mAttemptsLeft == 0 ||
      (Enhanced && !mSettings.Has(DriveAbility::EnhancedErase))) {
    return Aborted;
  }
  if (!Matches(Block)) {
    mAttemptsLeft--;
    return Aborted;
  }
  if (mSettings.Has(DriveFault::EraseFails)) {
    return Aborted;
  }
  // With this fault the data stays untouched, yet the password is removed and success is reported,
  // so a host can find out only by reading the media.
  if (!mSettings.Has(DriveFault::ErasesNothing)) {
    // An enhanced erase also replaces the media key, so the old data reads as noise.
    if (Enhanced) {
      mState.DataKey++;
    }
    // Taken after the increment, so the fill uses the new key. Enhanced erase writes noise made
    // from key and address; a normal one writes zeros.
    const UINT64 Key = mState.DataKey;
    const auto Fill = [Enhanced, Key](UINT64 Lba, MutableBytes Sector) {
      if (Enhanced) {
        FillScrambled(Key, Lba, Sector);
      } else {
        std::ranges::fill(Sector, 0);
      }
    };
    if (EFI_ERROR(FillBlocks(mData, 0, mData.BlockCount(), Fill))) {
      return Aborted;
    }
  }
  // Reached only after the fill has succeeded, so a failed erase keeps its password. The master
  // password and its revision survive the erase.
  Wipe(mState.UserPassword);
  mState.SecurityFlags &= static_cast<UINT8>(~(DRIVE_USER_PASSWORD_SET | DRIVE_LEVEL_MAXIMUM));
  mLocked = false;
  mAttemptsLeft = ATA_PASSWORD_ATTEMPTS;
  return Save() ? Done : Aborted;
}

// Works only in Sec5, so a locked drive must be unlocked first. The master password stays set, and
// the drive no longer locks at power-on.
AtaDrive::Outcome AtaDrive::DisablePassword(Bytes Block) {
  const bool Master = (WordAt(Block, 0) & IdentifierMaster) != 0;
  if (!SecurityCommandsAllowed() || SecurityState() != AtaSecurityState::Sec5 ||
      (Master && LevelMaximum()) || !Matches(Block)) {
    return Aborted;
  }
  Wipe(mState.UserPassword);
  mState.SecurityFlags &= static_cast<UINT8>(~(DRIVE_USER_PASSWORD_SET | DRIVE_LEVEL_MAXIMUM));
  return Save() ? Done : Aborted;
}

AtaDrive::Outcome AtaDrive::FreezeLock() {
  if (!SecurityCommandsAllowed() || Locked()) {
    return Aborted;
  }
  // Held in memory only and never undone by a command, so the freeze lasts until the next PowerOn.
  // Freezing a frozen drive again succeeds.
  mFrozen = true;
  return Done;
}

void AtaDrive::AdvanceSanitize() {
  if (mState.Sanitize != SanitizeState::Running) {
    return;
  }
  const SanitizeState Now = mSanitize.Advance(mData);
  // Only the end of the run is saved; the running state was stored at the start, and intermediate
  // progress needs no write.
  if (Now != SanitizeState::Running) {
    mState.Sanitize = Now;
    Ignore(Save());
  }
}

AtaDrive::Outcome AtaDrive::Sanitize(const EFI_ATA_COMMAND_BLOCK& Command,
                                     EFI_ATA_STATUS_BLOCK& Status) {
  const UINT16 Feature = static_cast<UINT16>(Command.AtaFeatures | Command.AtaFeaturesExp << 8);
  const UINT64 Lba = Lba48(Command);
  const bool Block = mSettings.Has(DriveAbility::SanitizeBlock);
  const bool Overwrite = mSettings.Has(DriveAbility::SanitizeOverwrite);
  const bool Crypto = mSettings.Has(DriveAbility::SanitizeCrypto);
  if (!Block && !Overwrite && !Crypto) {
    return Aborted;
  }
  // Answered before the lock and freeze checks below, so a host can follow a sanitize on a drive
  // that would not start one.
  if (Feature == SANITIZE_STATUS_EXT) {
    return SanitizeStatus(Count16(Command), Status);
  }

  SanitizeRequest Request;
  switch (Feature) {
    case CRYPTO_SCRAMBLE_EXT:
      if (!Crypto || Lba != CryptoScrambleSignature) {
        return Aborted;
      }
      Request.Content = SanitizeContent::Scrambled;
      break;
    case BLOCK_ERASE_EXT:
      if (!Block || Lba != BlockEraseSignature) {
        return Aborted;
      }
      break;
    case OVERWRITE_EXT: {
      // The upper 16 bits of the LBA must hold the signature; the lower 32 carry the pattern. LBA
      // 0x4F5712345678 passes and yields the pattern 0x12345678.
      if (!Overwrite || Lba >> 32 != OverwriteSignature) {
        return Aborted;
      }
      // The last pass decides what stays: with INVERT, an even number of passes ends inverted.
      constexpr UINT8 InvertBit = 0x80;
      constexpr UINT8 PassMask = 0x0F;
      // The low four bits give the passes, with 0 meaning 16. Count 0x82 asks for two inverted
      // passes, so pattern 0xAAAAAAAA ends as 0x55555555; with 0x83 the third pass is back at
      // 0xAAAAAAAA. Only this final content is requested.
      const UINT8 Passes =
          (Command.AtaSectorCount & PassMask) == 0 ? 16 : Command.AtaSectorCount & PassMask;
      const bool Inverted = (Command.AtaSectorCount & InvertBit) != 0 && Passes % 2 == 0;
      Request.Content = SanitizeContent::Pattern;
      Request.Pattern = static_cast<UINT32>(Lba) ^ (Inverted ? 0xFFFFFFFF : 0);
      break;
    }
    default:
      return Aborted;
  }
  // Sanitize frozen by the firmware, a locked drive, or a sanitize under way: nothing starts.
  if (mSettings.Has(DriveFault::Frozen) || Locked() || mState.Sanitize == SanitizeState::Running) {
    return Aborted;
  }
  // The key changes only if the media will really be scrambled, and before the save below, so that
  // a restart after a power loss finds the new key.
  if (Request.Content == SanitizeContent::Scrambled && !mSettings.Has(DriveFault::ErasesNothing)) {
    mState.DataKey++;
  }
  Request.Key = mState.DataKey;
  Request.WritesNothing = mSettings.Has(DriveFault::ErasesNothing);
  Request.FailsHalfway = mSettings.Has(DriveFault::EraseFails);
  // The record must be saved before Start, with all that PowerOn needs to repeat the run.
  // Otherwise a power loss early on would leave a partly erased drive that no longer knows of its
  // sanitize.
  mState.Sanitize = SanitizeState::Running;
  mState.SanitizeCommand = Feature;
  mState.SanitizePattern = Request.Pattern;
  if (!Save()) {
    return Aborted;
  }
  mSanitize.Start(mData, Request);
  Status.AtaSectorCountExp = SanitizeInProgressBit;
  return Done;
}

AtaDrive::Outcome AtaDrive::SanitizeStatus(UINT16 Count, EFI_ATA_STATUS_BLOCK& Status) {
  switch (mState.Sanitize) {
    case SanitizeState::Running: {
      // The 16-bit progress goes into LBA bits 15:0, low byte first: 0x8000 is reported as 0x00 in
      // AtaSectorNumber and 0x80 in AtaCylinderLow.
      const UINT16 Progress = mSanitize.Progress();
      Status.AtaSectorNumber = static_cast<UINT8>(Progress);
      Status.AtaCylinderLow = static_cast<UINT8>(Progress >> 8);
      Status.AtaSectorCountExp = SanitizeInProgressBit;
      return Done;
    }
    case SanitizeState::Completed:
      // Reading the status does not reset it, so repeated polls see the completion until another
      // sanitize starts.
      Status.AtaSectorCountExp = SanitizeCompletedBit;
      return Done;
    case SanitizeState::Failed:
      Status.AtaSectorNumber = SanitizeUnsuccessful;
      // The call that clears the failure still answers with an abort and the reason; the next one
      // finds the idle state and succeeds. The clear bit has no effect in the other states.
      if ((Count & ClearSanitizeFailedBit) != 0) {
        mState.Sanitize = SanitizeState::Idle;
        Ignore(Save());
      }
      return Aborted;
    case SanitizeState::Idle:
      return Done;
  }
  return Done;
}
