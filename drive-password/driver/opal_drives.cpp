// Opal drives: discovery of NVMe drives with the Opal locking feature when the platform starts its
// features, their unlock at boot, and the setup actions that take ownership, change the passwords
// and revert the drive.
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/dialogs.h"
#include "drive-password/lib/drive_names.h"
#include "drive-password/lib/storage_devices.h"
#include "framework/device_path.h"
#include "framework/opal/tcg_uid.h"
#include "framework/print.h"
#include "framework/uefi/pci.h"
#include "include/pcds.h"
#include "include/platform_services.h"

namespace {

constexpr UINTN MsidSize = 128;

/// The typed text as an Opal password: each character's low byte, at most 32.
Result<SecretBuffer> OpalPassword(StringView Typed) {
  const UINTN Length = std::min(Typed.size(), DRIVE_PASSWORD_SIZE);
  auto Ascii = TRY(SecretBuffer::Allocate(std::max<UINTN>(Length, 1)));
  for (UINTN Index = 0; Index < Length; Index++) {
    Ascii[Index] = static_cast<UINT8>(Typed[Index]);
  }
  Ascii.Truncate(Length);
  return Ascii;
}

bool OpalPartAllowed() {
  const auto Setting = GetVariable(BlockSidVariable);
  return Setting && Setting->size() == 2 && (*Setting)[1] == 0;
}

void NameOpalDrive(DRIVE_ENTRY& Drive) {
  String Prefix;
  if (const auto Path = ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Drive.Controller)) {
    if (const auto Core = LocateCached<QZ_PLATFORM_CORE_PROTOCOL>()) {
      if (const auto* Label = FindStoragePortLabelEntry((*Core)->StoragePortLabels, *Path)) {
        Prefix = GetStringWithEnglishFallback(Label->HiiHandle, Label->StringId).ValueOr(String());
      }
    }
  }
  const auto Text = GetNvmeIdentifyText(Drive.Controller);
  const auto Display = Text ? NvmeDisplayName(Text->Text()) : FixedString<59>();
  const auto Name = FormatFixed<DriveNameLength - 1>(
      u"%s%s", Prefix.IsEmpty() ? StringView(u"M.2: ") : Prefix.Text(), Display.Text());
  std::ranges::copy(Name.Text(), Drive.Name);
}

Result<DRIVE_ENTRY*> AddOpalDrive(EFI_HANDLE Handle, const OPAL_SESSION& Session,
                                  OPAL_DISK_SUPPORT_ATTRIBUTE Attributes,
                                  const DRIVE_SECURITY_STATE& State) {
  auto Made = TRY(MakePool<DRIVE_ENTRY>());
  DRIVE_ENTRY& Drive = *Made;
  Drive.Controller = Handle;
  Drive.IsAta = false;
  Drive.Sscp = Session.Sscp;
  Drive.MediaId = Session.MediaId;
  Drive.OpalBaseComId = Session.OpalBaseComId;
  Drive.PyriteSscV2 = Attributes.PyriteSscV2;
  Drive.MediaEncryption = Attributes.MediaEncryption;
  Drive.State = State;
  NameOpalDrive(Drive);
  SetDriveNameStrings(Drive);
  TRY(AppendDriveEntry(std::move(Made)));
  return &Drive;
}

UINT32 UnlockOpalDriveWithAdminCredential(DRIVE_ENTRY& Drive, StringView Typed) {
  const auto Derived = DeriveCredential(Typed);
  if (!Derived) {
    return 1;
  }
  const UINT32 Result = UnlockOpalDrive(Drive, *Derived);
  Drive.State.AdminUnlocked = Result == 0 ? 1 : 0;
  return Result;
}

void PromptForOpalPassword(DRIVE_ENTRY& Drive, bool& Escaped) {
  for (UINTN Failures = 0; Failures < 2;) {
    auto Typed = PromptDrivePassword(Drive.NameText(), StrEnterCurrent);
    if (!Typed) {
      // Esc ends the prompt; a prompt that keeps failing counts as a try.
      if (Typed.Status() == EFI_ABORTED || Typed.Status() == EFI_NOT_STARTED) {
        Escaped = Typed.Status() == EFI_ABORTED;
        return;
      }
      Failures++;
      continue;
    }
    const auto Password = OpalPassword(Typed->Text());
    const bool Opened = (Password && UnlockOpalDrive(Drive, *Password) == 0) ||
                        UnlockOpalDriveWithAdminCredential(Drive, Typed->Text()) == 0;
    if (Opened) {
      PlaySuccessTone();
      Ignore(ShowCorrectPasswordNotice());
      return;
    }
    PlayFailureTone();
    if (++Failures < 2) {
      Ignore(ShowIncorrectPasswordBox());
    } else if (Drive.State.Locked == 0) {
      HaltPasswordRequired();
    } else {
      const EFI_STRING_ID Line[] = {StrPowerCycle};
      Ignore(ShowDialogByStringIds(StrBlank, Line, StrContinueLocked));
      Drive.State.Frozen = 1;
    }
  }
}

void UnlockOpalDriveAtBoot(DRIVE_ENTRY& Drive) {
  // Unlike the ATA prompt, this one is not held back by a changed graphics configuration.
  if (!GetPcd(PcdDrivePasswordPrompt)) {
    return;
  }
  const UiScope Scope;
  Drive.State.Automatic = 0;
  Drive.State.AdminUnlocked = 0;
  AppendLockedDriveName(Drive);
  const auto Identity = ComputeNvmeDriveIdentity(Drive.Controller);
  auto Record = ReadAutoRecord(false);
  // Without the record there is nothing to try automatically, but the drive's owner may still
  // open it: a new machine makes its record only later in its first start. A record or an
  // identity that cannot be read leaves the drive alone.
  if (!Identity || (!Record && Record.Status() != EFI_NOT_FOUND)) {
    return;
  }
  if (Record && Record->Holds(*Identity)) {
    PendingIdentities& Pending = DriveLock().Pending;
    Ignore(AddDriveIdentity(*Identity, Pending.Identity, Pending.Count));
    Drive.State.Automatic = UnlockOpalDrive(Drive, Record->Password) == 0 ? 1 : 0;
  }
  if (Record) {
    Wipe(AsBytes(*Record));
  }
  if (Drive.State.Automatic != 0) {
    return;
  }
  bool Escaped = false;
  PromptForOpalPassword(Drive, Escaped);
  if (Escaped && Drive.State.Locked == 0) {
    HaltPasswordRequired();
  }
}

void UnlockOpalDrivesAtBoot(std::span<const EFI_HANDLE> Handles) {
  for (const EFI_HANDLE Handle : Handles) {
    if (!GetNvmeNamespaceNode(Handle)) {
      continue;
    }
    auto* Sscp = ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(Handle).ValueOr(nullptr);
    if (Sscp == nullptr) {
      continue;
    }
    const auto BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
    OPAL_SESSION Session{Sscp, BlockIo ? (*BlockIo)->Media->MediaId : 0, 0};
    const auto Support = OpalGetSupportedAttributesInfo(Session);
    if (!Support) {
      continue;
    }
    Session.OpalBaseComId = Support->OpalBaseComId;
    const auto Locking = OpalGetLockingInfo(Session);
    if (!Locking || Locking->LockingSupported == 0) {
      continue;
    }
    DRIVE_SECURITY_STATE State{};
    State.Supported = 1;
    State.Enabled = Locking->LockingEnabled;
    State.Locked = Locking->Locked;
    State.Frozen = Support->Attributes.SidBlocked;
    const auto Added = AddOpalDrive(Handle, Session, Support->Attributes, State);
    if (Added && (*Added)->State.Enabled != 0) {
      UnlockOpalDriveAtBoot(**Added);
    }
  }
}

/// The common start of the setup actions: the drive that the browser's copy names.
Result<SelectedDrive> OpalActionDrive(SETUP_QUESTION_CALLBACK_ARGS* Args, EFI_QUESTION_ID Own) {
  if (Args == nullptr || Args->QuestionId != Own) {
    return EFI_INVALID_PARAMETER;
  }
  return GetSelectedDrive();
}

EFI_STATUS ChangeOpalPassword(DRIVE_ENTRY& Drive, bool Admin) {
  auto Current =
      TRY(PromptDrivePassword(Drive.NameText(), Admin ? StrEnterCurrentAdmin : StrEnterCurrent));
  const auto Old = TRY(OpalPassword(Current.Text()));
  const OPAL_SESSION Session = Drive.Session();
  const bool Known = (!Admin && !EFI_ERROR(OpalUtilVerifyPassword(Session, Old, TcgUid::User1))) ||
                     !EFI_ERROR(OpalUtilVerifyPassword(Session, Old, TcgUid::Admin1));
  if (!Known) {
    Ignore(ShowIncorrectPasswordBox());
    return EFI_SECURITY_VIOLATION;
  }
  auto Typed = TRY(PromptNewPassword(Admin ? QuestionEnableOpal : QuestionChangeOpalUser));
  const auto New = TRY(OpalPassword(Typed.Text()));
  const EFI_STATUS Changed = Admin ? OpalUtilSetAdminPassword(Session, Old, New)
                                   : OpalUtilSetUserPassword(Session, Old, New);
  return EFI_ERROR(Changed) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS AuthenticateAndRevertOpal(DRIVE_ENTRY& Drive) {
  auto Typed = TRY(PromptDrivePassword(Drive.NameText(), StrEnterCurrentAdmin));
  const auto Derived = TRY(DeriveCredential(Typed.Text()));
  const auto Plain = TRY(OpalPassword(Typed.Text()));
  if (!EFI_ERROR(RevertOpalDrive(Drive, Plain))) {
    return EFI_SUCCESS;
  }
  return RevertOpalDrive(Drive, Derived);
}

}  // namespace

Result<DRIVE_IDENTITY> ComputeNvmeDriveIdentity(EFI_HANDLE Handle) {
  const auto Text = GetNvmeIdentifyText(Handle);
  if (!Text) {
    return EFI_NOT_FOUND;
  }
  if (NvmeDisplayName(Text->Text()).IsEmpty()) {
    return EFI_INVALID_PARAMETER;
  }
  const NVME_IDENTITY_TEXTS Texts = NvmeIdentityTexts(Text->Text());
  const auto Block = BuildIdentityBlock(Texts.Model.Text(), Texts.Serial.Text());
  DRIVE_IDENTITY Identity{};
  TRY(HashSha256(Block, Identity.Bytes));
  return Identity;
}

void OnFeatureStart() {
  UnlockWaitingAtaDrives();
  DriveLock().OpalS3Records.Clear();
  if (OpalPartAllowed()) {
    if (const auto Handles = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>()) {
      UnlockOpalDrivesAtBoot(*Handles);
    }
    PackOpalS3Records();
  }
  Ignore(BuildDriveListForm());
}

UINT32 UnlockOpalDrive(DRIVE_ENTRY& Drive, Bytes Password) {
  const OPAL_SESSION Session = Drive.Session();
  EFI_STATUS Status = EFI_SUCCESS;
  if (Drive.State.Locked == 0) {
    Status = OpalUtilVerifyPassword(Session, Password, TcgUid::User1);
    if (EFI_ERROR(Status)) {
      Status = OpalUtilVerifyPassword(Session, Password, TcgUid::Admin1);
    }
  } else {
    Status = OpalUtilUpdateGlobalLockingRange(Session, Password, false, false);
  }
  if (EFI_ERROR(Status)) {
    return 1;
  }
  // File systems on the drive appear once its controller is connected again.
  if (const auto Path = ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Drive.Controller)) {
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = *Path;
    EFI_HANDLE Pci = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::Guid, &Remaining, &Pci))) {
      Ignore(gBS->ConnectController(Pci, nullptr, nullptr, true));
    }
  }
  Drive.State.Locked = 0;
  AddOpalS3Record(Drive, Password);
  return 0;
}

EFI_STATUS EnableOpalLocking(DRIVE_ENTRY& Drive, Bytes Password) {
  if (Password.empty()) {
    return EFI_DEVICE_ERROR;
  }
  const OPAL_SESSION Session = Drive.Session();
  std::array<UINT8, MsidSize> Msid{};
  const auto MsidLength = OpalUtilGetMsid(Session, Msid);
  if (!MsidLength ||
      EFI_ERROR(OpalUtilSetAdminPasswordAsSid(Session, Bytes(Msid).first(*MsidLength), Password))) {
    return EFI_DEVICE_ERROR;
  }
  auto Admin = OpalStartSession(Session, TcgUid::LockingSp, TcgUid::Admin1, Password);
  if (!Admin) {
    return EFI_DEVICE_ERROR;
  }
  const EFI_STATUS Ranged = OpalUpdateLockingRange(*Admin, TcgUid::GlobalRange,
                                                   {.ReadLockEnabled = true,
                                                    .WriteLockEnabled = true,
                                                    .ReadLocked = false,
                                                    .WriteLocked = false});
  Ignore(OpalEndSession(*Admin));
  return EFI_ERROR(Ranged) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS RevertOpalDrive(DRIVE_ENTRY& Drive, Bytes Password) {
  const OPAL_SESSION Session = Drive.Session();
  std::array<UINT8, MsidSize> Msid{};
  const auto MsidLength = OpalUtilGetMsid(Session, Msid);
  if (!MsidLength) {
    return EFI_DEVICE_ERROR;
  }
  bool PasswordFailed = false;
  const Bytes MsidBytes = Bytes(Msid).first(*MsidLength);
  const EFI_STATUS Reverted =
      Drive.PyriteSscV2
          ? OpalUtilRevertAdminSp(Session, Drive.MediaEncryption, Password, PasswordFailed,
                                  MsidBytes)
          : OpalUtilRevert(Session, Drive.MediaEncryption, Password, PasswordFailed, MsidBytes);
  return EFI_ERROR(Reverted) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EnableOpalCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  auto Selected = TRY(OpalActionDrive(Args, QuestionEnableOpal));
  DRIVE_ENTRY& Drive = *Selected.Drive;
  auto Typed = TRY(PromptNewPassword(QuestionEnableOpal));
  const auto Password = TRY(OpalPassword(Typed.Text()));
  TRY(EnableOpalLocking(Drive, Password));
  Selected.State.Enabled = 1;
  if (EFI_ERROR(SetBrowserState(Selected.State))) {
    return EFI_NOT_FOUND;
  }
  Drive.State = Selected.State;
  ClearFastBootInBrowser();
  SetColdBootOnExit();
  Ignore(ReportOpalDriveEvent(DrivePasswordSet, Drive));
  return EFI_SUCCESS;
}

EFI_STATUS ChangeOpalAdminPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  const auto Selected = TRY(OpalActionDrive(Args, QuestionChangeOpalAdmin));
  return ChangeOpalPassword(*Selected.Drive, true);
}

EFI_STATUS ChangeOpalUserPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  const auto Selected = TRY(OpalActionDrive(Args, QuestionChangeOpalUser));
  return ChangeOpalPassword(*Selected.Drive, false);
}

EFI_STATUS DisableOpalCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  auto Selected = TRY(OpalActionDrive(Args, QuestionDisableOpal));
  DRIVE_ENTRY& Drive = *Selected.Drive;
  if (EFI_ERROR(AuthenticateAndRevertOpal(Drive))) {
    Ignore(ShowIncorrectPasswordBox());
    return EFI_DEVICE_ERROR;
  }
  Selected.State.Enabled = 0;
  Selected.State.Locked = 0;
  Drive.State = Selected.State;
  const EFI_STATUS Shown = SetBrowserState(Selected.State);
  Ignore(ReportOpalDriveEvent(DrivePasswordRemoved, Drive));
  return EFI_ERROR(Shown) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
