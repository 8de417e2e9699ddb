// The setup actions of an ATA drive: set or change the user and master passwords, and remove the
// password. They act on the drive at once, without waiting for setup to be saved. Also the new
// password prompt with its confirmation, which the Opal actions share.
#include "common/screen_lists.h"
#include "common/strings.h"
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/dialogs.h"

namespace {

constexpr UINT8 UnlockCommand = 0xF2;
constexpr UINT8 DisableCommand = 0xF6;

struct NewPasswordPrompt {
  EFI_QUESTION_ID Question;
  EFI_STRING_ID Title;
  std::array<EFI_STRING_ID, 7> Lines;
  bool Confirm;
};

constexpr NewPasswordPrompt Prompts[] = {
    {QuestionChangeUser,
     StrSetUserTitle,
     {StrCaution, StrLosing, StrBlank, StrImmediate, StrBlank, StrBlank, StrEnterUserPasswordDot},
     true},
    {QuestionEnableAta,
     StrSetUserTitle,
     {StrCaution, StrLosing, StrBlank, StrImmediate, StrBlank, StrBlank, StrEnterUserPasswordDot},
     true},
    {QuestionChangeMaster,
     StrSetMasterTitle,
     {StrCaution, StrLosing, StrBlank, StrImmediate, StrBlank, StrBlank, StrEnterMasterPassword},
     true},
    {QuestionSetMaster,
     StrSetMasterTitle,
     {StrCaution, StrLosing, StrBlank, StrImmediate, StrBlank, StrBlank, StrEnterMasterPassword},
     true},
    {QuestionDisableAta,
     StrDisableTitle,
     {StrImmediate, StrBlank, StrBlank, StrBlank, StrBlank, StrBlank, StrEnterUserPassword},
     false},
    {QuestionEnableOpal,
     StrSetAdminTitle,
     {StrCaution, StrLosing, StrSidConflict, StrBlank, StrBlank, StrImmediate, StrBlank},
     true},
    {QuestionChangeOpalUser,
     StrSetUserTitle,
     {StrCaution, StrLosing, StrBlank, StrImmediate, StrBlank, StrBlank, StrEnterNewUser},
     true},
};

Result<SecretString> AskText(const String& Title, std::span<const EFI_STRING_ID> Ids) {
  StringList Lines;
  for (const EFI_STRING_ID Id : Ids) {
    TRY(Lines.Add(GetModuleString(Id)));
  }
  return ShowInputBox(Title.CStr(), Lines, /*Masked=*/true, DRIVE_PASSWORD_SIZE);
}

EFI_STATUS ShowTitledMessage(EFI_STRING_ID Title, EFI_STRING_ID Line) {
  const EFI_STRING_ID Lines[] = {Line};
  return ShowDialogByStringIds(Title, Lines, StrOk);
}

/// The typed text as the ATA password: each character's low byte, zero-padded to 32 bytes.
Result<SecretBuffer> AsciiPassword(StringView Typed) {
  auto Ascii = TRY(SecretBuffer::Allocate(DRIVE_PASSWORD_SIZE));
  for (UINTN Index = 0; Index < std::min(Typed.size(), DRIVE_PASSWORD_SIZE); Index++) {
    Ascii[Index] = static_cast<UINT8>(Typed[Index]);
  }
  return Ascii;
}

void ReportAtaEvent(const DRIVE_ENTRY& Drive, UINT8 Kind) {
  if (const auto Identify = IdentifyDrive(Drive)) {
    const auto Serial = GetAtaSerialText(*Identify);
    Ignore(ReportDrivePasswordEvent(Kind, Serial.CStr()));
  }
}

EFI_STATUS SetAtaPassword(bool Master) {
  const auto Selected = TRY(GetSelectedDrive());
  DRIVE_ENTRY& Drive = *Selected.Drive;
  auto Typed = TRY(PromptNewPassword(Master ? QuestionChangeMaster : QuestionChangeUser));
  if (Typed.IsEmpty()) {
    return SetBrowserState(Selected.State);
  }
  auto* AtaPassThru = TRY(AtaPassThruOf(Drive));
  const auto Password = TRY(AsciiPassword(Typed.Text()));
  const EFI_STATUS Status = AtaSetPassword(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort,
                                           Master ? 1 : 0, Password, MASTER_REVISION_USER);
  if (EFI_ERROR(Status)) {
    // The drive kept its old password, and the form keeps showing the old state.
    Ignore(ShowTitledMessage(Master ? StrSetMasterTitle : StrSetUserTitle, StrNotAccepted));
    Ignore(SetBrowserState(Selected.State));
    return Status;
  }
  DRIVE_SECURITY_STATE State = Selected.State;
  State.Supported = 1;
  State.SupportedCopy = 1;
  if (Master) {
    State.UnlockKind = 1;
  } else {
    ClearFastBootInBrowser();
    State.Enabled = 1;
    State.UserPasswordSet = 1;
  }
  Drive.State = State;
  SetColdBootOnExit();
  Ignore(SetBrowserState(State));
  ReportAtaEvent(Drive, DrivePasswordSet);
  return EFI_SUCCESS;
}

}  // namespace

Result<SecretString> PromptNewPassword(EFI_QUESTION_ID QuestionId) {
  const auto* Prompt = std::ranges::find(Prompts, QuestionId, &NewPasswordPrompt::Question);
  if (Prompt == std::end(Prompts) || !DriveLock().PopupsPresent) {
    return SecretString();
  }
  const String Title = GetModuleString(Prompt->Title).ValueOr(String());
  auto First = TRY(AskText(Title, Prompt->Lines));
  if (!Prompt->Confirm) {
    return First;
  }
  constexpr EFI_STRING_ID ConfirmLines[] = {StrImmediate, StrBlank, StrBlank, StrConfirm};
  auto Second = TRY(AskText(Title, ConfirmLines));
  if (First.IsEmpty() || Second.IsEmpty()) {
    Ignore(ShowTitledMessage(Prompt->Title, StrEmpty));
    return EFI_INVALID_PARAMETER;
  }
  if (First.Text() != Second.Text()) {
    PlayFailureTone();
    Ignore(ShowTitledMessage(Prompt->Title, StrNotSame));
    return EFI_INVALID_PARAMETER;
  }
  PlaySuccessTone();
  return First;
}

EFI_STATUS SetMasterPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS*) { return SetAtaPassword(true); }

EFI_STATUS SetUserPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS*) { return SetAtaPassword(false); }

EFI_STATUS DisableAtaPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS*) {
  const auto Selected = TRY(GetSelectedDrive());
  DRIVE_ENTRY& Drive = *Selected.Drive;
  auto Typed = TRY(PromptNewPassword(QuestionDisableAta));
  if (Typed.IsEmpty()) {
    return SetBrowserState(Selected.State);
  }
  auto* AtaPassThru = TRY(AtaPassThruOf(Drive));
  const auto Password = TRY(AsciiPassword(Typed.Text()));
  UINT8 Identifier = 0;
  if (EFI_ERROR(AtaSecurityDataOut(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 0, Password,
                                   UnlockCommand))) {
    Identifier = 1;
    if (EFI_ERROR(AtaSecurityDataOut(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort, 1,
                                     Password, UnlockCommand))) {
      const EFI_STATUS Shown = ShowIncorrectPasswordBox();
      Ignore(SetBrowserState(Selected.State));
      return EFI_ERROR(Shown) ? Shown : EFI_SECURITY_VIOLATION;
    }
  }
  const EFI_STATUS Disabled = AtaSecurityDataOut(*AtaPassThru, Drive.Port, Drive.PortMultiplierPort,
                                                 Identifier, Password, DisableCommand);
  if (EFI_ERROR(Disabled)) {
    Ignore(SetBrowserState(Selected.State));
    return Disabled;
  }
  ReportAtaEvent(Drive, DrivePasswordRemoved);
  DRIVE_SECURITY_STATE State = Selected.State;
  if (const auto Identify = IdentifyDrive(Drive)) {
    State = DecodeAtaSecurityState(*Identify);
    // The form's later actions find the drive by its index, which the decode cleared.
    State.DriveIndex = Selected.State.DriveIndex;
    Drive.State = State;
  }
  return SetBrowserState(State);
}
