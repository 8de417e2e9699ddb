#include "secure-erase/app/erase_screens.h"

#include "common/screen_lists.h"
#include "drive-password/lib/dialogs.h"
#include "framework/print.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/popups.h"
#include "strings/secure_erase_app.h"

namespace {

namespace Str = SecureEraseAppStr;

struct KindTexts {
  EFI_STRING_ID Started;
  EFI_STRING_ID Succeeded;
  EFI_STRING_ID Failed;
};

KindTexts TextsOf(UINT32 Kind) {
  switch (Kind) {
    case EraseFormatNoSecureErase:
      return {Str::StartedFormat, Str::SucceededFormat, Str::FailedFormat};
    case EraseFormatUserData:
      return {Str::StartedFormatUserData, Str::SucceededFormatUserData, Str::FailedFormatUserData};
    case EraseFormatCrypto:
      return {Str::StartedFormatCrypto, Str::SucceededFormatCrypto, Str::FailedFormatCrypto};
    case EraseSecurity:
      return {Str::StartedSecurityErase, Str::SucceededSecurityErase, Str::FailedSecurityErase};
    case EraseEnhancedSecurity:
      return {Str::StartedEnhancedErase, Str::SucceededEnhancedErase, Str::FailedEnhancedErase};
    default:
      return {Str::StartedSanitize, Str::SucceededSanitize, Str::FailedSanitize};
  }
}

/// What lives for the whole run of the application: the dots of the phase line and the clock of
/// the time screen.
struct ScreenCounters {
  UINTN Dots = 0;
  UINT64 Minutes = 0;
  UINT64 Seconds = 0;
};

Result<String> Own(EFI_STRING_ID Id) { return GetModuleString(Id); }

/// A dialog of the pop-up service whose texts are own strings; gives the chosen button's index.
Result<UINT64> ShowOwnPopup(std::initializer_list<EFI_STRING_ID> Lines,
                            std::initializer_list<EFI_STRING_ID> Buttons, UINT16 DefaultButton,
                            EFI_STRING_ID Title = Str::Title) {
  StringList Texts;
  TRY(Texts.AddByIds(Lines));
  StringList Captions;
  TRY(Captions.AddByIds(Buttons));
  const String Shown = TRY(Own(Title));
  return ShowPopupBox(Shown.CStr(), Texts, Captions, DefaultButton);
}

EFI_STATUS ChoseContinue(const Result<UINT64>& Choice) {
  return Choice && *Choice == 0 ? EFI_SUCCESS : EFI_ABORTED;
}

EFI_STATUS DrawProgress(const ERASE_PROGRESS& Progress, EFI_STRING_ID Started) {
  ScreenLines Lines;
  TRY(Lines.AddByIds({Started, Str::InterruptWarning, Str::WaitForCompletion, Str::Empty}));
  TRY(Lines.Add(PhaseText(Progress.Phase)));
  const String Title = TRY(Own(Str::Title));
  return ShowLines(Title.CStr(), Lines, ProgressPercent(Progress));
}

EFI_STATUS DrawTime(ERASE_TIME_SCREEN& Screen) {
  ScreenCounters& Clock = ImageState<ScreenCounters>();
  if (Screen.Status == EFI_NOT_STARTED) {
    Clock.Minutes = Clock.Seconds = 0;
    Screen.Status = EFI_SUCCESS;
  }
  constexpr UINT64 SecondsPerMinute = 60;
  if (++Clock.Seconds == SecondsPerMinute) {
    Clock.Seconds = 0;
    Clock.Minutes++;
  }
  if (Screen.Status != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  ScreenLines Lines;
  TRY(Lines.AddByIds(
      {TextsOf(Screen.Kind).Started, Str::InterruptWarning, Str::WaitForCompletion, Str::Empty}));
  TRY(Lines.Add(Format(u"%s %d %s", TRY(Own(Str::EstimatedTime)), Screen.EstimatedMinutes,
                       TRY(Own(Str::Minutes)))));
  TRY(Lines.Add(Format(u"%s %d:%d", TRY(Own(Str::ElapsedTime)), Clock.Minutes, Clock.Seconds)));
  const String Title = TRY(Own(Str::Title));
  return ShowLines(Title.CStr(), Lines);
}

}  // namespace

EFI_STATUS ShowFirstWarning(UINT32) {
  constexpr UINT16 DefaultAbort = 1;
  constexpr EFI_STRING_ID Lines[] = {Str::WarningLine1, Str::WarningLine2, Str::WarningLine3,
                                     Str::WarningLine4};
  constexpr EFI_STRING_ID Buttons[] = {Str::Continue, Str::Abort};
  return ChoseContinue(ShowChoicePopupByStringIds(Str::Title, Lines, Buttons, DefaultAbort));
}

EFI_STATUS ShowSecondWarning(UINT32) {
  return ChoseContinue(ShowOwnPopup({Str::InterruptWarning, Str::WaitForCompletion},
                                    {Str::Continue, Str::Abort}, 1));
}

Result<SecretString> PromptErasePassword() {
  StringList Lines;
  TRY(Lines.AddByIds({Str::EnterUserPassword}));
  const String Title = TRY(Own(Str::Title));
  return ShowInputBox(Title.CStr(), Lines, /*Masked=*/true, ErasePasswordCharacters);
}

Result<SecretString> PromptNewErasePassword() {
  const String Title = TRY(Own(Str::Title));
  StringList Lines;
  TRY(Lines.AddByIds({Str::NewPassword, Str::PasswordNeededOnPowerLoss}));
  auto First = TRY(ShowInputBox(Title.CStr(), Lines, true, ErasePasswordCharacters));
  TRY(Lines.AddByIds({Str::ConfirmPassword}));
  auto Second = TRY(ShowInputBox(Title.CStr(), Lines, true, ErasePasswordCharacters));
  if (First.IsEmpty() || Second.IsEmpty() || First.Text() != Second.Text()) {
    const EFI_STRING_ID Problem =
        First.IsEmpty() || Second.IsEmpty() ? Str::PasswordEmpty : Str::PasswordsDiffer;
    Ignore(ShowOwnPopup({Problem}, {Str::Ok}, 0));
    return EFI_SECURITY_VIOLATION;
  }
  return First;
}

void ShowResultMessage(EFI_STATUS Result, ERASE_MESSAGE Message) {
  if (Message != EraseMessageIncorrectPassword && EFI_ERROR(Result)) {
    Message = Result == EFI_DEVICE_ERROR ? EraseMessageDeviceError : EraseMessageGeneric;
  }
  if (Message != EraseMessageNone && Result != EFI_ABORTED) {
    ShowFailureMessage(Message);
  }
}

void ShowFailureMessage(ERASE_MESSAGE Message) {
  EFI_STRING_ID Text = Str::OperationFailedGeneric;
  switch (Message) {
    case EraseMessageDeviceError:
      Text = Str::DeviceErrorText;
      break;
    case EraseMessageDriveLocked:
      Text = Str::DriveLockedText;
      break;
    case EraseMessageIncorrectPassword:
      Text = Str::IncorrectPasswordText;
      break;
    default:
      break;
  }
  const EFI_STRING_ID Title =
      Message == EraseMessageDriveLocked ? Str::DriveLockedTitle : Str::OperationFailedTitle;
  Ignore(ShowOwnPopup({Text, Str::Empty}, {Str::Continue}, 0, Title));
}

EFI_STATUS ShowVerificationFailed(UINT32 Kind) {
  const auto Shown = ShowOwnPopup({TextsOf(Kind).Failed, Str::Empty, Str::VerificationFailedText},
                                  {Str::Continue}, 0);
  return Shown || Shown.Status() != EFI_NOT_FOUND ? EFI_SUCCESS : EFI_ABORTED;
}

void ShowEraseFailed(UINT32 Kind) {
  const EFI_STRING_ID Line[] = {TextsOf(Kind).Failed};
  Ignore(ShowDialogByStringIds(Str::Title, Line, Str::Continue));
}

void ShowTimeScreenFinished(UINT32 Kind) {
  ScreenLines Lines;
  if (EFI_ERROR(Lines.AddByIds({TextsOf(Kind).Started, Str::InterruptWarning,
                                Str::WaitForCompletion, Str::Empty, Str::Empty}))) {
    return;
  }
  const String Title = GetModuleString(Str::Title).ValueOr(String());
  Ignore(ShowLines(Title.CStr(), Lines));
}

Result<String> PhaseText(UINT32 Phase) {
  constexpr EFI_STRING_ID Phases[] = {Str::PhasePreparing, Str::PhaseCryptoCheck,
                                      Str::PhaseInProgress, Str::PhaseVerifying};
  constexpr const CHAR16* Dots[] = {u"%s    ", u"%s.   ", u"%s..  ", u"%s... ", u"%s...."};
  UINTN& Counter = ImageState<ScreenCounters>().Dots;
  const CHAR16* Pattern = Dots[Counter];
  Counter = (Counter + 1) % std::size(Dots);
  return Format(Pattern, TRY(Own(Phases[Phase < std::size(Phases) ? Phase : 0])));
}

EFI_STATUS RedrawnScreen::Start() {
  Draw();
  mTimer = TRY(Event::Every(Seconds(1), mTpl, Call<&RedrawnScreen::Draw>(*this)));
  return EFI_SUCCESS;
}

void RedrawnScreen::Stop() { mTimer = {}; }

void RedrawnScreen::Draw() {
  switch (mWhat) {
    case Kind::Sampling:
      Ignore(DrawProgress(*static_cast<ERASE_PROGRESS*>(mRecord),
                          TextsOf(static_cast<ERASE_PROGRESS*>(mRecord)->Kind).Started));
      break;
    case Kind::Sanitize:
      Ignore(DrawProgress(*static_cast<ERASE_PROGRESS*>(mRecord), Str::StartedSanitize));
      break;
    case Kind::Time:
      Ignore(DrawTime(*static_cast<ERASE_TIME_SCREEN*>(mRecord)));
      break;
  }
}
