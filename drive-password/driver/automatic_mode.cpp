// Automatic mode: a drive's user password is a generated one that this machine keeps, and its
// master (ATA) or administrator (Opal) password is the administrator credential. At boot the drive
// opens without a prompt; in setup the user only says which drives should be automatic, and the
// changes are made against the drives' real state when setup is left.
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/dialogs.h"
#include "framework/opal/tcg_uid.h"
#include "include/drive_password.h"
#include "include/setup_platform.h"
#include "include/signals.h"
#include "os-recovery/lib/notify.h"

namespace {

constexpr UINT8 UnlockCommand = 0xF2;
constexpr UINT8 DisableCommand = 0xF6;

void SignalSetupExit() {
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &QZ_SETUP_EXIT_SIGNAL_PROTOCOL::Guid,
                                               EFI_NATIVE_INTERFACE, nullptr))) {
    Ignore(gBS->UninstallProtocolInterface(Handle, &QZ_SETUP_EXIT_SIGNAL_PROTOCOL::Guid, nullptr));
  }
}

struct AtaAutomaticState {
  bool Foreign = false;
  bool Automatic = false;
};

AtaAutomaticState GetAtaAutomaticState(const DRIVE_ENTRY& Drive) {
  const auto Identify = IdentifyDrive(Drive);
  if (!Identify) {
    return {};
  }
  const auto Identity = ComputeAtaDriveIdentity(*Identify);
  const auto Record = ReadAutoRecord(true);
  if (!Identity || !Record) {
    return {};
  }
  const bool Automatic = Identify->Words[ATA_WORD_MASTER_REVISION] == MASTER_REVISION_AUTOMATIC;
  return {Automatic && !Record->Holds(*Identity), Automatic};
}

void ReportAtaEvent(const DRIVE_ENTRY& Drive, UINT8 Kind) {
  if (const auto Identify = IdentifyDrive(Drive)) {
    Ignore(ReportDrivePasswordEvent(Kind, GetAtaSerialText(*Identify).CStr()));
  }
}

Result<SecretBuffer> GeneratedPassword(const DRIVE_IDENTITY& Identity, bool Ata) {
  TRY(AddIdentityToAutoRecord(Identity, Ata));
  Secret<AUTO_LOCK_RECORD> Record{};
  static_cast<AUTO_LOCK_RECORD&>(Record) = TRY(ReadAutoRecord(Ata));
  return SecretBuffer::CopyOf(Record.Password);
}

EFI_STATUS EnableAtaAutomaticMode(DRIVE_ENTRY& Drive, Bytes Administrator) {
  auto* AtaPassThru = TRY(AtaPassThruOf(Drive));
  const auto Identity = TRY(ComputeAtaDriveIdentity(TRY(IdentifyDrive(Drive))));
  const auto Generated = TRY(GeneratedPassword(Identity, true));
  // The master password first: once the user password is set, the drive is only ever opened by
  // the generated password or by the administrator.
  TRY(AtaSetPassword(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 1, Administrator,
                     MASTER_REVISION_AUTOMATIC));
  TRY(AtaSetPassword(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 0, Generated, 0));
  ReportAtaEvent(Drive, DriveAutomaticEnabled);
  SetColdBootOnExit();
  return EFI_SUCCESS;
}

EFI_STATUS EnableOpalAutomaticMode(DRIVE_ENTRY& Drive, Bytes Administrator) {
  const auto Identity = TRY(ComputeNvmeDriveIdentity(Drive.Controller));
  const auto Generated = TRY(GeneratedPassword(Identity, false));
  if (EFI_ERROR(EnableOpalLocking(Drive, Administrator)) ||
      EFI_ERROR(OpalUtilSetUserPassword(Drive.Session(), Administrator, Generated))) {
    return EFI_DEVICE_ERROR;
  }
  Ignore(ReportOpalDriveEvent(DriveAutomaticEnabled, Drive));
  SetColdBootOnExit();
  return EFI_SUCCESS;
}

EFI_STATUS ChangeOpalOwnerCredential(DRIVE_ENTRY& Drive) {
  const auto Old = TRY(GetAdministratorCredentialForm(true, true));
  const auto New = TRY(GetAdministratorCredentialForm(true, false));
  const OPAL_SESSION Device = Drive.Session();
  {
    auto Sid = OpalStartSession(Device, TcgUid::AdminSp, TcgUid::Sid, Old);
    if (!Sid || EFI_ERROR(OpalSetPassword(*Sid, TcgUid::CPinSid, New))) {
      return EFI_DEVICE_ERROR;
    }
    Ignore(OpalEndSession(*Sid));
  }
  auto Admin = OpalStartSession(Device, TcgUid::LockingSp, TcgUid::Admin1, Old);
  if (!Admin || EFI_ERROR(OpalSetPassword(*Admin, TcgUid::CPinAdmin1, New))) {
    return EFI_DEVICE_ERROR;
  }
  Ignore(OpalEndSession(*Admin));
  return EFI_SUCCESS;
}

bool OpalCurrentlyAutomatic(const DRIVE_ENTRY& Drive) {
  const auto Identity = ComputeNvmeDriveIdentity(Drive.Controller);
  const auto Record = ReadAutoRecord(false);
  if (!Identity || !Record || !Record->Holds(*Identity)) {
    return false;
  }
  const auto Locking = OpalGetLockingInfo(Drive.Session());
  return !Locking || Locking->LockingEnabled != 0;
}

/// Another machine's automatic Opal drive: its current password reverts it, so that this machine
/// can take it over. Tries are shared by all drives of one pass.
bool RevertForeignOpalDrive(DRIVE_ENTRY& Drive, UINTN& Tries) {
  while (Tries > 0) {
    auto Typed = PromptDrivePassword(Drive.NameText(), StrEnterCurrent);
    const auto Derived =
        Typed ? DeriveCredential(Typed->Text()) : Result<SecretBuffer>(Typed.Status());
    if (Derived && !EFI_ERROR(RevertOpalDrive(Drive, *Derived))) {
      PlaySuccessTone();
      Ignore(ShowCorrectPasswordNotice());
      return true;
    }
    PlayFailureTone();
    Ignore(ShowIncorrectPasswordBox());
    Tries--;
  }
  const EFI_STRING_ID Line[] = {StrDriveExiting};
  Ignore(ShowDialogByStringIds(StrBlank, Line, StrOk));
  return false;
}

/// The ATA and the Opal form each have questions of their own. The browser also calls them with a
/// copy that it has thrown away, as when the user leaves setup without saving, whose index may
/// name a drive of the other kind: such a call changes no drive.
bool QuestionFitsDrive(UINT64 QuestionId, const DRIVE_ENTRY& Drive) {
  const bool AtaQuestion = QuestionId == QuestionAutomaticAta || QuestionId == QuestionTakeOverAta;
  return AtaQuestion == (Drive.IsAta != 0);
}

}  // namespace

void InitializeAutomaticMode() {
  DrivePasswordState& State = DriveLock();
  Ignore(RegisterProtocolNotifyCallback(QZ_SETUP_CALLBACKS_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                        Call<CreateAutoRecords>()));
  if (auto Registry = LocateCached<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>()) {
    Ignore((*Registry)->RegisterHandler(QuestionAutomaticAta, AutomaticCheckboxCallback));
    Ignore((*Registry)->RegisterHandler(QuestionTakeOverAta, TakeOverAutomaticCallback));
    Ignore((*Registry)->RegisterHandler(QuestionTakeOverOpal, TakeOverAutomaticCallback));
    Ignore((*Registry)->RegisterHandler(QuestionAutomaticOpal, AutomaticCheckboxCallback));
  }
  State.PasswordStore = Locate<QZ_PASSWORD_STORE_PROTOCOL>().ValueOr(nullptr);
  if (!EFI_ERROR(RegisterProtocolNotifyCallback(QZ_SETUP_LEAVE_PROTOCOL::Guid, TPL_CALLBACK,
                                                Call<SignalSetupExit>()))) {
    Ignore(RegisterProtocolNotifyCallback(QZ_SETUP_EXIT_SIGNAL_PROTOCOL::Guid, TPL_CALLBACK,
                                          Call<ApplyAutomaticModeChanges>()));
  }
}

bool UnlockAtaDriveAutomatically(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru,
                                 const ATA_IDENTIFY_DATA& Identify, DRIVE_ENTRY& Drive) {
  if (Drive.Controller == nullptr) {
    return false;
  }
  const auto Identity = ComputeAtaDriveIdentity(Identify);
  Secret<AUTO_LOCK_RECORD> Record{};
  if (auto Read = ReadAutoRecord(true); Read && Identity) {
    static_cast<AUTO_LOCK_RECORD&>(Record) = *Read;
    Wipe(AsBytes(*Read));
  } else {
    return false;
  }
  if (!Record.Holds(*Identity)) {
    return false;
  }
  PendingIdentities& Pending = DriveLock().Pending;
  Ignore(AddDriveIdentity(*Identity, Pending.Identity, Pending.Count));
  const Bytes Generated(Record.Password);
  if (Drive.State.Frozen == 0 &&
      EFI_ERROR(AtaSecurityDataOut(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 0, Generated,
                                   UnlockCommand))) {
    return false;
  }
  // Only a store that says so means there is no administrator any more; a store that fails to
  // answer leaves the drive as it is.
  const auto AdminSet = IsAdministratorPasswordSet();
  if (AdminSet && !*AdminSet && Drive.State.Frozen == 0) {
    if (!EFI_ERROR(AtaSecurityDataOut(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 0,
                                      Generated, DisableCommand))) {
      Ignore(AtaSetPassword(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 1, Generated,
                            MASTER_REVISION_USER));
      Ignore(RemoveIdentityFromAutoRecord(*Identity, true));
    }
    return true;
  }
  Ignore(AddAtaS3Record(Drive.Controller, Drive.Port, Drive.PortMultiplierPort, Generated, 0));
  return true;
}

EFI_STATUS AutomaticCheckboxCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Browser = GetBrowserState();
  if (!Browser) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Selected = GetSelectedDrive();
  if (!Selected || !QuestionFitsDrive(Args->QuestionId, *Selected->Drive)) {
    return EFI_SUCCESS;
  }
  DRIVE_ENTRY& Drive = *Selected->Drive;
  const UINT8 Ticked = Browser->Automatic != 0 ? 1 : 0;
  Drive.State.Enabled = Ticked;
  Drive.State.Automatic = Ticked;
  Ignore(SetBrowserState(Drive.State));
  return EFI_SUCCESS;
}

EFI_STATUS TakeOverAutomaticCallback(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr ||
      (Args->QuestionId != QuestionTakeOverAta && Args->QuestionId != QuestionTakeOverOpal)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Selected = TRY(GetSelectedDrive());
  DRIVE_ENTRY& Drive = *Selected.Drive;
  if (!QuestionFitsDrive(Args->QuestionId, Drive)) {
    return EFI_SUCCESS;
  }
  Drive.State.Enabled = 1;
  Drive.State.Automatic = 1;
  Drive.State.AdminUnlocked = 0;
  Drive.State.TakeOver = 1;
  return SetBrowserState(Drive.State);
}

EFI_STATUS EnableAutomaticMode(DRIVE_ENTRY& Drive) {
  const auto Administrator = GetAdministratorCredentialForm(true, false);
  if (!Administrator) {
    return Administrator.Status() == EFI_NOT_FOUND ? EFI_INVALID_PARAMETER : Administrator.Status();
  }
  // The ATA master password is the form's first 32 bytes, zero-padded when it is shorter.
  auto Password = TRY(SecretBuffer::Allocate(DRIVE_PASSWORD_SIZE));
  CopyMemBounded(MutableBytes(Password.data(), Password.size()),
                 Bytes(*Administrator).first(std::min(Administrator->size(), DRIVE_PASSWORD_SIZE)));
  if (Drive.IsAta) {
    return EnableAtaAutomaticMode(Drive, Password);
  }
  return EnableOpalAutomaticMode(Drive, *Administrator);
}

EFI_STATUS DisableAutomaticMode(DRIVE_ENTRY& Drive, bool TakeOverFirst) {
  if (!Drive.IsAta) {
    const auto Administrator = TRY(GetAdministratorCredentialForm(true, true));
    if (EFI_ERROR(RevertOpalDrive(Drive, Administrator))) {
      return EFI_ACCESS_DENIED;
    }
    const auto Identity = TRY(ComputeNvmeDriveIdentity(Drive.Controller));
    TRY(RemoveIdentityFromAutoRecord(Identity, false));
    Ignore(ReportOpalDriveEvent(DrivePasswordRemoved, Drive));
    return EFI_SUCCESS;
  }
  if (TakeOverFirst) {
    TRY(EnableAutomaticMode(Drive));
  }
  auto* AtaPassThru = TRY(AtaPassThruOf(Drive));
  TRY(IdentifyDrive(Drive));
  Secret<AUTO_LOCK_RECORD> Record{};
  static_cast<AUTO_LOCK_RECORD&>(Record) = TRY(ReadAutoRecord(true));
  const Bytes Generated(Record.Password);
  TRY(AtaSecurityDataOut(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 0, Generated,
                         DisableCommand));
  // The drive leaves automatic mode with the generated password as an ordinary master password.
  TRY(AtaSetPassword(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 1, Generated,
                     MASTER_REVISION_USER));
  const auto Identity = TRY(ComputeAtaDriveIdentity(TRY(IdentifyDrive(Drive))));
  TRY(RemoveIdentityFromAutoRecord(Identity, true));
  ReportAtaEvent(Drive, DrivePasswordRemoved);
  return EFI_SUCCESS;
}

void ApplyAutomaticModeChanges() {
  const auto AdminSet = IsAdministratorPasswordSet();
  if (!AdminSet) {
    // Without an answer from the store nothing is known about the administrator: no drive may
    // leave automatic mode for it.
    return;
  }
  BOOLEAN AdminChanged = false;
  if (*AdminSet && DriveLock().PasswordStore != nullptr) {
    Ignore(DriveLock().PasswordStore->AdminChanged(&AdminChanged));
  }
  UINTN Tries = 2;
  for (const PoolPtr<DRIVE_ENTRY>& Entry : DriveLock().Drives) {
    DRIVE_ENTRY& Drive = *Entry;
    const DRIVE_SECURITY_STATE& Choice = Drive.State;
    const bool ForeignOpal = !Drive.IsAta && (Choice.AdminUnlocked != 0 || Choice.TakeOver != 0);
    if (Choice.AdminUnlocked != 0 && !(!Drive.IsAta && Choice.TakeOver != 0)) {
      continue;
    }
    if ((Choice.Automatic != 0) != (Choice.Enabled != 0)) {
      continue;
    }
    const bool Wanted = *AdminSet && Choice.Automatic != 0;
    bool Convert = false;
    bool Current = false;
    if (Drive.IsAta) {
      const AtaAutomaticState Now = GetAtaAutomaticState(Drive);
      Convert = Now.Foreign;
      Current = Now.Automatic;
    } else if (!ForeignOpal) {
      Current = OpalCurrentlyAutomatic(Drive);
    } else {
      if (!RevertForeignOpalDrive(Drive, Tries)) {
        continue;
      }
      Convert = true;
    }
    if (!Wanted && Current) {
      Ignore(DisableAutomaticMode(Drive, Convert));
    } else if (Wanted && (!Current || Convert || (AdminChanged && Drive.IsAta))) {
      Ignore(EnableAutomaticMode(Drive));
    } else if (Wanted && Current && AdminChanged) {
      Ignore(ChangeOpalOwnerCredential(Drive));
    }
  }
}
