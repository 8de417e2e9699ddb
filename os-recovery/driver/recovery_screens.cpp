// Everything OS recovery shows: the progress screen, its dialogs, and the failure screen with the
// texts of the error codes.
#include "common/message_box.h"
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "framework/print.h"
#include "framework/time.h"
#include "include/network_services.h"
#include "os-recovery/driver/recovery.h"
#include "os-recovery/lib/progress_text.h"
#include "strings/os_recovery.h"

namespace {

using namespace OsRecoveryStr;

struct ErrorText {
  EFI_STATUS Code;
  EFI_STRING_ID Text;
};

constexpr ErrorText RecoveryErrorTexts[] = {
    {RECOVERY_NO_DOWNLOAD_URL, NoDownloadUrl},
    {RECOVERY_NO_CONFIGURATION_URL, NoConfigurationUrl},
    {RECOVERY_RAM_DISK_FAILED, RamDiskFailed},
    {RECOVERY_DOWNLOAD_INSTALL_FILES, InstallFilesFailed},
    {RECOVERY_BOOT_FAILED, BootFailed},
    {RECOVERY_BAD_URL, BadUrl},
    {RECOVERY_BAD_SIGNATURE, BadSignature},
    {RECOVERY_BAD_HASH, BadHash},
    {RECOVERY_SAVE_FAILED, SaveFailed},
    {RECOVERY_READ_BACK_FAILED, ReadFailed},
    {RECOVERY_DOWNLOAD_FAILED, DownloadFailed},
    {RECOVERY_BAD_FILE_SIZE, BadFileSize},
    {RECOVERY_TRANSFER_TIMEOUT, TransferTimeout},
    {RECOVERY_COPY_FAILED, CopyFailed},
    {RECOVERY_NO_VALID_MANIFEST, NoValidManifest},
    {RECOVERY_NO_SOURCE, NoSource},
    {RECOVERY_LOCAL_LAUNCH_FAILED, LocalLaunchFailed},
    {RECOVERY_RETRIES_EXHAUSTED, RetriesExhausted},
};

constexpr UINTN StatusTextSize = 512 / sizeof(CHAR16);

constexpr bool IsRecoveryCode(EFI_STATUS Status) {
  return (static_cast<UINT64>(Status) >> 56) == 0xC3;
}

constexpr bool IsTransferCode(EFI_STATUS Status) {
  const UINT64 Class = static_cast<UINT64>(TransferError(0));
  return (static_cast<UINT64>(Status) & Class) == Class;
}

/// The file line is shown for the failures of one file.
constexpr bool NamesAFile(EFI_STATUS Status) {
  return static_cast<UINT64>(Status) >= static_cast<UINT64>(RECOVERY_BAD_HASH) &&
         static_cast<UINT64>(Status) <= static_cast<UINT64>(RECOVERY_COPY_FAILED);
}

UINT64 CurrentSecond() {
  struct Clock {
    Stopwatch Since;
  };
  return ImageState<Clock>().Since.Elapsed() / Seconds(1);
}

EFI_STATUS FetchProgressStrings(ProgressState& State) {
  const bool Network = State.SourceType == SourceNetwork;
  if (State.Title.IsEmpty()) {
    State.Title = TRY(GetModuleString(ProgressTitle));
  }
  if (State.FirstLine.IsEmpty()) {
    const EFI_STRING_ID Line = Network                                    ? DownloadingFromNetwork
                               : State.SourceType == SourceEmbeddedDevice ? LoadingFromEmbedded
                                                                          : LoadingFromLocal;
    State.FirstLine = TRY(GetModuleString(Line));
  }
  if (State.Message.IsEmpty()) {
    State.Message = TRY(GetModuleString(MayTakeMinutes));
    TRY(SetProgressMessage(State.Message));
  }
  if (State.Action.IsEmpty()) {
    State.Action = TRY(GetModuleString(Network ? Downloading : Copying));
  }
  return EFI_SUCCESS;
}

EFI_STATUS DrawProgress(ProgressState& State, UINT8 Percent, bool NewSecond) {
  TRY(FetchProgressStrings(State));
  ScreenLines Lines;
  TRY(Lines.Add(String::From(State.FirstLine.Text())));
  TRY(Lines.Add(BuildProgressTextWithDots(NewSecond)));
  if (State.FileName.IsEmpty()) {
    TRY(Lines.Add(Format(u"%s (%d%%)", State.Action, Percent)));
  } else {
    TRY(Lines.Add(Format(u"%s \"%s\" (%d%%)", State.Action, State.FileName, Percent)));
  }
  return ShowLines(State.Title.CStr(), Lines, Percent);
}

Result<String> RecoveryCodeText(EFI_STATUS Status) {
  const auto* Known = std::ranges::find(RecoveryErrorTexts, Status, &ErrorText::Code);
  if (Known != std::end(RecoveryErrorTexts)) {
    return GetModuleString(Known->Text);
  }
  return Format(TRY(GetModuleString(UnknownError)), Status);
}

Result<String> TransferCodeText(EFI_STATUS Status) {
  QZ_FILE_TRANSFER_PROTOCOL* Transfer = TRY(LocateCached<QZ_FILE_TRANSFER_PROTOCOL>());
  CHAR16* Text = nullptr;
  TRY(Transfer->GetErrorText(Status, &Text));
  auto Copy = String::From(ViewOf(Text));
  Ignore(Transfer->FreeErrorText(Status));
  return Copy;
}

Result<String> StatusText(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return GetModuleString(Success);
  }
  if (Status == EFI_UNSUPPORTED) {
    return GetModuleString(OnlyNbp);
  }
  if (Status == EFI_ABORTED) {
    return GetModuleString(CanceledByUser);
  }
  if (IsRecoveryCode(Status)) {
    return RecoveryCodeText(Status);
  }
  if (IsTransferCode(Status)) {
    if (auto Text = TransferCodeText(Status)) {
      return Text;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS RecoveryProgressCallback(UINT64 Total, UINT64 Done) {
  ProgressState& State = Recovery().Progress;
  const UINT8 Percent = Total == 0 ? 0 : static_cast<UINT8>(Done * 100 / Total);
  const UINT64 Second = CurrentSecond();
  if (State.LastSecond == Second && State.LastPercent == Percent) {
    return EFI_SUCCESS;
  }
  const bool NewSecond = State.LastSecond != Second;
  if (!EFI_ERROR(DrawProgress(State, Percent, NewSecond))) {
    State.LastSecond = Second;
    State.LastPercent = Percent;
  }
  if (Done == Total) {
    State.Title = {};
    State.FirstLine = {};
    State.Message = {};
    State.Action = {};
    ClearProgressMessage();
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetProgressFileName(StringView Name) {
  Recovery().Progress.FileName = TRY(String::From(Name));
  return EFI_SUCCESS;
}

Result<UINT64> ShowRecoveryDialog(EFI_STRING_ID TitleId, std::span<const EFI_STRING_ID> LineIds,
                                  std::span<const EFI_STRING_ID> ButtonIds, UINT16 DefaultIndex,
                                  bool Timer, UINT16 TimeoutSeconds) {
  if (LineIds.empty() || ButtonIds.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  const String Shown = TRY(GetModuleString(TitleId));
  ScreenLines Lines;
  for (const EFI_STRING_ID Id : LineIds) {
    TRY(Lines.Add(GetModuleString(Id)));
  }
  DialogButtons Buttons;
  for (UINTN Index = 0; Index < ButtonIds.size(); Index++) {
    TRY(Buttons.Add(GetModuleString(ButtonIds[Index]), Index));
  }
  UINT64 Selected = 0;
  TRY(Screens->ShowDialog(Shown.CStr(), /*Image=*/nullptr, Lines.Array(), Buttons.Array(),
                          /*Reserved=*/0, /*AllowEscape=*/1, /*ListFlag=*/0, DefaultIndex,
                          &Selected, Timer ? 1 : 0, TimeoutSeconds, /*Flag=*/0));
  return Selected;
}

Result<String> FormatExecutionStatus(EFI_STATUS Status) {
  auto Text = StatusText(Status);
  if (!Text) {
    Text = Format(TRY(GetModuleString(InternalError)), Status);
  }
  const auto Line = FormatFixed<StatusTextSize - 1>(TRY(GetModuleString(ExecutionStatus)), *Text);
  return String::From(Line.Text());
}

void ShowRecoveryFailure(EFI_STATUS Status, UINT32 TriggerType) {
  const auto Heading = GetModuleString(FailedTitle);
  const auto Execution = FormatExecutionStatus(Status);
  if (!Heading || !Execution) {
    return;
  }
  StringList Lines;
  if (EFI_ERROR(Lines.Add(String::From(Execution->Text())))) {
    return;
  }
  if (NamesAFile(Status)) {
    const String& Name = Recovery().Progress.FileName;
    Ignore(Lines.Add(Name.IsEmpty() ? String::From(u"") : Format(u"File: %s", Name)));
  }
  const bool Exhausted = Status == RECOVERY_RETRIES_EXHAUSTED;
  if (Exhausted) {
    Ignore(Lines.AddByIds({ContinueOrCancel}));
  }
  const STANDARD_BUTTON_MASK Buttons = Exhausted ? ButtonOk | ButtonCancel : ButtonOk;
  const UiScope Scope;
  const auto Chosen = ShowStandardMessageBox(Heading->CStr(), Lines.Texts(), Buttons, ButtonOk, 30);
  if (Exhausted && Chosen && *Chosen == ButtonCancel) {
    Ignore(::CancelRecovery(TriggerType));
  }
}
