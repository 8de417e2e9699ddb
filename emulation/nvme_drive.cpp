/*
 * Models an NVMe controller over two media: one holds the namespace's blocks, the other a saved
 * block with the sanitize state, the data key and the security device's state. Execute hands a
 * firmware packet to Admin or Io, whose NvmeStatus becomes the completion and the EFI status,
 * while Read and Write can also be called directly and make the same checks. PowerOn has to run
 * first, since it loads the state that the handlers work from. A sanitize has no thread of its
 * own: it moves on when a command, read or write calls AdvanceSanitize. What must outlive a power
 * cycle goes through Save.
 */
#include "emulation/nvme_drive.h"

namespace {

// The opcodes that Admin dispatches. Any other gets Invalid Opcode, and so does Format NVM on a
// drive without that ability.
enum NvmeAdminOpcode : UINT8 {
  NVME_ADMIN_GET_LOG_PAGE = 0x02,
  NVME_ADMIN_IDENTIFY = 0x06,
  NVME_ADMIN_FORMAT_NVM = 0x80,
  NVME_ADMIN_SECURITY_SEND = 0x81,
  NVME_ADMIN_SECURITY_RECEIVE = 0x82,
  NVME_ADMIN_SANITIZE = 0x84,
};

enum NvmeIoOpcode : UINT8 {
  NVME_IO_FLUSH = 0x00,
  NVME_IO_WRITE = 0x01,
  NVME_IO_READ = 0x02,
};

enum IdentifyCns : UINT8 {
  CNS_NAMESPACE = 0x00,
  CNS_CONTROLLER = 0x01,
  CNS_ACTIVE_NAMESPACES = 0x02,
};

enum SanitizeAction : UINT8 {
  SANACT_EXIT_FAILURE_MODE = 1,
  SANACT_BLOCK_ERASE = 2,
  SANACT_OVERWRITE = 3,
  SANACT_CRYPTO_ERASE = 4,
};

// The low values tell how the last sanitize stands; bit 8 is a separate flag combined with them,
// so a completed sanitize reads as 0x0101.
enum SanitizeStatusCode : UINT16 {
  SSTAT_NEVER = 0,
  SSTAT_COMPLETED = 1,
  SSTAT_IN_PROGRESS = 2,
  SSTAT_FAILED = 3,
  SSTAT_GLOBAL_DATA_ERASED = 1U << 8,
};

constexpr UINT8 SanitizeStatusLog = 0x81;
constexpr UINT8 LogPageMask = 0xFF;

// Identify Controller offsets and bits.
constexpr UINTN VidOffset = 0;
constexpr UINTN SnOffset = 4;
constexpr UINTN MnOffset = 24;
constexpr UINTN FrOffset = 64;
constexpr UINTN VerOffset = 80;
constexpr UINTN OacsOffset = 256;
constexpr UINTN SanicapOffset = 328;
constexpr UINTN SqesOffset = 512;
constexpr UINTN NnOffset = 516;
constexpr UINTN FnaOffset = 524;
constexpr UINT16 OacsSecurity = 1U << 0;
constexpr UINT16 OacsFormat = 1U << 1;
constexpr UINT32 SanicapCrypto = 1U << 0;
constexpr UINT32 SanicapBlock = 1U << 1;
constexpr UINT32 SanicapOverwrite = 1U << 2;
constexpr UINT8 FnaCryptoErase = 1U << 2;
constexpr UINT16 QemuVendor = 0x1B36;
constexpr UINT32 Version14 = 0x00010400;
// The low nibble is the required and the high nibble the largest entry size, both as powers of
// two: 0x66 means 2^6 = 64 for each.
constexpr UINT8 QueueEntrySizes[] = {0x66, 0x44};  // SQES 64 bytes, CQES 16 bytes.

// Identify Namespace offsets.
constexpr UINTN NszeOffset = 0;
constexpr UINTN NcapOffset = 8;
constexpr UINTN NuseOffset = 16;
constexpr UINTN NlbafOffset = 25;
constexpr UINTN FlbasOffset = 26;
constexpr UINTN Eui64Offset = 120;
constexpr UINTN LbafOffset = 128;
// The block size exponent sits in bits 23:16 of a format descriptor. Bits 15:0, the metadata size,
// stay zero.
constexpr UINT8 LbadsShift = 16;

// Format NVM, CDW10.
constexpr UINT32 LbafMask = 0x0F;
// The secure erase setting is in bits 11:9: a CDW10 of 0x400 gives 0x400 >> 9 & 7 = 2, a
// cryptographic erase.
constexpr UINT32 SesShift = 9;
constexpr UINT32 SesMask = 0x7;
constexpr UINT32 SesNone = 0;
constexpr UINT32 SesUserData = 1;
constexpr UINT32 SesCrypto = 2;

// Sanitize, CDW10.
constexpr UINT32 SanactMask = 0x7;
constexpr UINT32 OwpassShift = 4;
constexpr UINT32 OwpassMask = 0xF;
constexpr UINT32 OipbpBit = 1U << 8;

// Copies the value in the machine's byte order, little-endian on UEFI platforms, which is the
// order NVMe structures use. The type of Value sets how many bytes are written, hence the casts at
// the calls; the caller must leave that much room at Offset.
template <class T>
void Put(MutableBytes Data, UINTN Offset, T Value) {
  std::memcpy(Data.data() + Offset, &Value, sizeof(T));
}

// Identify strings have a fixed width and no terminator: a shorter text is padded with spaces, a
// longer one is cut at Size.
void PutText(MutableBytes Data, UINTN Offset, UINTN Size, AsciiView Text) {
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Offset + Index] = static_cast<UINT8>(Index < Text.size() ? Text[Index] : ' ');
  }
}

// Clears the whole completion first, so that no field keeps a value from an earlier command. The
// exact NVMe status is found in DW3 alone, since every error becomes the same EFI_DEVICE_ERROR.
EFI_STATUS Completion(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& Packet, NvmeStatus Status,
                      UINT32 Dw0 = 0) {
  if (Packet.NvmeCompletion != nullptr) {
    *Packet.NvmeCompletion = {};
    Packet.NvmeCompletion->DW0 = Dw0;
    Packet.NvmeCompletion->DW3 = NvmeStatusField(Status);
  }
  return Status == NVME_SUCCESS ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Counts trailing zero bits, which is the logarithm only for a power of two: 512 gives 9, 4096
// gives 12.
UINT32 Log2(UINT32 Value) { return static_cast<UINT32>(std::countr_zero(Value)); }

}  // namespace

// The settings are copied, but both media and the security device are held by reference and must
// outlive the drive. Nothing is read from them until PowerOn.
NvmeDrive::NvmeDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State,
                     SecurityDevice& Security)
    : mSettings(Settings), mData(Data), mStore(State), mSecurity(Security) {}

EFI_STATUS NvmeDrive::PowerOn() {
  bool Fresh = false;
  mState = TRY(LoadDriveState(mStore, Fresh));
  // The security device must load before the Save below, because Save copies the device's state
  // back into the block. A fresh block thus ends up holding the state that the device settled on.
  mSecurity.Load(mState.Security);
  if (Fresh) {
    TRY(Save());
  }
  // A sanitize goes on after a power loss, from the start.
  if (mState.Sanitize == SanitizeState::Running) {
    // The request is rebuilt from what Sanitize saved: the action from the command dword, the
    // pattern with its inversion already applied, and the key already advanced. The key must not
    // be advanced again here.
    const UINT32 Action = mState.SanitizeCommand & SanactMask;
    SanitizeRequest Request;
    Request.Content = Action == SANACT_CRYPTO_ERASE ? SanitizeContent::Scrambled
                      : Action == SANACT_OVERWRITE  ? SanitizeContent::Pattern
                                                    : SanitizeContent::Zeros;
    Request.Pattern = mState.SanitizePattern;
    Request.Key = mState.DataKey;
    Request.WritesNothing = mSettings.Has(DriveFault::ErasesNothing);
    Request.FailsHalfway = mSettings.Has(DriveFault::EraseFails);
    mSanitize.Start(mData, Request);
  }
  return EFI_SUCCESS;
}

EFI_STATUS NvmeDrive::Save() {
  // The security state lives in the device, so it has to be pulled into mState before the block is
  // written; otherwise a changed credential would be lost.
  mSecurity.Save(mState.Security);
  return SaveDriveState(mStore, mState);
}

// Folds the serial number into a fixed start value, so the identifier stays the same over power
// cycles and follows the serial. An empty serial gives the start value itself.
UINT64 NvmeDrive::Eui64() const {
  UINT64 Value = 0x51A0000000000000ULL;
  for (const CHAR8 Character : mSettings.Serial.Text()) {
    Value = (Value ^ static_cast<UINT8>(Character)) * 0x100000001B3ULL;
  }
  return Value;
}

// Only the step that leaves Running is saved; progress is not, which is why an interrupted
// sanitize starts over at power-on.
void NvmeDrive::AdvanceSanitize() {
  if (mState.Sanitize != SanitizeState::Running) {
    return;
  }
  const SanitizeState Now = mSanitize.Advance(mData);
  if (Now != SanitizeState::Running) {
    mState.Sanitize = Now;
    // A failed save does not fail the command that happened to trigger it. If the stored block
    // still says Running, the next power-on repeats the sanitize.
    Ignore(Save());
  }
}

EFI_STATUS NvmeDrive::Execute(UINT32 NamespaceId,
                              EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& Packet) {
  if (Packet.NvmeCmd == nullptr || Packet.NvmeCompletion == nullptr ||
      (Packet.TransferLength != 0 && Packet.TransferBuffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Works on a copy, so the caller's command keeps its own Nsid.
  EFI_NVM_EXPRESS_COMMAND Command = *Packet.NvmeCmd;
  // The pass-through puts its own namespace argument into the command.
  Command.Nsid = NamespaceId;
  const MutableBytes Data(static_cast<UINT8*>(Packet.TransferBuffer), Packet.TransferLength);
  // Runs before the dispatch so that the command, a read of the sanitize log above all, sees the
  // current state.
  AdvanceSanitize();
  const NvmeStatus Status =
      Packet.QueueType == NVME_ADMIN_QUEUE ? Admin(Command, Data) : Io(Command, Data);
  // A buffer too small for the command is reported as a caller's error, and the completion is left
  // untouched.
  if (Status == NVME_DATA_TRANSFER_ERROR) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Completion(Packet, Status);
}

// AllowAll admits the broadcast identifier, which Identify and Format accept and Io does not.
bool NvmeDrive::ValidNamespace(UINT32 NamespaceId, bool AllowAll) const {
  return NamespaceId == NVME_NAMESPACE_ID || (AllowAll && NamespaceId == NVME_ALL_NAMESPACES);
}

NvmeStatus NvmeDrive::Admin(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) {
  switch (Command.Opcode) {
    case NVME_ADMIN_IDENTIFY:
      return Identify(Command, Data);
    case NVME_ADMIN_GET_LOG_PAGE:
      return GetLogPage(Command, Data);
    case NVME_ADMIN_FORMAT_NVM:
      return Format(Command);
    case NVME_ADMIN_SANITIZE:
      return Sanitize(Command);
    case NVME_ADMIN_SECURITY_SEND:
      return SecuritySend(Command, Data);
    case NVME_ADMIN_SECURITY_RECEIVE:
      return SecurityReceive(Command, Data);
    default:
      return NVME_INVALID_OPCODE;
  }
}

NvmeStatus NvmeDrive::Identify(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) const {
  if (Data.size() < NVME_IDENTIFY_SIZE) {
    return NVME_DATA_TRANSFER_ERROR;
  }
  // A larger buffer is allowed, but only its first 4096 bytes are touched. Clearing them first
  // makes every field that the handlers do not set read as zero.
  const MutableBytes Page = Data.first(NVME_IDENTIFY_SIZE);
  std::ranges::fill(Page, 0);
  switch (Command.Cdw10 & 0xFF) {
    case CNS_CONTROLLER:
      IdentifyController(Page);
      return NVME_SUCCESS;
    case CNS_NAMESPACE:
      if (!ValidNamespace(Command.Nsid, true)) {
        return NVME_INVALID_NAMESPACE;
      }
      IdentifyNamespace(Page);
      return NVME_SUCCESS;
    case CNS_ACTIVE_NAMESPACES:
      // The list holds the identifiers greater than Nsid: 0 yields namespace 1, while 1 or more
      // yields an empty list. The zeros already in the page end it.
      if (Command.Nsid < NVME_NAMESPACE_ID) {
        Put(Page, 0, NVME_NAMESPACE_ID);
      }
      return NVME_SUCCESS;
    default:
      return NVME_INVALID_FIELD;
  }
}

void NvmeDrive::IdentifyController(MutableBytes Data) const {
  Put(Data, VidOffset, QemuVendor);
  Put(Data, VidOffset + 2, QemuVendor);
  PutText(Data, SnOffset, 20, mSettings.Serial.Text());
  PutText(Data, MnOffset, 40, mSettings.Model.Text());
  PutText(Data, FrOffset, 8, "1.0");
  Put(Data, VerOffset, Version14);
  // Security Send and Receive always work: a drive without a trusted-computing protocol lists
  // protocol 0 alone.
  Put(Data, OacsOffset,
      static_cast<UINT16>(OacsSecurity | (mSettings.Has(DriveAbility::Format) ? OacsFormat : 0)));
  // These bits and the format bits come from the same abilities that Sanitize and Format test, so
  // the drive accepts what it advertises. Keep both sides in step.
  Put(Data, SanicapOffset,
      static_cast<UINT32>((mSettings.Has(DriveAbility::SanitizeCrypto) ? SanicapCrypto : 0) |
                          (mSettings.Has(DriveAbility::SanitizeBlock) ? SanicapBlock : 0) |
                          (mSettings.Has(DriveAbility::SanitizeOverwrite) ? SanicapOverwrite : 0)));
  Data[SqesOffset] = QueueEntrySizes[0];
  Data[SqesOffset + 1] = QueueEntrySizes[1];
  Put(Data, NnOffset, UINT32{1});
  Data[FnaOffset] = mSettings.Has(DriveAbility::CryptoFormat) ? FnaCryptoErase : 0;
}

// One LBA format: the drive's own block size, without metadata.
void NvmeDrive::IdentifyNamespace(MutableBytes Data) const {
  const UINT64 Count = mData.BlockCount();
  // Size, capacity and use are equal: all blocks count as allocated.
  Put(Data, NszeOffset, Count);
  Put(Data, NcapOffset, Count);
  Put(Data, NuseOffset, Count);
  Data[NlbafOffset] = 0;
  Data[FlbasOffset] = 0;
  // The EUI-64 field is big-endian, unlike the other numbers here, so the value is swapped before
  // Put stores it little-endian.
  Put(Data, Eui64Offset, std::byteswap(Eui64()));
  Put(Data, LbafOffset, Log2(mData.BlockSize()) << LbadsShift);
}

NvmeStatus NvmeDrive::GetLogPage(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) {
  // The number of dwords is split over two command dwords and is one less than the real count. For
  // the full 512-byte log, CDW10 is 0x007F0081: 0x7F + 1 = 128 dwords.
  const UINT32 Dwords = (Command.Cdw10 >> 16 | (Command.Cdw11 & 0xFFFF) << 16) + 1;
  const UINT64 Offset = UINT64{Command.Cdw12} | UINT64{Command.Cdw13} << 32;
  if ((Command.Cdw10 & LogPageMask) != SanitizeStatusLog) {
    return NVME_INVALID_LOG_PAGE;
  }
  if (Data.size() < UINT64{Dwords} * 4) {
    return NVME_DATA_TRANSFER_ERROR;
  }
  if (Offset % 4 != 0 || Offset >= NVME_SANITIZE_LOG_SIZE) {
    return NVME_INVALID_FIELD;
  }
  UINT8 Log[NVME_SANITIZE_LOG_SIZE]{};
  const bool Running = mState.Sanitize == SanitizeState::Running;
  const UINT16 Sstat = mState.Sanitize == SanitizeState::Completed ? SSTAT_COMPLETED | SSTAT_GLOBAL_DATA_ERASED
                       : Running                                    ? SSTAT_IN_PROGRESS
                       : mState.Sanitize == SanitizeState::Failed   ? SSTAT_FAILED
                                                                    : SSTAT_NEVER;
  // Progress is a fraction of 65536 while a sanitize runs; 0xFFFF stands for none running.
  Put(MutableBytes(Log), 0, static_cast<UINT16>(Running ? mSanitize.Progress() : 0xFFFF));
  Put(MutableBytes(Log), 2, Sstat);
  Put(MutableBytes(Log), 4, mState.SanitizeCommand);
  const UINT32 Estimate = static_cast<UINT32>(SanitizeRun::LengthFor(mData) / Seconds(1));
  // The estimated seconds for overwrite, block erase and cryptographic erase, which all take the
  // same time in this model.
  for (const UINTN Field : {8U, 12U, 16U}) {
    Put(MutableBytes(Log), Field, Estimate);
  }
  const MutableBytes Out = Data.first(UINT64{Dwords} * 4);
  // The host may ask for more than is left of the log. With an offset of 256 and a length of 512,
  // the first 256 bytes come from the log and the rest stay zero.
  std::ranges::fill(Out, 0);
  CopyMemBounded(Out, Bytes(Log).subspan(Offset));
  return NVME_SUCCESS;
}

// Unlike a sanitize, a format finishes within the command. All checks come before the first
// change, so a refused format leaves key and blocks as they were.
NvmeStatus NvmeDrive::Format(const EFI_NVM_EXPRESS_COMMAND& Command) {
  if (!mSettings.Has(DriveAbility::Format)) {
    return NVME_INVALID_OPCODE;
  }
  if (!ValidNamespace(Command.Nsid, true)) {
    return NVME_INVALID_NAMESPACE;
  }
  const UINT32 Ses = Command.Cdw10 >> SesShift & SesMask;
  if (Ses > SesCrypto || (Ses == SesCrypto && !mSettings.Has(DriveAbility::CryptoFormat))) {
    return NVME_INVALID_FIELD;
  }
  if ((Command.Cdw10 & LbafMask) != 0) {
    return NVME_INVALID_FORMAT;
  }
  if (mState.Sanitize == SanitizeState::Running) {
    return NVME_SANITIZE_IN_PROGRESS;
  }
  if (mState.Sanitize == SanitizeState::Failed) {
    return NVME_SANITIZE_FAILED;
  }
  if (mSettings.Has(DriveFault::EraseFails)) {
    return NVME_WRITE_FAULT;
  }
  // Reports success with the data still in place and the key unchanged, so that a host's check of
  // the erase has something to find.
  if (mSettings.Has(DriveFault::ErasesNothing)) {
    return NVME_SUCCESS;
  }
  // Every format leaves the namespace reading as zeros; a cryptographic erase first replaces the
  // key, so that no copy of the old data stays readable, and the blocks read as the new key
  // makes them.
  static_assert(SesNone == 0 && SesUserData == 1);
  if (Ses == SesCrypto) {
    mState.DataKey++;
    // The new key is stored before any block is rewritten, so the blocks never depend on a key
    // that a power loss could take away.
    if (EFI_ERROR(Save())) {
      return NVME_WRITE_FAULT;
    }
  }
  const UINT64 Key = mState.DataKey;
  const auto Fill = [Ses, Key](UINT64 Lba, MutableBytes Block) {
    if (Ses == SesCrypto) {
      FillScrambled(Key, Lba, Block);
    } else {
      std::ranges::fill(Block, 0);
    }
  };
  return EFI_ERROR(FillBlocks(mData, 0, mData.BlockCount(), Fill)) ? NVME_WRITE_FAULT
                                                                   : NVME_SUCCESS;
}

// Checks the action and its ability first, then whether a sanitize is running, then saves the new
// state and starts the run. A failed sanitize does not block a new one, so a host can leave the
// failure by retrying or by the exit action.
NvmeStatus NvmeDrive::Sanitize(const EFI_NVM_EXPRESS_COMMAND& Command) {
  const UINT32 Action = Command.Cdw10 & SanactMask;
  SanitizeRequest Request;
  switch (Action) {
    case SANACT_EXIT_FAILURE_MODE:
      if (mState.Sanitize == SanitizeState::Running) {
        return NVME_SANITIZE_IN_PROGRESS;
      }
      if (mState.Sanitize == SanitizeState::Failed) {
        mState.Sanitize = SanitizeState::Idle;
        return EFI_ERROR(Save()) ? NVME_WRITE_FAULT : NVME_SUCCESS;
      }
      return NVME_SUCCESS;
    case SANACT_BLOCK_ERASE:
      if (!mSettings.Has(DriveAbility::SanitizeBlock)) {
        return NVME_INVALID_FIELD;
      }
      break;
    case SANACT_OVERWRITE: {
      if (!mSettings.Has(DriveAbility::SanitizeOverwrite)) {
        return NVME_INVALID_FIELD;
      }
      // A pass count of 0 means 16. Only the pattern of the last pass matters to the model, as the
      // passes are not played one by one.
      const UINT32 Passes = (Command.Cdw10 >> OwpassShift & OwpassMask) == 0
                                ? 16
                                : Command.Cdw10 >> OwpassShift & OwpassMask;
      // With inversion between passes, an even count ends on the inverted pattern: two passes of
      // 0x00000000 leave 0xFFFFFFFF, three leave 0x00000000.
      const bool Inverted = (Command.Cdw10 & OipbpBit) != 0 && Passes % 2 == 0;
      Request.Content = SanitizeContent::Pattern;
      Request.Pattern = Command.Cdw11 ^ (Inverted ? 0xFFFFFFFF : 0);
      break;
    }
    case SANACT_CRYPTO_ERASE:
      if (!mSettings.Has(DriveAbility::SanitizeCrypto)) {
        return NVME_INVALID_FIELD;
      }
      Request.Content = SanitizeContent::Scrambled;
      break;
    default:
      return NVME_INVALID_FIELD;
  }
  if (mState.Sanitize == SanitizeState::Running) {
    return NVME_SANITIZE_IN_PROGRESS;
  }
  if (Request.Content == SanitizeContent::Scrambled &&
      !mSettings.Has(DriveFault::ErasesNothing)) {
    // The key advances before it is copied into the request and saved, so the run and a restart
    // after power loss use the same new key.
    mState.DataKey++;
  }
  Request.Key = mState.DataKey;
  Request.WritesNothing = mSettings.Has(DriveFault::ErasesNothing);
  Request.FailsHalfway = mSettings.Has(DriveFault::EraseFails);
  mState.Sanitize = SanitizeState::Running;
  mState.SanitizeCommand = Command.Cdw10;
  mState.SanitizePattern = Request.Pattern;
  // Saved before the run starts: once blocks change, the store must already say Running, or a
  // power loss would leave a half-erased drive that looks idle.
  if (EFI_ERROR(Save())) {
    return NVME_WRITE_FAULT;
  }
  mSanitize.Start(mData, Request);
  return NVME_SUCCESS;
}

// Security protocol in CDW10 bits 31:24, its specific field in bits 23:8, the length in CDW11.
NvmeStatus NvmeDrive::SecuritySend(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) {
  if (Data.size() < Command.Cdw11) {
    return NVME_DATA_TRANSFER_ERROR;
  }
  // The casts cut out the fields: a CDW10 of 0x01000100 gives protocol 1 and specific field
  // 0x0001.
  const EFI_STATUS Status = mSecurity.Send(static_cast<UINT8>(Command.Cdw10 >> 24),
                                           static_cast<UINT16>(Command.Cdw10 >> 8),
                                           Data.first(Command.Cdw11));
  if (EFI_ERROR(Status)) {
    return NVME_INVALID_FIELD;
  }
  // A command may have changed credentials or locks, so the state is saved after each one that the
  // device accepts.
  return EFI_ERROR(Save()) ? NVME_WRITE_FAULT : NVME_SUCCESS;
}

NvmeStatus NvmeDrive::SecurityReceive(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) {
  if (Data.size() < Command.Cdw11) {
    return NVME_DATA_TRANSFER_ERROR;
  }
  UINTN Transferred = 0;
  const EFI_STATUS Status = mSecurity.Receive(static_cast<UINT8>(Command.Cdw10 >> 24),
                                              static_cast<UINT16>(Command.Cdw10 >> 8),
                                              Data.first(Command.Cdw11), Transferred);
  return EFI_ERROR(Status) ? NVME_INVALID_FIELD : NVME_SUCCESS;
}

// Decides whether blocks may be accessed at all. The sanitize states come before the lock, so a
// locked drive that is being sanitized reports the sanitize.
NvmeStatus NvmeDrive::DataRefusal() const {
  if (mState.Sanitize == SanitizeState::Running) {
    return NVME_SANITIZE_IN_PROGRESS;
  }
  if (mState.Sanitize == SanitizeState::Failed) {
    return NVME_SANITIZE_FAILED;
  }
  if (mSecurity.Locked()) {
    return NVME_ACCESS_DENIED;
  }
  return NVME_SUCCESS;
}

NvmeStatus NvmeDrive::Read(UINT64 Lba, MutableBytes Data) {
  // Block I/O gets here without Execute, so the sanitize has to be advanced here too. For a
  // command that came through Io this is a second, harmless step.
  AdvanceSanitize();
  if (const NvmeStatus Refused = DataRefusal(); Refused != NVME_SUCCESS) {
    return Refused;
  }
  if (!FitsWithin(Lba, Data.size() / BlockSize(), BlockCount())) {
    return NVME_LBA_OUT_OF_RANGE;
  }
  if (mSettings.Has(DriveFault::ReadFails) || EFI_ERROR(mData.Read(Lba, Data))) {
    return NVME_UNRECOVERED_READ_ERROR;
  }
  return NVME_SUCCESS;
}

NvmeStatus NvmeDrive::Write(UINT64 Lba, Bytes Data) {
  AdvanceSanitize();
  if (const NvmeStatus Refused = DataRefusal(); Refused != NVME_SUCCESS) {
    return Refused;
  }
  if (!FitsWithin(Lba, Data.size() / BlockSize(), BlockCount())) {
    return NVME_LBA_OUT_OF_RANGE;
  }
  if (mSettings.Has(DriveFault::WriteFails) || EFI_ERROR(mData.Write(Lba, Data))) {
    return NVME_WRITE_FAULT;
  }
  return NVME_SUCCESS;
}

// Read and Write: the starting LBA in CDW10 and CDW11, the number of blocks less one in CDW12.
NvmeStatus NvmeDrive::Io(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) {
  if (!ValidNamespace(Command.Nsid, false)) {
    return NVME_INVALID_NAMESPACE;
  }
  // Read and Write reach the media directly and nothing is buffered here, so a flush has nothing
  // to do and succeeds even during a sanitize.
  if (Command.Opcode == NVME_IO_FLUSH) {
    return NVME_SUCCESS;
  }
  if (Command.Opcode != NVME_IO_READ && Command.Opcode != NVME_IO_WRITE) {
    return NVME_INVALID_OPCODE;
  }
  const UINT64 Lba = UINT64{Command.Cdw10} | UINT64{Command.Cdw11} << 32;
  // The count is one less than the real number: 7 with 512-byte blocks means 8 * 512 = 4096 bytes.
  // A larger buffer is cut to this size below.
  const UINT64 Size = (UINT64{Command.Cdw12 & 0xFFFF} + 1) * BlockSize();
  if (Data.size() < Size) {
    return NVME_DATA_TRANSFER_ERROR;
  }
  return Command.Opcode == NVME_IO_READ ? Read(Lba, Data.first(Size)) : Write(Lba, Data.first(Size));
}
