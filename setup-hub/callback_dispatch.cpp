// The form browser's question callbacks, passed to the handlers that the registry holds for the
// question id.
#include "framework/protocol.h"
#include "framework/variable.h"
#include "include/variables.h"
#include "setup-hub/setup_hub.h"

namespace {

/// Its non-zero byte keeps every handler from running.
constexpr VariableName TextModeUefiDriver{u"QZ_IsTextModeUefiDriver", QZ_SETUP_VARIABLE_GUID};

void RegisterOwnHandlers() {
  SetupHubState& State = Hub();
  if (State.OwnHandlersRegistered) {
    return;
  }
  auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
  if (!Registry) {
    return;
  }
  State.OwnHandlersRegistered = true;
  for (const OwnQuestionHandler& Row : OwnQuestionHandlers()) {
    Ignore((*Registry)->RegisterHandler(Row.QuestionId, Row.Handler));
  }
}

bool InTextMode() {
  const auto Setting = GetVariable(TextModeUefiDriver);
  return Setting && !Setting->empty() && (*Setting)[0] != 0;
}

bool Handed(EFI_STATUS Found, SETUP_QUESTION_HANDLER Handler) {
  return (Found == EFI_SUCCESS || Found == EFI_VOLUME_FULL) && Handler != nullptr;
}

/// Runs the question's handlers in turn and remembers what they changed in the browser's copies.
EFI_STATUS RunHandlers(SETUP_QUESTION_CALLBACK_ARGS& Args) {
  auto* Registry = TRY(LocateCached<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  SETUP_QUESTION_HANDLER Handler = nullptr;
  EFI_STATUS Found = Registry->Lookup(Args.QuestionId, &Handler);
  if (!Handed(Found, Handler)) {
    return EFI_SUCCESS;
  }
  // Copies of the formset's stores are taken only for a question that has handlers.
  const StoreCopies Before = CopyFormsetStores(Args.This);
  EFI_STATUS Last = EFI_SUCCESS;
  for (;;) {
    Last = Handler(&Args);
    if (Found == EFI_SUCCESS) {
      break;
    }
    Found = Registry->Lookup(Args.QuestionId, &Handler);
    if (!Handed(Found, Handler)) {
      break;
    }
  }
  NoteHandlerEdits(Before);
  return Last;
}

// The browser calls for one selection twice (changing, then changed) and also when a form opens,
// closes, is retrieved or defaulted. The handlers act on a selection, so they run only once it has
// changed, when the browser's copy holds the new value; every other call is left to the browser.
// A reference is selected with one call only, changing, before the form it leads to opens, which
// is when its handler must run, so that the form shows what the handler put into the copy.
bool IsSelection(EFI_BROWSER_ACTION Action, UINT8 Type) {
  return Action == EFI_BROWSER_ACTION_CHANGED ||
         (Action == EFI_BROWSER_ACTION_CHANGING && Type == EFI_IFR_TYPE_REF);
}

}  // namespace

EFI_STATUS Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                    EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  RegisterOwnHandlers();
  if (InTextMode() || !IsSelection(Action, Type)) {
    return EFI_UNSUPPORTED;
  }
  SETUP_QUESTION_CALLBACK_ARGS Args{};
  Args.This = This;
  Args.Action = Action;
  Args.QuestionId = QuestionId;
  Args.Type = Type;
  Args.Value = Value;
  Args.ActionRequest = ActionRequest;
  return RunHandlers(Args);
}
