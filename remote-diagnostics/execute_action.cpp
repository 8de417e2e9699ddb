// The execute action: a run with its confirmation, progress and result screens, and the record of
// its result; and the box that shows the recorded result later.
#include "common/browser_data.h"
#include "common/message_box.h"
#include "common/network.h"
#include "common/strings.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "include/boot_options.h"
#include "os-recovery/lib/progress_text.h"
#include "remote-diagnostics/diagnostics.h"
#include "remote-diagnostics/diagnostics_time.h"
#include "strings/remote_diagnostics.h"

namespace {

/// The characters of the result record's "executed on" text, its terminator included.
constexpr UINTN ExecutedOnLength =
    sizeof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION::ExecutedOnText) / sizeof(CHAR16);

namespace Str = RemoteDiagnosticsStr;

constexpr UINT8 StepPercent = 25;
constexpr UINT64 RedrawSeconds = 2;

String Text(EFI_STRING_ID Id) { return GetModuleString(Id).ValueOr(String()); }

/// What the progress screens keep between the calls of the transfer service.
struct ProgressState {
  UINT64 LastSecond = 0;
  UINT8 LastPercent = 0;
  // Fetched at a step's first drawing and released at its last.
  String Title;
  String StepLine;
  EFI_STRING_ID StepLineId = 0;
  String BaseLine;
};

/// Whole seconds on the time-stamp counter, from the driver's first progress on.
UINT64 CurrentSecond() {
  struct Clock {
    Stopwatch Since;
  };
  return ImageState<Clock>().Since.Elapsed() / Seconds(1);
}

EFI_STATUS ShowDiagnosticsProgressScreen(const String& Title, String FirstLine, String SecondLine,
                                         UINT8 Percent) {
  ScreenLines Lines;
  TRY(Lines.Add(Result<String>(std::move(FirstLine))));
  TRY(Lines.Add(Result<String>(std::move(SecondLine))));
  return ShowLines(Title.CStr(), Lines, Percent);
}

EFI_STATUS FetchProgressStrings(ProgressState& Progress, EFI_STRING_ID StepLine) {
  if (Progress.Title.IsEmpty()) {
    Progress.Title = TRY(GetModuleString(Str::ExecutionTitle));
  }
  // A step whose last call never came leaves its line behind; the next step takes its own.
  if (Progress.StepLine.IsEmpty() || Progress.StepLineId != StepLine) {
    Progress.StepLine = TRY(GetModuleString(StepLine));
    Progress.StepLineId = StepLine;
  }
  if (Progress.BaseLine.IsEmpty()) {
    Progress.BaseLine = TRY(GetModuleString(Str::MayTakeMinutes));
    TRY(SetProgressMessage(Progress.BaseLine));
  }
  return EFI_SUCCESS;
}

EFI_STATUS DownloadStepProgress(UINT64 Total, UINT64 Done) {
  return UpdateStepProgress(Total, Done, 25, Str::StepDownload);
}

EFI_STATUS ExtractStepProgress(UINT64 Total, UINT64 Done) {
  return UpdateStepProgress(Total, Done, 50, Str::StepExtract);
}

EFI_STATUS UploadStepProgress(UINT64 Total, UINT64 Done) {
  return UpdateStepProgress(Total, Done, 75, Str::StepUpload);
}

EFI_STRING_ID DiagnosticsErrorString(EFI_STATUS Status) {
  switch (Status) {
    case DIAGNOSTICS_NOT_AN_APPLICATION:
      return Str::NotAnApplication;
    case DIAGNOSTICS_NOT_SIGNED:
      return Str::NotSigned;
    case DIAGNOSTICS_BAD_SIGNATURE:
      return Str::BadSignature;
    case DIAGNOSTICS_NO_TEST_CONFIGURATION:
      return Str::NoTestConfiguration;
    case DIAGNOSTICS_NO_LOGS:
      return Str::NoLogs;
    case DIAGNOSTICS_NO_MAIL_ADDRESS:
      return Str::NoMailAddress;
    case DIAGNOSTICS_NOT_A_TAR_FILE:
      return Str::NotATarFile;
    case DIAGNOSTICS_NO_FTP_LOGIN:
      return Str::NoFtpLogin;
    case DIAGNOSTICS_CANCELLED:
      return Str::Cancelled;
    case DIAGNOSTICS_BAD_DOWNLOAD_URL:
      return Str::BadDownloadUrl;
    case DIAGNOSTICS_BAD_UPLOAD_URL:
      return Str::BadUploadUrl;
    default:
      return 0;
  }
}

/// The text of a status: the diagnostics' own, the transfer service's, or the internal error.
String StatusText(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return Text(Str::Success);
  }
  constexpr UINT64 OwnClass = 0xC200000000000000;
  if ((static_cast<UINT64>(Status) & OwnClass) == OwnClass) {
    if (const EFI_STRING_ID Id = DiagnosticsErrorString(Status); Id != 0) {
      return Text(Id);
    }
  } else if (IsTransferStatus(Status)) {
    if (auto* Transfer = Locate<QZ_FILE_TRANSFER_PROTOCOL>().ValueOr(nullptr)) {
      CHAR16* Found = nullptr;
      if (!EFI_ERROR(Transfer->GetErrorText(Status, &Found)) && Found != nullptr) {
        auto Copy = String::From(ViewOf(Found));
        Ignore(Transfer->FreeErrorText(Status));
        if (Copy) {
          return *std::move(Copy);
        }
      }
    }
  }
  return Text(Str::InternalError);
}

/// The record of a run that ended now with Status. Without a clock the record stays as it was.
EFI_STATUS RecordResult(EFI_STATUS Status) {
  const EFI_TIME Now = TRY(GetTime());
  QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Record{.LastStatus = static_cast<UINT64>(Status),
                                              .LastExecutionSeconds = EfiTimeToSeconds(Now)};
  const auto Shown = FormatFixed<ExecutedOnLength - 1>(Text(Str::ExecutedOn).Text(),
                                                       FormatDisplayTime(Now).Text());
  CHAR16 Field[ExecutedOnLength] = {};
  std::ranges::copy(Shown.Text(), Field);
  std::memcpy(reinterpret_cast<UINT8*>(&Record) +
                  offsetof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION, ExecutedOnText),
              Field, sizeof(Field));
  // A run from setup also updates the browser's copy, so that the browser shows the new result
  // and a save cannot put the old one back. The variable is written in any case: a browser that
  // refused the copy must not lose the record, and the unattended run has no browser at all.
  if (!DriverState().Unattended && IsInstalled<QZ_DIAGNOSTICS_RUN_SUPPORT_PROTOCOL>()) {
    Ignore(HiiSetBrowserData(RemoteDiagnosticsResultVariable, AsBytes(Record)));
  }
  return SetVariable(RemoteDiagnosticsResultVariable, VARIABLE_NV_BS_RT, AsBytes(Record));
}

/// EFI_SUCCESS for a run that may go on; else the status that the run records. A box that fails
/// for another reason than Esc or its time-out skips the run, which is then no success.
EFI_STATUS Confirm(const String& Title) {
  const String Will = Text(Str::WillExecute);
  const String Hint = Text(Str::CancelHint);
  const CHAR16* Lines[] = {Will.CStr(), Hint.CStr()};
  const auto Answer =
      ShowStandardMessageBox(Title.CStr(), Lines, ButtonOk, ButtonOk, DriverState().DialogTimeout);
  if (Answer || Answer.Status() == EFI_TIMEOUT) {
    return EFI_SUCCESS;
  }
  return Answer.Status() == EFI_ABORTED ? DIAGNOSTICS_CANCELLED : Answer.Status();
}

void PrepareConsole() {
  if (auto* Console = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>().ValueOr(nullptr);
      Console != nullptr && Console->Prepare() == EFI_SUCCESS) {
    DriverState().ConsolePrepared = true;
  }
}

void RestoreConsole() {
  if (!DriverState().ConsolePrepared) {
    return;
  }
  if (auto* Console = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>().ValueOr(nullptr);
      Console != nullptr && (Console->Restore == nullptr || Console->Restore() == EFI_SUCCESS)) {
    DriverState().ConsolePrepared = false;
  }
}

/// Steps 1 to 4 of the run, from the confirmation to the network given back.
EFI_STATUS ConfirmAndRun(const String& Title) {
  DiagnosticsState& State = DriverState();
  if (State.Unattended) {
    TRY(Confirm(Title));
  }
  TRY(ShowDiagnosticsProgressScreen(Title, Text(Str::StepNetwork), Text(Str::MayTakeMinutes), 0));
  PrepareConsole();
  const EFI_STATUS Selected = SelectNetworkInterface(!State.Unattended, WirelessFallback::Allowed);
  EFI_STATUS Status = Selected == EFI_ABORTED ? DIAGNOSTICS_CANCELLED : NETWORK_NO_LINK;
  if (!EFI_ERROR(Selected)) {
    Status = RunDiagnostics(true, State.Unattended, UploadStepProgress, ExtractStepProgress,
                            DownloadStepProgress);
  }
  RestoreNetworkInterfaceConfig();
  return Status;
}

}  // namespace

String BuildStatusText(EFI_STATUS Status) {
  return Format(Text(Str::LastStatus).Text(), StatusText(Status)).ValueOr(String());
}

EFI_STATUS UpdateStepProgress(UINT64 Total, UINT64 Done, UINT8 Base, EFI_STRING_ID StepLine) {
  ProgressState& Progress = ImageState<ProgressState>();
  const auto Percent =
      static_cast<UINT8>(Total == 0 ? 0 : Base + std::min(Done, Total) * StepPercent / Total);
  const UINT64 Now = CurrentSecond();
  const bool Timed = Now - Progress.LastSecond >= RedrawSeconds;
  if (!Timed && Percent == Progress.LastPercent) {
    return EFI_SUCCESS;
  }
  TRY(FetchProgressStrings(Progress, StepLine));
  String FirstLine = TRY(String::From(Progress.StepLine.Text()));
  auto SecondLine = BuildProgressTextWithDots(Timed);
  const EFI_STATUS Built = SecondLine.Status();
  if (SecondLine) {
    Ignore(ShowDiagnosticsProgressScreen(Progress.Title, std::move(FirstLine),
                                         *std::move(SecondLine), Percent));
    Progress.LastSecond = Now;
    Progress.LastPercent = Percent;
  }
  if (Done >= Total) {
    Progress.Title = String();
    Progress.StepLine = String();
    Progress.BaseLine = String();
    ClearProgressMessage();
  }
  return Built;
}

EFI_STATUS ExecuteDiagnosticsAction(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != ExecuteQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  DiagnosticsState& State = DriverState();
  const String Title = Text(Str::ExecutionTitle);
  const EFI_STATUS Status = ConfirmAndRun(Title);
  RestoreConsole();
  const EFI_STATUS Recorded = RecordResult(Status);
  const String Line = BuildStatusText(Status);
  const CHAR16* Lines[] = {Line.CStr()};
  const auto Shown =
      ShowStandardMessageBox(Title.CStr(), Lines, ButtonOk, ButtonOk, State.DialogTimeout);
  State.DialogTimeout = 0;
  if (State.Unattended) {
    State.Unattended = false;
    // A schedule whose run left no record would be due again after the reset, at every boot:
    // without a record the machine boots on instead.
    if (!EFI_ERROR(Recorded)) {
      ResetSystem(EfiResetWarm);
    }
  }
  return Shown || Shown.Status() == EFI_TIMEOUT ? EFI_SUCCESS : Shown.Status();
}

EFI_STATUS ShowLastResult(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != LastResultQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  const String Title = Text(Str::ResultTitle);
  String Lines[3];
  const auto Last = ReadDiagnosticsResult();
  if (!Last) {
    Lines[0] = Text(Str::NoInformation);
  } else if (Last->LastExecutionSeconds == DiagnosticsNeverExecuted) {
    Lines[0] = Text(Str::NeverExecuted);
  } else {
    Lines[0] = BuildStatusText(static_cast<EFI_STATUS>(Last->LastStatus));
    // One character more than the record holds, so that the text always ends.
    CHAR16 Field[ExecutedOnLength + 1] = {};
    std::memcpy(Field,
                reinterpret_cast<const UINT8*>(&*Last) +
                    offsetof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION, ExecutedOnText),
                ExecutedOnLength * sizeof(CHAR16));
    Lines[1] = String::From(FieldText(Field)).ValueOr(String());
    if (Last->LastStatus == 0) {
      Lines[2] = Text(Str::CheckLogs);
    }
  }
  const CHAR16* Shown[3];
  UINTN Count = 0;
  for (const String& Each : Lines) {
    if (!Each.IsEmpty()) {
      Shown[Count++] = Each.CStr();
    }
  }
  return ShowStandardMessageBox(Title.CStr(), std::span(Shown, Count), ButtonOk, ButtonOk,
                                NoTimeout)
      .Status();
}
