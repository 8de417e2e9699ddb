// Form 8 of the Security formset: one reference per listed drive, to form 9 for an ATA drive or
// form 14 for an Opal drive, each with its own question so that the selection names the drive.
// The references go between the two labels that the setup hub's form keeps for them.
#include "drive-password/driver/drive_password.h"
#include "framework/hii.h"

namespace {

constexpr EFI_GUID FrameworkExtensionGuid = "0F0B1735-87A0-4193-B266-538C38AF48CE"_guid;
constexpr UINT8 ExtendLabel = 0x00;
constexpr UINT16 FirstLabel = 10;
constexpr UINT16 LastLabel = 0xFFFF;
constexpr UINT8 FormOp = 0x01;
constexpr UINT8 RefOp = 0x0F;
constexpr UINT8 GuidOp = 0x5F;
constexpr UINT8 EndOp = 0x29;
constexpr UINT8 CallbackFlag = 0x04;
constexpr UINT8 FormPackage = 0x02;

struct [[gnu::packed]] IFR_LABEL {
  UINT8 OpCode;
  UINT8 Length;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(IFR_LABEL) == 21);

struct [[gnu::packed]] IFR_REF {
  UINT8 OpCode;
  UINT8 Length;
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
  EFI_QUESTION_ID QuestionId;
  UINT16 VarStoreId;
  UINT16 VarStoreInfo;
  UINT8 Flags;
  EFI_FORM_ID FormId;
};
static_assert(sizeof(IFR_REF) == 15);

bool IsLabel(Bytes Op, UINT16 Number) {
  const auto Label = ReadAt<IFR_LABEL>(Op);
  if (!Label) {
    return false;
  }
  const EFI_GUID Guid = Label->Guid;
  const UINT16 Found = Label->Number;
  return Label->OpCode == GuidOp && Guid == FrameworkExtensionGuid &&
         Label->ExtendOpCode == ExtendLabel && Found == Number;
}

/// Where the references go in a form package: after the first label of form 8, up to its last.
struct Placement {
  UINTN Start;
  UINTN End;
};

Result<Placement> FindPlacement(Bytes Package) {
  std::optional<UINTN> Start;
  UINTN Depth = 0;
  std::optional<UINTN> FormDepth;
  for (UINTN Offset = sizeof(UINT32); Offset + 2 <= Package.size();) {
    const UINT8 Code = Package[Offset];
    const UINT8 Length = Package[Offset + 1] & 0x7F;
    const bool Scope = (Package[Offset + 1] & 0x80) != 0;
    if (Length < 2 || Offset + Length > Package.size()) {
      return EFI_VOLUME_CORRUPTED;
    }
    const Bytes Op = Package.subspan(Offset, Length);
    if (Code == FormOp && Length >= 4 && ReadAt<EFI_FORM_ID>(Op, 2).ValueOr(0) == DriveListForm) {
      FormDepth = Depth;
    }
    if (FormDepth && !Start && IsLabel(Op, FirstLabel)) {
      Start = Offset + Length;
    } else if (Start && IsLabel(Op, LastLabel)) {
      return Placement{*Start, Offset};
    }
    if (Scope) {
      Depth++;
    } else if (Code == EndOp && Depth > 0) {
      Depth--;
      if (FormDepth && Depth == *FormDepth) {
        FormDepth.reset();
      }
    }
    Offset += Length;
  }
  return EFI_NOT_FOUND;
}

/// A package list that holds only the form package with the drives' references, which replaces
/// the form package of the formset's list.
Result<Buffer> BuildUpdate(Bytes List) {
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
    const UINT32 Header = TRY(ReadAt<UINT32>(List, Offset));
    const UINTN Length = Header & 0xFFFFFF;
    if (Length < 4 || Offset + Length > List.size()) {
      return EFI_VOLUME_CORRUPTED;
    }
    const Bytes Package = List.subspan(Offset, Length);
    Offset += Length;
    if ((Header >> 24) != FormPackage) {
      continue;
    }
    const auto Where = FindPlacement(Package);
    if (!Where) {
      continue;
    }
    const auto& Drives = DriveLock().Drives;
    const UINTN NewLength =
        Package.size() - (Where->End - Where->Start) + Drives.size() * sizeof(IFR_REF);
    auto Update = TRY(Buffer::Allocate(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + NewLength + 4));
    auto* ListHeader = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Update.data());
    ListHeader->PackageListGuid = QZ_SECURITY_FORMSET_GUID;
    ListHeader->PackageLength = static_cast<UINT32>(Update.size());
    UINT8* Out = Update.data() + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
    const UINT32 NewHeader = static_cast<UINT32>(NewLength) | UINT32{FormPackage} << 24;
    std::memcpy(Out, &NewHeader, sizeof(NewHeader));
    Out = std::copy(Package.begin() + 4,
                    Package.begin() + static_cast<std::ptrdiff_t>(Where->Start), Out + 4);
    for (UINTN Index = 0; Index < Drives.size(); Index++) {
      const DRIVE_ENTRY& Drive = *Drives[Index];
      const IFR_REF Ref{.OpCode = RefOp,
                        .Length = sizeof(IFR_REF),
                        .Prompt = Drive.NameStringId,
                        .Help = Drive.HelpStringId,
                        .QuestionId = static_cast<EFI_QUESTION_ID>(QuestionFirstDrive + Index),
                        .VarStoreId = 0,
                        .VarStoreInfo = 0,
                        .Flags = CallbackFlag,
                        .FormId = Drive.IsAta ? AtaDriveForm : OpalDriveForm};
      Out = std::ranges::copy(AsBytes(Ref), Out).out;
    }
    Out = std::copy(Package.begin() + static_cast<std::ptrdiff_t>(Where->End), Package.end(), Out);
    const UINT32 End = UINT32{0xDF} << 24 | 4;  // the end package
    std::memcpy(Out, &End, sizeof(End));
    return Update;
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS BuildDriveListForm() {
  auto* Registry = TRY(LocateCached<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  const UINTN Count = DriveLock().Drives.size();
  for (UINTN Index = 0; Index < Count; Index++) {
    TRY(Registry->RegisterHandler(QuestionFirstDrive + Index, SelectDriveCallback));
  }
  const EFI_HII_HANDLE Formset = SecurityFormsetHandle();
  if (Formset == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto* Database = TRY(LocateCached<EFI_HII_DATABASE_PROTOCOL>());
  const auto Exported = TRY(HiiExportPackageList(Formset));
  const auto Update = TRY(BuildUpdate(Exported));
  return Database->UpdatePackageList(
      Database, Formset, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Update.data()));
}
