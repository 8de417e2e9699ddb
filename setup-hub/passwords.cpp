// Setup's administrator and power-on passwords. The platform's credential store keeps them and
// judges new ones against the policy; the hub asks for them and limits wrong old passwords.
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "drive-password/lib/dialogs.h"
#include "framework/pcd.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "include/credentials.h"
#include "include/variables.h"
#include "setup-hub/lib/audio_alert.h"
#include "setup-hub/setup_hub.h"
#include "strings/setup_hub.h"

namespace {

constexpr VariableName SmcInProgress{u"SmcInProgress", QZ_SETUP_VARIABLE_GUID};
constexpr UINT16 MaxPasswordLength = CREDENTIAL_MAX_LENGTH;
/// Dialog failures in a row, other than a cancel, that end a change.
constexpr UINTN DialogRetries = 3;

struct PasswordServices {
  QZ_PASSWORD_STORE_PROTOCOL* Store;
  QZ_POPUP_DIALOG_PROTOCOL* Popup;
};

Result<PasswordServices> GetPasswordServices() {
  return PasswordServices{TRY(LocateCached<QZ_PASSWORD_STORE_PROTOCOL>()),
                          TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>())};
}

struct CredentialState {
  EFI_STATUS Status;
  UINT64 Credential;
  bool Set;
};

CredentialState ReadCredential(QZ_PASSWORD_STORE_PROTOCOL& Store, const CHAR16* Name) {
  CREDENTIAL_RECORD Record{};
  UINTN Size = sizeof(Record);
  UINTN Type = 0;
  const EFI_STATUS Status = Store.GetRecord(Name, u"", &Size, &Record, &Type);
  return {Status, Record.Credential, Status == EFI_SUCCESS && Type == CREDENTIAL_TYPE_SET};
}

/// The services, while the store takes password changes; EFI_WRITE_PROTECTED when it does not.
Result<PasswordServices> GetOpenPasswordServices() {
  const PasswordServices Services = TRY(GetPasswordServices());
  if (const EFI_STATUS Open = Services.Store->CanChange();
      Open != EFI_SUCCESS && Open != EFI_ALREADY_STARTED) {
    return EFI_WRITE_PROTECTED;
  }
  return Services;
}

bool IsEnhancedAuthUserPresent(QZ_PASSWORD_STORE_PROTOCOL& Store) {
  return ReadCredential(Store, ENHANCED_AUTH_USER_NAME).Set;
}

void NotifyChange(const CHAR16* Name, bool Set) {
  if (auto Notify = LocateCached<QZ_PASSWORD_CHANGE_NOTIFY_PROTOCOL>()) {
    (*Notify)->Changed(Name, Set);
  }
}

EFI_STATUS ShowMessage(EFI_STRING_ID Title, EFI_STRING_ID Line) {
  const EFI_STRING_ID Lines[] = {Line};
  return ShowDialogByStringIds(Title, Lines, SetupHubStr::Ok);
}

/// One masked input box. The text is empty when nothing was typed.
Result<SecretString> AskPassword(QZ_POPUP_DIALOG_PROTOCOL& Popup, EFI_STRING_ID Title,
                                 const CHAR16* Prompt) {
  const String TitleText = TRY(GetModuleString(Title));
  const CHAR16* Lines[] = {Prompt};
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status =
      Popup.InputBox(TitleText.CStr(), 1, Lines, true, MaxPasswordLength, &Length, &Typed);
  SecretString Text = SecretString::Adopt(Typed);
  TRY(Status);
  return Text;
}

Result<SecretString> AskPassword(QZ_POPUP_DIALOG_PROTOCOL& Popup, EFI_STRING_ID Title,
                                 EFI_STRING_ID Prompt) {
  return AskPassword(Popup, Title, TRY(GetModuleString(Prompt)).CStr());
}

UINTN ByteLength(const SecretString& Text) { return Text.Text().size() * sizeof(CHAR16); }

bool VerifyTyped(QZ_PASSWORD_STORE_PROTOCOL& Store, const CHAR16* Name, const SecretString& Typed) {
  const CredentialState State = ReadCredential(Store, Name);
  return State.Set && Store.Verify(State.Credential, true, 0, Typed.CStr(), ByteLength(Typed));
}

/// The wrong-attempt count ran out: this and every later change ends here.
EFI_STATUS EndAttempts() {
  if (auto Enhanced = LocateCached<QZ_ENHANCED_AUTH_PROTOCOL>()) {
    (*Enhanced)->AttemptsExhausted();
  }
  return EFI_ACCESS_DENIED;
}

/// Asks for the old password until one is right or the attempts run out.
Result<SecretString> AskOldPassword(PasswordServices Services, const CHAR16* Name,
                                    EFI_STRING_ID Title) {
  SetupHubState& State = Hub();
  UINTN DialogFailures = 0;
  bool Retry = false;
  while (State.PasswordAttemptsAllowed) {
    const String Prompt =
        Retry ? TRY(Format(u"%s\n%s", TRY(GetModuleString(SetupHubStr::InvalidPassword)).CStr(),
                           TRY(GetModuleString(SetupHubStr::TypeOldPassword)).CStr()))
              : TRY(GetModuleString(SetupHubStr::TypeOldPassword));
    auto Typed = AskPassword(*Services.Popup, Title, Prompt.CStr());
    if (!Typed) {
      if (Typed.Status() == EFI_ABORTED || ++DialogFailures >= DialogRetries) {
        return Typed.Status();
      }
      continue;
    }
    DialogFailures = 0;
    bool Right = VerifyTyped(*Services.Store, Name, *Typed);
    if (!Right && StringView(Name) == POWER_ON_PASSWORD_NAME) {
      const BOOLEAN* AdminStandsIn = GetPcd(PcdAdminForPowerOn);
      Right = AdminStandsIn != nullptr && *AdminStandsIn != 0 &&
              VerifyTyped(*Services.Store, ADMIN_PASSWORD_NAME, *Typed);
    }
    if (Right) {
      State.PasswordAttemptsLeft = PasswordAttempts;
      return Typed;
    }
    if (--State.PasswordAttemptsLeft == 0) {
      State.PasswordAttemptsAllowed = false;
    }
    Retry = true;
  }
  return EndAttempts();
}

EFI_STATUS AskNewPasswordTwice(QZ_POPUP_DIALOG_PROTOCOL& Popup, EFI_STRING_ID Title,
                               EFI_STRING_ID Prompt, SecretString& First, SecretString& Second) {
  First = TRY(AskPassword(Popup, Title, Prompt));
  Second = TRY(AskPassword(Popup, Title, SetupHubStr::ConfirmPassword));
  return EFI_SUCCESS;
}

void PasswordChanged(const CHAR16* Name, bool Set) {
  Hub().PasswordPolicyPending = true;
  NotifyChange(Name, Set);
}

}  // namespace

EFI_STATUS ShowPasswordPolicyMessage() {
  auto* Popup = TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>());
  const Buffer Options = TRY(GetVariableWithMinimumSize(SecurityOptionsVariable, 16));
  StringList Lines;
  TRY(Lines.AddByIds({SetupHubStr::PolicyError, SetupHubStr::PolicyCriteria}));
  TRY(Lines.Add(Format(u"%s : %d characters",
                       TRY(GetModuleString(SetupHubStr::PolicyMinimumLength)).CStr(),
                       *ReadAt<UINT16>(Options))));
  constexpr std::pair<UINTN, EFI_STRING_ID> Rules[] = {
      {2, SetupHubStr::PolicySymbol},
      {3, SetupHubStr::PolicyNumber},
      {4, SetupHubStr::PolicyUpper},
      {5, SetupHubStr::PolicyLower},
  };
  for (const auto& [Byte, Line] : Rules) {
    if (Options[Byte] != 0) {
      TRY(Lines.AddByIds({Line}));
    }
  }
  if (Options[6] == 0) {
    TRY(Lines.AddByIds({SetupHubStr::PolicyNoSpaces}));
  }
  StringList Captions;
  TRY(Captions.AddByIds({SetupHubStr::Ok}));
  const String Title = TRY(GetModuleString(SetupHubStr::PasswordPolicies));
  return Popup->MessageBox(Title.CStr(), Lines.Count(), Lines.Array(), 1, Captions.Array(), 0,
                           nullptr);
}

EFI_STATUS CreatePassword(const CHAR16* Name) {
  const PasswordServices Services = TRY(GetOpenPasswordServices());
  const bool Admin = StringView(Name) == ADMIN_PASSWORD_NAME;
  const EFI_STRING_ID Title =
      Admin ? SetupHubStr::AdminPasswordTitle : SetupHubStr::PowerOnPasswordTitle;
  const EFI_STRING_ID Prompt =
      Admin ? SetupHubStr::EnterAdminPassword : SetupHubStr::EnterPowerOnPassword;
  const CredentialState Existing = ReadCredential(*Services.Store, Name);
  if (Existing.Status != EFI_NOT_FOUND || Existing.Set) {
    return EFI_ALREADY_STARTED;
  }
  if (IsEnhancedAuthUserPresent(*Services.Store)) {
    TRY(TRY(LocateCached<QZ_ENHANCED_AUTH_PROTOCOL>())->Authenticate(true));
  }
  SecretString First;
  SecretString Second;
  TRY(AskNewPasswordTwice(*Services.Popup, Title, Prompt, First, Second));
  if (First.IsEmpty() || Second.IsEmpty()) {
    return ShowMessage(Title, SetupHubStr::PasswordsEmpty);
  }
  if (First.Text() != Second.Text()) {
    return ShowMessage(Title, SetupHubStr::PasswordsDiffer);
  }
  UINT32 Result = 0xFFFFFFFF;
  const EFI_STATUS Status = Services.Store->Create(Name, First.CStr(), &Result);
  if (Status == EFI_SECURITY_VIOLATION) {
    Ignore(ShowPasswordPolicyMessage());
  } else if (Status == EFI_SUCCESS) {
    PasswordChanged(Name, true);
  }
  return Status;
}

EFI_STATUS ChangePassword(const CHAR16* Name) {
  const PasswordServices Services = TRY(GetOpenPasswordServices());
  const bool Admin = StringView(Name) == ADMIN_PASSWORD_NAME;
  const EFI_STRING_ID Title =
      Admin ? SetupHubStr::ChangeAdminPassword : SetupHubStr::ChangePowerOnPassword;
  if (!Hub().PasswordAttemptsAllowed) {
    return EndAttempts();
  }
  SecretString Old;
  const bool Enhanced = Admin && IsEnhancedAuthUserPresent(*Services.Store);
  if (Enhanced) {
    auto* Service = TRY(LocateCached<QZ_ENHANCED_AUTH_PROTOCOL>());
    if (!ReadCredential(*Services.Store, ADMIN_PASSWORD_NAME).Set) {
      return EFI_NOT_FOUND;
    }
    TRY(Service->Authenticate(true));
  } else {
    Old = TRY(AskOldPassword(Services, Name, Title));
  }
  SecretString First;
  SecretString Second;
  TRY(AskNewPasswordTwice(*Services.Popup, Title, SetupHubStr::TypeNewPassword, First, Second));
  const CredentialState Current = ReadCredential(*Services.Store, Name);
  if (First.IsEmpty() && Second.IsEmpty()) {
    if (!Services.Store->Remove(Current.Credential)) {
      return EFI_NOT_FOUND;
    }
    PasswordChanged(Name, false);
    return EFI_SUCCESS;
  }
  if (First.IsEmpty() || Second.IsEmpty() || First.Text() != Second.Text()) {
    return ShowMessage(Title, SetupHubStr::PasswordsDiffer);
  }
  const EFI_STATUS Status = Services.Store->Change(
      Current.Credential, true, Enhanced ? First.CStr() : Old.CStr(), First.CStr());
  if (Status == EFI_SECURITY_VIOLATION) {
    Ignore(ShowPasswordPolicyMessage());
  } else if (Status == EFI_ACCESS_DENIED) {
    Ignore(ShowMessage(Title, SetupHubStr::InvalidPassword));
  } else if (Status == EFI_SUCCESS) {
    // Only a change that the store made is announced.
    PasswordChanged(Name, true);
  }
  return Status;
}

bool VerifyAdministratorCredential(SecretString& Typed) {
  const auto Smc = GetVariableWithMinimumSize(SmcInProgress, 1);
  if (Smc && (*Smc)[0] != 0) {
    return true;
  }
  const auto Services = GetPasswordServices();
  if (!Services) {
    Ignore(ShowMessage(SetupHubStr::AdminCredentials, SetupHubStr::InvalidCredentials));
    return false;
  }
  if (IsEnhancedAuthUserPresent(*Services->Store)) {
    const auto Enhanced = LocateCached<QZ_ENHANCED_AUTH_PROTOCOL>();
    const EFI_STATUS Status = Enhanced ? (*Enhanced)->Authenticate(true) : Enhanced.Status();
    if (Status == EFI_SUCCESS) {
      return true;
    }
    if (Status != EFI_ABORTED) {
      Ignore(ShowMessage(SetupHubStr::AdminCredentials, SetupHubStr::InvalidCredentials));
    }
    return false;
  }
  // Only a store that says so means there is no administrator password.
  const CredentialState Admin = ReadCredential(*Services->Store, ADMIN_PASSWORD_NAME);
  if (Admin.Status == EFI_NOT_FOUND) {
    return true;
  }
  if (Admin.Status == EFI_SUCCESS && !Admin.Set) {
    return true;
  }
  if (Admin.Status != EFI_SUCCESS) {
    Ignore(ShowMessage(SetupHubStr::AdminCredentials, SetupHubStr::InvalidCredentials));
    return false;
  }
  auto Answer = AskPassword(*Services->Popup, SetupHubStr::AdminPasswordTitle,
                            SetupHubStr::EnterAdminPassword);
  if (!Answer) {
    if (Answer.Status() != EFI_ABORTED) {
      Ignore(ShowMessage(SetupHubStr::AdminCredentials, SetupHubStr::InvalidCredentials));
    }
    return false;
  }
  Typed = *std::move(Answer);
  if (Services->Store->Verify(Admin.Credential, true, 0, Typed.CStr(), ByteLength(Typed))) {
    PlayAudioAlert(&QZ_AUDIO_ALERT_PROTOCOL::PlaySuccess);
    return true;
  }
  PlayAudioAlert(&QZ_AUDIO_ALERT_PROTOCOL::PlayFailure);
  Ignore(ShowMessage(SetupHubStr::AdminCredentials, SetupHubStr::InvalidCredentials));
  return false;
}

EFI_STATUS ApplyPasswordPolicy(bool Commit) {
  const bool WasManufacturing = IsManufacturingMode();
  auto* Store = TRY(LocateCached<QZ_PASSWORD_STORE_PROTOCOL>());
  const EFI_STATUS Status = Store->Commit(Commit);
  if (WasManufacturing && !IsManufacturingMode()) {
    if (auto Options = GetVariableWithMinimumSize(SecurityOptionsVariable, 16)) {
      Ignore(SetBrowserData(SecurityOptionsVariable, *Options));
    }
  }
  return Status;
}
