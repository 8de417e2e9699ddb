// PostErrorDisplayDxe: shows the errors that the platform collected during start-up, each class
// with its own wait, reset, power-off or halt, or logs their codes on a factory line.
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/event.h"
#include "include/pcds.h"
#include "include/platform_services.h"
#include "include/signals.h"
#include "post-errors/error_collection.h"
#include "post-errors/error_screen.h"
#include "post-errors/error_texts.h"
#include "post-errors/manufacturing_log.h"
#include "strings/post_errors.h"

namespace {

constexpr VariableName FactoryConfigFlags{u"FactoryConfigFlags", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr UINTN FactoryConfigFlagsSize = 26;
constexpr UINTN FactoryLineFlag = 19;
constexpr UINT8 HideErrorScreens = 1;

enum : UINT32 { FactoryStateRunning = 1, FactoryStateShowingErrors = 2 };

struct PostErrorDisplay {
  MFG_CODE_BUFFER Codes;
  Event FirstPassEvent;
  Event SecondPassEvent;
};

constexpr PostErrorClass FirstPassScreens[] = {PostErrorMinor,       PostErrorMajor,
                                               PostErrorDiagnostics, PostErrorPowerOff,
                                               PostErrorUncontained, PostErrorUnrecovered};
constexpr PostErrorClass SecondPassScreens[] = {PostErrorPreResetHook, PostErrorLate};
// The late class 0x8000F302 is not logged.
constexpr std::span<const PostErrorClass> LoggedClasses(AllPostErrorClasses, 7);

bool IsFactoryLineMode() {
  const auto Flags = GetVariableWithMinimumSize(FactoryConfigFlags, FactoryConfigFlagsSize);
  return Flags && (*Flags)[FactoryLineFlag] != 0 && GetPcd(PcdFactoryLine);
}

bool ScreensHidden() {
  const auto Core = Locate<QZ_PLATFORM_CORE_PROTOCOL>();
  return Core && Core->HideErrorScreens == HideErrorScreens;
}

/// The bracket around the error screens of a pass.
void ShowClasses(PostErrorLists& Lists, std::span<const PostErrorClass> Classes) {
  const UiScope Scope;
  const bool FactoryLine = IsFactoryLineMode();
  if (FactoryLine) {
    SetFactoryState(FactoryStateShowingErrors);
  }
  Ignore(SetPcd(PcdErrorScreenActive, true));
  for (const PostErrorClass Class : Classes) {
    ShowPostErrorClass(Lists.Of(Class), Class);
  }
  Ignore(SetPcd(PcdErrorScreenActive, false));
  if (FactoryLine) {
    SetFactoryState(FactoryStateRunning);
  }
}

/// Without errors an existing log is written back as it is, and its text published again.
void RepublishManufacturingLog(PostErrorDisplay& State) {
  if (GetVariableWithMinimumSize(MfgErrorDataVariable, sizeof(MFG_ERROR_LOG))) {
    Ignore(LogManufacturingErrors(State.Codes));
  }
}

void RunFirstPass() {
  PostErrorDisplay& State = ImageState<PostErrorDisplay>();
  State.Codes = {};
  if (!HasPostErrorSources()) {
    RepublishManufacturingLog(State);
  } else {
    PostErrorLists Lists;
    CollectPostErrors(Lists, true);
    if (IsManufacturingMode()) {
      for (const PostErrorClass Class : LoggedClasses) {
        Ignore(AppendClassCodes(Lists.Of(Class), State.Codes));
      }
      Ignore(LogManufacturingErrors(State.Codes));
    } else if (!ScreensHidden()) {
      ShowClasses(Lists, FirstPassScreens);
    }
    for (const PostErrorClass Class : AllPostErrorClasses) {
      CopyClassTextsToMessageArea(Lists.Of(Class));
    }
  }
  State.FirstPassEvent.Close();
}

void RunSecondPass() {
  PostErrorDisplay& State = ImageState<PostErrorDisplay>();
  // Lets work that waits at lower levels run first.
  gBS->RestoreTPL(TPL_APPLICATION);
  Ignore(gBS->RaiseTPL(TPL_CALLBACK));
  if (HasPostErrorSources()) {
    PostErrorLists Lists;
    CollectPostErrors(Lists, false);
    if (!ScreensHidden() && !IsManufacturingMode()) {
      ShowClasses(Lists, SecondPassScreens);
    }
  }
  State.SecondPassEvent.Close();
}

QZ_POST_ERROR_TEXT_PROTOCOL& TextService() {
  static constinit QZ_POST_ERROR_TEXT_PROTOCOL Interface{GetPostErrorRecordText};
  return Interface;
}

}  // namespace

EFI_STATUS PostErrorDisplayDxeMain() {
  TRY(InstallSharedListProtocol());
  CreateMessageArea();
  TRY(AddModuleStrings(PostErrorsStr::Packages()));
  PostErrorDisplay& State = ImageState<PostErrorDisplay>();
  if (IsInstalled<QZ_BOOT_UI_READY_PROTOCOL>()) {
    RunFirstPass();
  } else {
    State.FirstPassEvent =
        TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<RunFirstPass>()));
  }
  State.SecondPassEvent = TRY(
      Event::OnInstall(QZ_SETUP_INFO_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<RunSecondPass>()));
  TRY(Install(TextService()));
  return EFI_SUCCESS;
}
