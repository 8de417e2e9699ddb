// Controllers of kinds 'p' and 'q' keep a secure header in their first sector: a table of banks
// with versions and start addresses. A new image goes into the next bank while the controller
// checks its digest. Everything that can refuse an image (its digest against the signature, its
// version against the active bank's) is decided before the first write.
#include "camera-update/isp_run.h"

namespace {

constexpr UINTN SecureBaseOffset = 0x3000;
constexpr UINT64 VersionField = 0x130;
constexpr UINT64 SignedLengthField = 0x12C;
constexpr UINT64 BootLengthField = 0x128;
constexpr UINT64 VersionRecordField = 0x3134;
constexpr UINT32 ErasableLimit = 0x80000;
constexpr USB_IDENTITY SecureBootLoader = {BootModeVendorId, 0x0B19};
constexpr Duration GateLimit = Seconds(10);

Result<SHA256_DIGEST> ExpectedDigest(Bytes Trailer, const CAMERA_SIGNER_KEY* Signer) {
  SHA256_DIGEST Digest{};
  if (Trailer.empty()) {
    return Digest;
  }
  if (Signer == nullptr) {
    return EFI_SECURITY_VIOLATION;
  }
  TRY(RecoverSignedDigest(*Signer, Trailer, Digest));
  return Digest;
}

/// The signed part: S bytes from the base, S given by the image or worked out from its length.
Result<Bytes> SignedPart(Bytes Image, UINT8 Kind, UINT32& SignedLength, bool& Given) {
  const UINT64 Base = Kind == 3 ? SecureBaseOffset : 0;
  SignedLength = TRY(ReadBigEndian32(Image, SignedLengthField, Base));
  Given = SignedLength != 0;
  if (!Given) {
    const UINT64 Length = Image.size();
    if (Kind == 3) {
      if (Length < SecureBaseOffset) {
        return EFI_BAD_BUFFER_SIZE;
      }
      SignedLength = static_cast<UINT32>(((Length - SecureBaseOffset) & ~UINT64(1023)) + 1024);
    } else {
      SignedLength = static_cast<UINT32>((Length / 1024 + 1) * 1024);
    }
  }
  return Slice(Image, Base, SignedLength);
}

/// The image's digest must be the one that its signature names.
EFI_STATUS CheckDigest(Bytes Signed, Bytes Trailer, const SHA256_DIGEST& Expected) {
  if (!Trailer.empty() && Sha256(Signed) != Expected) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

}  // namespace

Result<BANK_PLAN> PlanBankedWrite(Bytes Image, Bytes Sector0, Bytes Trailer,
                                  const CAMERA_SIGNER_KEY* Signer) {
  BANK_PLAN Plan{};
  Plan.ImageKind = TRY(GetSecureImageKind(Image));
  Plan.Base = Plan.ImageKind == 3 ? SecureBaseOffset : 0;
  Plan.Version = TRY(ReadBigEndian32(Image, VersionField, Plan.Base));
  Plan.BootLength = TRY(ReadBigEndian32(Image, BootLengthField, Plan.Base)) & 0xFFFFF;
  if (Plan.ImageKind == 1) {
    Plan.BootLength = Plan.BootLength >= SecureBaseOffset ? Plan.BootLength - 0x3000 : 0;
  }
  Plan.VersionRecord = ReadBigEndian32(Image, VersionRecordField).ValueOr(0);
  const Bytes Signed =
      TRY(SignedPart(Image, Plan.ImageKind, Plan.SignedLength, Plan.SignedLengthGiven));
  Plan.Expected = TRY(ExpectedDigest(Trailer, Signer));
  TRY(CheckDigest(Signed, Trailer, Plan.Expected));

  Plan.Header = TRY(ReadAt<SECURE_IMAGE_HEADER>(Sector0));
  TRY(SwapSecureHeader(Plan.Header));
  const UINT8 Count = Plan.Header.BankCount;
  const UINT8 Current = Plan.Header.ActiveBank;
  if (Count == 0 || (Current != NoActiveBank && Current >= Count)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Plan.NextBank = static_cast<UINT8>((UINTN(Current) + 1) % Count);
  if ((Plan.Header.Banks[Plan.NextBank].Flags & 0xFF) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (Current != NoActiveBank && Plan.Version < Plan.Header.Banks[Current].FirmwareVersion) {
    return EFI_SECURITY_VIOLATION;
  }
  return Plan;
}

namespace {

/// Writes Data's bytes From to To at Flash onwards, erasing each sector before its first write.
class SectorWriter {
 public:
  explicit SectorWriter(const ISP_DEVICE& Device) : mDevice(Device) {}

  EFI_STATUS Write(Bytes Data, UINT64 From, UINT64 To, UINT64 Flash, UINT16 BlockSize = 0) {
    if (From >= To) {
      return EFI_SUCCESS;
    }
    const Bytes Part = TRY(Slice(Data, From, To - From));
    const UINT64 End = TRY(CheckedAdd(Flash, Part.size()));
    for (UINT64 Sector = Flash / FlashSectorSize; Sector < DivideRoundingUp(End, FlashSectorSize);
         Sector++) {
      TRY(Erase(static_cast<UINT32>(Sector)));
    }
    const EFI_STATUS Status = WriteFlashRange(mDevice, static_cast<UINT32>(Flash), Part, BlockSize);
    if (EFI_ERROR(Status)) {
      Stall(Milliseconds(100));
    }
    return Status;
  }

  EFI_STATUS Erase(UINT32 Sector) {
    if (mErased.contains(Sector)) {
      return EFI_SUCCESS;
    }
    TRY(EraseFlashSector(mDevice, Sector));
    return mErased.Add(Sector);
  }

 private:
  /// The sectors of this run, which the flash is small enough to list.
  struct SectorSet {
    Vector<UINT32> Items;
    bool contains(UINT32 Sector) const { return std::ranges::find(Items, Sector) != Items.end(); }
    EFI_STATUS Add(UINT32 Sector) { return Items.Append(Sector); }
  };

  const ISP_DEVICE& mDevice;
  SectorSet mErased;
};

bool IsExternalRecord(UINT32 Record) { return (Record & 0xFFF000FF) == 0x800000; }

/// The controller's version record against the image's: the image's is written when the
/// controller has none or an older one.
Result<bool> RecordIsOlder(const ISP_DEVICE& Device, Bytes Image, UINT32 Location) {
  std::array<UINT8, 16> Own{};
  TRY(ReadFlashRange(Device, Location, Own));
  const UINT32 Theirs = TRY(ReadAt<UINT32>(Image, Location));
  const UINT32 Mine = TRY(ReadAt<UINT32>(Own));
  return std::byteswap(Mine) == 0xFFFFFFFF || std::byteswap(Mine) < std::byteswap(Theirs);
}

EFI_STATUS WriteRemainder(const ISP_DEVICE& Device, SectorWriter& Writer, Bytes Image,
                          const BANK_PLAN& Plan, UINT32 Bank) {
  const UINT32 Location = Plan.VersionRecord & 0xFFFFF;
  const bool External = IsExternalRecord(Plan.VersionRecord);
  const UINT64 Length = Image.size();
  if (Image.size() > 11 && Image[11] == 1) {
    TRY(Writer.Write(Image, Plan.BootLength, std::min<UINT64>(Plan.BootLength + 0x1000, Length),
                     Plan.BootLength));
    if (External && TRY(RecordIsOlder(Device, Image, Location))) {
      TRY(Writer.Write(Image, Location, Length, Location));
    }
    return EFI_SUCCESS;
  }
  if (!Plan.SignedLengthGiven) {
    return EFI_SUCCESS;
  }
  const UINT64 From = Plan.Base + Plan.SignedLength;
  if (External) {
    const UINT64 To = std::min<UINT64>(Plan.Base + Plan.BootLength + 0x1000, Length);
    TRY(Writer.Write(Image, From, To, Bank + Plan.SignedLength));
    if (TRY(RecordIsOlder(Device, Image, Location))) {
      TRY(Writer.Write(Image, Location, Length, Location));
    }
    return EFI_SUCCESS;
  }
  return Writer.Write(Image, From, Length, Bank + Plan.SignedLength);
}

EFI_STATUS WriteNewHeader(const ISP_DEVICE& Device, BANK_PLAN& Plan, MutableBytes Sector0,
                          UINT8 FlashType) {
  SECURE_IMAGE_HEADER Header = Plan.Header;
  SECURE_IMAGE_BANK& Next = Header.Banks[Plan.NextBank];
  std::ranges::fill(Next.Digest, 0xFF);
  Next.FirmwareVersion = Plan.Version;
  Header.ActiveBank = NoActiveBank;
  TRY(UnlockFlashForKind(Device, 'p', FlashType));
  TRY(SwapSecureHeader(Header));
  CopyMemBounded(Sector0, AsBytes(Header));
  TRY(ProgramFlashRange(Device, Sector0, FlashType, 0, FlashSectorSize));
  auto Check = TRY(Buffer::Allocate(FlashSectorSize));
  TRY(ReadFlashSector(Device, 0, Check));
  return SameBytes(Check, Sector0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS WriteBank(const ISP_DEVICE& Device, Bytes Image, BANK_PLAN& Plan,
                     ProgressFunction Progress) {
  const UINT32 Bank = Plan.Header.Banks[Plan.NextBank].FlashStart;
  const UINT64 Length = Image.size();
  SectorWriter Writer(Device);
  const UINT64 Pages = DivideRoundingUp(Length, FlashSectorSize);
  const UINT64 Extent = Image.size() > 11 && Image[11] == 1
                            ? Plan.SignedLength / FlashSectorSize + 2
                            : Plan.BootLength / FlashSectorSize + 1;
  for (UINT64 Page = 0; Page < Pages && Page < Extent; Page++) {
    const UINT64 Address = Bank + Page * FlashSectorSize;
    if (Address < ErasableLimit) {
      TRY(Writer.Erase(static_cast<UINT32>(Address / FlashSectorSize)));
    }
    Progress((5 + Page + 1) / (Pages / 5 + 1));
  }
  const UINT16 Block = TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuExpectedDigest, Plan.Expected));
  TRY(WaitForRegister(Device, RegisterDigestGate, 0, Milliseconds(10), GateLimit));
  TRY(WriteChipRegister(Device, RegisterDigestGate, 1));
  const Bytes Signed = TRY(Slice(Image, Plan.Base, Plan.SignedLength));
  EFI_STATUS Written = EFI_SUCCESS;
  for (UINT64 Offset = 0; Offset < Signed.size() && !EFI_ERROR(Written); Offset += Block) {
    Progress(Offset * 90 / Length + 5);
    const UINT64 From = Plan.Base + Offset;
    Written = Writer.Write(Image, From, std::min<UINT64>(From + Block, Plan.Base + Signed.size()),
                           Bank + Offset, Block);
  }
  TRY(WriteChipRegister(Device, RegisterDigestGate, 0));
  TRY(Written);
  TRY(WaitForRegister(Device, RegisterDigestGate, 0, Milliseconds(10), GateLimit));
  auto ReadBack = TRY(Buffer::Allocate(Signed.size()));
  TRY(ReadFlashRange(Device, Bank, ReadBack));
  if (!SameBytes(ReadBack, Signed)) {
    return EFI_DEVICE_ERROR;
  }
  return WriteRemainder(Device, Writer, Image, Plan, Bank);
}

/// The 50 bytes that plain programming appends to a kind 1 image: a tag, and the digest that the
/// controller checks over the first D bytes.
constexpr UINT8 DigestTrailerTag[18] = {'P',  'R',  'E',  'F',  'I',  'X',  0x00, 0x00, 0x00,
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr UINTN DigestTrailerSize = sizeof(DigestTrailerTag) + 32;
static_assert(DigestTrailerSize == 50);

void PutBigEndian32(MutableBytes Image, UINTN Offset, UINT32 Value) {
  const UINT32 Stored = std::byteswap(Value);
  std::memcpy(Image.data() + Offset, &Stored, sizeof(Stored));
}

/// Prepares a copy for a controller without a secure header; returns the length to write.
Result<UINTN> PreparePlainImage(MutableBytes Copy, UINTN Length) {
  const Bytes Proper = Bytes(Copy).first(Length);
  const UINT8 Kind = TRY(GetSecureImageKind(Proper));
  if (Kind == 3) {
    Copy[offsetof(SECURE_IMAGE_HEADER, ActiveBank)] = 0;
  }
  if (Kind != 1) {
    return Length;
  }
  const UINT32 Given = TRY(ReadBigEndian32(Proper, 300));
  const UINT32 Rounded = TRY(ReadBigEndian32(Proper, 288));
  const UINT32 Digested = Given != 0 && Given <= Rounded ? Given : static_cast<UINT32>(Length);
  if (Digested > Length || Length + DigestTrailerSize > Copy.size()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  PutBigEndian32(Copy, 292, static_cast<UINT32>(Length + 6) | (1U << 23));
  PutBigEndian32(Copy, 300, Digested);
  PutBigEndian32(Copy, 288, (Digested / 4096 + 1) * 4096);
  const SHA256_DIGEST Digest = Sha256(Bytes(Copy).first(Digested));
  CopyMemBounded(Copy.subspan(Length), DigestTrailerTag);
  CopyMemBounded(Copy.subspan(Length + sizeof(DigestTrailerTag)), Digest);
  return Length + DigestTrailerSize;
}

EFI_STATUS ProgramPlainly(const ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress) {
  const UINT8 Type = TRY(DetectFlashType(Device));
  TRY(LoadFlashCommandSet(Device, CommandSetForFlashType(Type)));
  TRY(UnlockFlashForKind(Device, 'p', Type));
  const UINTN Length = Image.size();
  for (UINT32 Sector = 0; Sector < DivideRoundingUp(Length, FlashSectorSize); Sector++) {
    TRY(EraseFlashSector(Device, Sector));
  }
  const UINT16 Block = TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  const UINTN First = std::min<UINTN>(Block, Length);
  for (UINTN Offset = First; Offset < Length; Offset += Block) {
    Progress(Offset * 100 / Length);
    const UINTN Piece = std::min<UINTN>(Block, Length - Offset);
    TRY(WriteFlashRange(Device, static_cast<UINT32>(Offset), Image.subspan(Offset, Piece), Block));
  }
  auto ReadBack = TRY(Buffer::Allocate(Length));
  TRY(ReadFlashRange(Device, static_cast<UINT32>(First), MutableBytes(ReadBack).subspan(First),
                     Block));
  Progress(98);
  if (!SameBytes(Bytes(ReadBack).subspan(First), Image.subspan(First))) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(WriteFlashRange(Device, 0, Image.first(First), Block));
  Progress(99);
  return EFI_SUCCESS;
}

// Steps of the secure branch of a programming run.

EFI_STATUS UpdateHeader(ISP_RUN& Run, Bytes Sector0, const SECURE_IMAGE_HEADER& ImageHeader) {
  if (Run.Kind == 'q' && EFI_ERROR(WriteChipRegister(Run.Device, RegisterSecureMode, 1))) {
    return Run.Fail(IspHeaderModeFailed, EFI_DEVICE_ERROR);
  }
  const EFI_STATUS Switched = WriteChipRegister(Run.Device, RegisterModeCommand, EnterProgramming);
  if (EFI_ERROR(Switched)) {
    return Run.Fail(IspHeaderModeFailed, Switched);
  }
  const EFI_STATUS Unlocked = UnlockFlashForKind(Run.Device, 'p', Run.FlashType);
  if (EFI_ERROR(Unlocked)) {
    return Run.Fail(IspHeaderUnlockFailed, Unlocked);
  }
  auto Fresh = TRY(Buffer::CopyOf(Sector0));
  const UINT32 RawVersion = std::byteswap(ImageHeader.HeaderVersion);
  std::memcpy(&Fresh[offsetof(SECURE_IMAGE_HEADER, HeaderVersion)], &RawVersion, 4);
  const UINTN AreaEnd =
      std::min<UINT64>({ImageHeader.Banks[0].FlashStart, FlashSectorSize, Run.Image.size()});
  for (UINTN Offset = sizeof(SECURE_IMAGE_HEADER); Offset < AreaEnd; Offset++) {
    Fresh[Offset] = Run.Image[Offset];
  }
  const EFI_STATUS Written =
      ProgramFlashRange(Run.Device, Fresh, Run.FlashType, 0, FlashSectorSize);
  if (EFI_ERROR(Written)) {
    return Run.Fail(IspHeaderWriteFailed, Written);
  }
  Ignore(WriteChipRegister(Run.Device, RegisterModeCommand, RestartController));
  Stall(Seconds(2));
  if (EFI_ERROR(FindIspDeviceAgain(Run.Device, {Run.Own, SecureBootLoader}))) {
    return Run.Fail(IspNotFoundAfterHeader, EFI_NOT_FOUND);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Migrate(ISP_RUN& Run, Bytes Image) {
  auto Header = TRY(ReadAt<SECURE_IMAGE_HEADER>(Image));
  Header.ActiveBank = NoActiveBank;
  reinterpret_cast<UINT8*>(&Header)[8] = 0xFF;
  std::ranges::fill(Header.Banks[0].Digest, 0xFF);
  const EFI_STATUS Switched = WriteChipRegister(Run.Device, RegisterModeCommand, EnterProgramming);
  if (EFI_ERROR(Switched)) {
    return Run.Fail(IspMigrationModeFailed, Switched);
  }
  const EFI_STATUS Unlocked = UnlockFlashForKind(Run.Device, 'p', Run.FlashType);
  if (EFI_ERROR(Unlocked)) {
    return Run.Fail(IspMigrationUnlockFailed, Unlocked);
  }
  auto Area = TRY(Buffer::CopyOf(TRY(Slice(Image, 0, SecureBaseOffset))));
  CopyMemBounded(Area, AsBytes(Header));
  const EFI_STATUS Written =
      ProgramFlashRange(Run.Device, Area, Run.FlashType, 0, SecureBaseOffset);
  if (EFI_ERROR(Written)) {
    return Run.Fail(IspHeaderAreaWriteFailed, Written);
  }
  const EFI_STATUS Restarted =
      WriteChipRegister(Run.Device, RegisterModeCommand, RestartController);
  if (EFI_ERROR(Restarted)) {
    return Run.Fail(IspRestartFailed, Restarted);
  }
  Stall(Seconds(2));
  if (EFI_ERROR(FindIspDeviceAgain(Run.Device, {Run.Own, SecureBootLoader}))) {
    return Run.Fail(IspNotFoundAfterMigration, EFI_NOT_FOUND);
  }
  if (Run.Kind == 'q' && EFI_ERROR(WriteChipRegister(Run.Device, RegisterSecureMode, 1))) {
    return Run.Fail(IspLeaveModeFailed, EFI_DEVICE_ERROR);
  }
  return WriteChipRegister(Run.Device, RegisterModeCommand, LeaveProgramming);
}

}  // namespace

EFI_STATUS ProgramBankedImage(ISP_DEVICE& Device, Bytes Image, Bytes Trailer,
                              const CAMERA_SIGNER_KEY* Signer, ProgressFunction Progress) {
  TRY(NeedUsbIo(Device));
  auto Sector0 = TRY(Buffer::Allocate(FlashSectorSize));
  TRY(ReadFlashSector(Device, 0, Sector0));
  Stall(Seconds(1));
  TRY(GetSecureImageKind(Image));
  const auto Controller = GetSecureImageKind(Sector0);
  if (!Controller || *Controller == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT8 Type = TRY(DetectFlashType(Device));
  TRY(LoadFlashCommandSet(Device, CommandSetForFlashType(Type)));
  BANK_PLAN Plan = TRY(PlanBankedWrite(Image, Sector0, Trailer, Signer));
  TRY(WriteNewHeader(Device, Plan, Sector0, Type));
  TRY(WriteBank(Device, Image, Plan, Progress));
  Progress(100);
  Stall(Seconds(1));
  return EFI_SUCCESS;
}

EFI_STATUS ProgramSignedImage(ISP_DEVICE& Device, Bytes Image, Bytes Trailer,
                              const CAMERA_SIGNER_KEY* Signer, ProgressFunction Progress) {
  TRY(NeedUsbIo(Device));
  auto Copy = TRY(Buffer::Allocate(TRY(CheckedAdd(Image.size(), SecureBaseOffset))));
  CopyMemBounded(Copy, Image);
  EFI_STATUS Status = ProgramBankedImage(Device, Image, Trailer, Signer, Progress);
  if (Status == EFI_OUT_OF_RESOURCES) {
    const auto Length = PreparePlainImage(Copy, Image.size());
    Status =
        Length ? ProgramPlainly(Device, Bytes(Copy).first(*Length), Progress) : Length.Status();
  }
  Progress(100);
  if (Status != EFI_DEVICE_ERROR) {
    Ignore(ResetController(Device, 'p'));
  }
  Stall(Seconds(1));
  return Status;
}

EFI_STATUS ProgramSecureController(ISP_RUN& Run) {
  const Bytes Whole = Run.Image;
  if (Whole.size() <= SignatureTrailerSize) {
    return Run.Fail(IspNoSecureHeader, EFI_UNSUPPORTED);
  }
  const UINT8 ImageKind = GetSecureImageKind(Whole).ValueOr(0);
  if (!GetActiveBankVersion(Whole)) {
    return Run.Fail(IspBankVersionUnreadable, EFI_VOLUME_CORRUPTED);
  }
  const Bytes Image = Whole.first(Whole.size() - SignatureTrailerSize);
  const Bytes Trailer = Whole.last(SignatureTrailerSize);
  auto Sector0 = TRY(Buffer::Allocate(FlashSectorSize));
  const EFI_STATUS Read = ReadFlashSector(Run.Device, 0, Sector0);
  if (EFI_ERROR(Read)) {
    return Run.Fail(IspSectorZeroUnreadable, Read);
  }
  const auto Controller = GetSecureImageKind(Sector0);
  if (!Controller) {
    return Run.Fail(IspHeaderKindUnreadable, Controller.Status());
  }
  UINTN SignatureLength = SignatureTrailerSize;
  if (*Controller != 0) {
    if (ImageKind == 0) {
      return Run.Fail(IspNoSecureHeader, EFI_UNSUPPORTED);
    }
    // Refusals first: the header update below already writes.
    TRY(PlanBankedWrite(Image, Sector0, Trailer, Run.Signer).Status());
    auto Own = TRY(ReadAt<SECURE_IMAGE_HEADER>(Sector0));
    auto Theirs = TRY(ReadAt<SECURE_IMAGE_HEADER>(Image));
    TRY(SwapSecureHeader(Own));
    TRY(SwapSecureHeader(Theirs));
    if (Own.HeaderVersion < Theirs.HeaderVersion) {
      TRY(UpdateHeader(Run, Sector0, Theirs));
    }
    if (Run.Kind == 'q') {
      Ignore(WriteChipRegister(Run.Device, RegisterSecureMode, 1));
    }
    Ignore(WriteChipRegister(Run.Device, RegisterModeCommand, LeaveProgramming));
    Stall(Seconds(1));
  } else {
    if (ImageKind == 1) {
      return Run.Fail(IspKindOneForKindZero, EFI_UNSUPPORTED);
    }
    if (Run.Kind == 'q') {
      Ignore(WriteChipRegister(Run.Device, RegisterSecureMode, 1));
    }
    if (ImageKind == 3) {
      UINT32 Length = 0;
      bool Given = false;
      const Bytes Signed = TRY(SignedPart(Image, ImageKind, Length, Given));
      TRY(CheckDigest(Signed, Trailer, TRY(ExpectedDigest(Trailer, Run.Signer))));
      TRY(Migrate(Run, Image));
    } else {
      Ignore(WriteChipRegister(Run.Device, RegisterModeCommand, EnterProgramming));
      SignatureLength = 0;
    }
  }
  const EFI_STATUS Pins = SetWriteProtectPins(Run.Device, Run.ProtectPinsModule);
  if (EFI_ERROR(Pins)) {
    return Run.Fail(IspProtectPinsFailed, Pins);
  }
  return ProgramSignedImage(Run.Device, Image, Trailer.first(SignatureLength), Run.Signer,
                            Run.Progress);
}
