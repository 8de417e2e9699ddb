// How the platform asks for a recovery, and the prompts on the way: the typed code, the choice of
// source, the managed-failure dialog and the cancel that resets the machine.
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "include/post_errors.h"
#include "os-recovery/driver/recovery.h"
#include "strings/os_recovery.h"

namespace {

using namespace OsRecoveryStr;

enum : UINT64 { ChoiceAttemptAgain = 0, ChoiceCancel = 1 };

constexpr UINT16 ManagedFailureCountdown = 30;
constexpr UINTN TypedCodeDigits = 4;

struct SourceButton {
  EFI_STRING_ID Label;
  UINT32 Selection;  ///< SelectAll for Cancel.
};

}  // namespace

bool ConfirmWithTypedCode(bool SkipInManufacturing, EFI_STRING_ID TitleId, EFI_STRING_ID PromptId,
                          std::array<UINTN, 3> Options, std::span<const EFI_STRING_ID> LineIds) {
  if (SkipInManufacturing && IsManufacturingMode()) {
    return true;
  }
  const auto Prompt = Locate<QZ_TYPED_CODE_PROMPT_PROTOCOL>();
  const auto Heading = GetModuleString(TitleId);
  const auto Question = GetModuleString(PromptId);
  if (!Prompt || !Heading || !Question) {
    return false;
  }
  StringList Lines;
  for (const EFI_STRING_ID Id : LineIds) {
    if (EFI_ERROR(Lines.Add(GetModuleString(Id)))) {
      return false;
    }
  }
  const UiScope Scope;
  return (*Prompt)->Confirm(Heading->CStr(), Lines.Array(), Lines.Count(), Question->CStr(),
                            TypedCodeDigits, 1, 0, Options[0], Options[1], Options[2], 0,
                            0) == EFI_SUCCESS;
}

UINT32 ChooseRecoverySource(bool NetworkAllowed, UINT32 TriggerType, bool& Cancelled) {
  const bool LocalAvailable = IsLocalRecoveryAvailable();
  Vector<SourceButton> Buttons;
  if (NetworkAllowed) {
    Ignore(Buttons.Append({RestoreFromNetwork, SelectNetwork}));
  }
  if (LocalAvailable) {
    Ignore(Buttons.Append({RestoreFromLocalDrive, SelectLocal}));
  }
  if (Buttons.empty()) {
    ShowRecoveryFailure(RECOVERY_NO_SOURCE, RECOVERY_TRIGGER_USER);
    Cancelled = TriggerType == RECOVERY_TRIGGER_USER;
    return SelectAll;
  }
  if (TriggerType != RECOVERY_TRIGGER_WATCHDOG) {
    Ignore(Buttons.Append({OsRecoveryStr::Cancel, SelectAll}));
  }
  Vector<EFI_STRING_ID> Captions;
  for (const SourceButton& Button : Buttons) {
    Ignore(Captions.Append(Button.Label));
  }
  const EFI_STRING_ID Lines[] = {SourceLine1, SourceLine2};
  const auto Default = static_cast<UINT16>(Buttons.size() - 1);
  Result<UINT64> Chosen = EFI_NOT_READY;
  {
    const UiScope Scope;
    Chosen = ShowRecoveryDialog(SourceTitle, Lines, std::span(Captions.data(), Captions.size()),
                                Default, false, 0);
  }
  if (Chosen && *Chosen < Buttons.size() && Buttons[*Chosen].Selection != SelectAll) {
    return Buttons[*Chosen].Selection;
  }
  Cancelled = TriggerType == RECOVERY_TRIGGER_USER;
  return SelectAll;
}

Result<UINT64> ShowManagedFailureDialog() {
  const EFI_STRING_ID Lines[] = {FailedLine1, FailedBlank, FailedLine2, FailedErrorCode,
                                 FailedBlank, FailedLine3, FailedBlank};
  const EFI_STRING_ID Buttons[] = {AttemptAgain, OsRecoveryStr::CancelRecovery};
  const UiScope Scope;
  bool Countdown = true;
  while (true) {
    auto Chosen = ShowRecoveryDialog(FailedTitle, Lines, Buttons, 0, Countdown,
                                     Countdown ? ManagedFailureCountdown : 0);
    if (Chosen.Status() == EFI_TIMEOUT) {
      return UINT64{ChoiceAttemptAgain};
    }
    if (Chosen.Status() != EFI_ABORTED) {
      return Chosen;
    }
    Countdown = false;
  }
}

EFI_STATUS AppendErrorCodeToFailureText(EFI_STATUS Status) {
  const RecoveryState& State = Recovery();
  const String Current = TRY(GetModuleString(FailedErrorCode));
  const String Text = TRY(Format(u"%sError 0x%08x", Current, static_cast<UINT32>(Status)));
  TRY(HiiSetString(State.Strings, FailedErrorCode, Text.CStr()));
  return EFI_SUCCESS;
}

EFI_STATUS CancelRecovery(UINT32 TriggerType) {
  auto* Hook = TRY(Locate<QZ_PRE_RESET_HOOK_PROTOCOL>());
  if (Hook->BeforeCancelReset == nullptr) {
    return EFI_UNSUPPORTED;
  }
  TRY(Hook->BeforeCancelReset());
  TRY(SendRecoveryEvent(RECOVERY_SMM_CANCELLED, Recovery().Token.data(),
                        static_cast<UINT8>(TriggerType)));
  ResetSystem(EfiResetWarm);
}

EFI_STATUS StartRecovery(UINT32 TriggerType, UINT8* Token) {
  const auto Cpr = GetVariableWithMinimumSize(QzCprVariable, 4);
  EFI_STATUS Logged = EFI_SUCCESS;
  if (Cpr) {
    Logged = WriteFreshInfoLog(TriggerType, *Cpr);
  }
  if (IsManufacturingMode()) {
    return Logged;
  }
  if (IsRecoverySuppressed() || !Cpr || (*Cpr)[0] != 1) {
    if (TriggerType != RECOVERY_TRIGGER_USER) {
      return EFI_ACCESS_DENIED;
    }
    return TRY(Locate<QZ_FACTORY_RECOVERY_PROTOCOL>())->Request(1, Token);
  }
  if (TriggerType < RECOVERY_TRIGGER_USER || TriggerType > RECOVERY_TRIGGER_WATCHDOG) {
    return EFI_ABORTED;
  }
  if (TriggerType == RECOVERY_TRIGGER_BOOT_FAILURE && !ReadPendingTrigger() && (*Cpr)[2] != 0 &&
      (*Cpr)[3] != 0) {
    const EFI_STRING_ID Lines[] = {TypedCodeLine1, TypedCodeLine3, TypedCodeLine2, TypedCodeLine3};
    if (!ConfirmWithTypedCode(false, Title, TypedCodePrompt, {0, 1, 0}, Lines)) {
      return EFI_ABORTED;
    }
  }
  TRY(SendRecoveryEvent(RECOVERY_SMM_REQUEST_ACCEPTED, Token, static_cast<UINT8>(TriggerType)));
  bool Cancelled = false;
  UINT32 Selection = SelectAll;
  if (TriggerType == RECOVERY_TRIGGER_USER || TriggerType == RECOVERY_TRIGGER_WATCHDOG) {
    Selection = ChooseRecoverySource((*Cpr)[1] != 0, TriggerType, Cancelled);
  }
  if (Cancelled) {
    ResetSystem(EfiResetWarm);
  }
  // The run shows screens and uses the network, which both need the application level.
  Ignore(gBS->RaiseTPL(TPL_HIGH_LEVEL));
  gBS->RestoreTPL(TPL_APPLICATION);
  RunRecovery(TriggerType, Selection, Token);
}

EFI_STATUS ShowNoBootOptionNotice(UINT32 Kind) {
  const EFI_STRING_ID Middle = Kind == 0   ? NoBootOptionRestart
                               : Kind == 1 ? NoBootOptionContinue
                                           : Empty;
  const EFI_STRING_ID Button = Kind == 0 ? Restart : Kind == 1 ? Continue : Empty;
  const EFI_STRING_ID Lines[] = {NoBootOptionLine1, Middle, Empty};
  const EFI_STRING_ID Buttons[] = {Button};
  Result<UINT64> Chosen = EFI_NOT_READY;
  {
    const UiScope Scope;
    Chosen = ShowRecoveryDialog(Title, Lines, Buttons, 0, false, 0);
  }
  if (Kind == 0 && Chosen && *Chosen == 0) {
    ResetSystem(EfiResetWarm);
  }
  return Chosen.Status();
}
