// RemoteDiagnosticsDxe: the diagnostics service, its setup actions, and the unattended run that a
// request or a schedule arms for the feature start.
#include "common/message_box.h"
#include "common/network.h"
#include "common/strings.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "include/boot_options.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "os-recovery/lib/notify.h"
#include "remote-diagnostics/diagnostics.h"
#include "remote-diagnostics/diagnostics_time.h"
#include "strings/remote_diagnostics.h"

namespace {

namespace Str = RemoteDiagnosticsStr;

constexpr EFI_QUESTION_ID ExecuteQuestion = 0x7008;
constexpr EFI_QUESTION_ID LastResultQuestion = 0x700E;
constexpr UINT8 UnattendedTimeoutSeconds = 5;

struct DiagnosticsState {
  bool Unattended = false;
  UINT8 DialogTimeout = 0;
};

DiagnosticsState& State() { return ImageState<DiagnosticsState>(); }

String Text(EFI_STRING_ID Id) { return GetModuleString(Id).ValueOr(String()); }

EFI_STATUS GetVersion(QZ_REMOTE_DIAGNOSTICS_PROTOCOL*, CHAR8** Version) {
  if (Version == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Text = Format(u"%d-%d-%d", 7, 5, 858);
  auto Ascii = Text ? AsciiString::From(Text->Text()) : Result<AsciiString>(EFI_ABORTED);
  if (!Ascii) {
    return EFI_ABORTED;
  }
  *Version = Ascii->Release();
  return EFI_SUCCESS;
}

EFI_STATUS RunService(QZ_REMOTE_DIAGNOSTICS_PROTOCOL*, BOOLEAN Upload,
                      DIAGNOSTICS_PROGRESS UploadProgress, DIAGNOSTICS_PROGRESS,
                      DIAGNOSTICS_PROGRESS DownloadProgress) {
  return RunDiagnostics(Upload != 0, State().Unattended, UploadProgress, DownloadProgress);
}

QZ_REMOTE_DIAGNOSTICS_PROTOCOL& Service() {
  static constinit QZ_REMOTE_DIAGNOSTICS_PROTOCOL Interface{GetVersion, RunService};
  return Interface;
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

String BuildStatusText(EFI_STATUS Status) {
  return Format(Text(Str::LastStatus).Text(), StatusText(Status)).ValueOr(String());
}

/// Written at once: no form browser holds the result store while a run records it.
EFI_STATUS RecordResult(EFI_STATUS Status) {
  const EFI_TIME Now = TRY(GetTime());
  QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Record{.LastStatus = static_cast<UINT64>(Status),
                                              .LastExecutionSeconds = EfiTimeToSeconds(Now)};
  const auto Shown = FormatFixed<128>(Text(Str::ExecutedOn).Text(), FormatDisplayTime(Now).Text());
  CHAR16 Field[129] = {};
  std::ranges::copy(Shown.Text(), Field);
  std::memcpy(reinterpret_cast<UINT8*>(&Record) +
                  offsetof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION, ExecutedOnText),
              Field, sizeof(Field));
  return SetVariable(RemoteDiagnosticsResultVariable, VARIABLE_NV_BS_RT, AsBytes(Record));
}

EFI_STATUS ExecuteDiagnosticsAction(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != ExecuteQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  const String Title = Text(Str::ExecutionTitle);
  EFI_STATUS Status = EFI_SUCCESS;
  bool Skipped = false;
  if (State().Unattended) {
    const String Will = Text(Str::WillExecute);
    const String Hint = Text(Str::CancelHint);
    const CHAR16* Lines[] = {Will.CStr(), Hint.CStr()};
    const auto Answer =
        ShowStandardMessageBox(Title.CStr(), Lines, ButtonOk, ButtonOk, State().DialogTimeout);
    if (Answer.Status() == EFI_ABORTED) {
      Status = DIAGNOSTICS_CANCELLED;
    } else if (!Answer && Answer.Status() != EFI_TIMEOUT) {
      // A run that never started is not a success.
      Status = Answer.Status();
      Skipped = true;
    }
  }
  if (Status == EFI_SUCCESS && !Skipped) {
    const EFI_STATUS Selected =
        SelectNetworkInterface(!State().Unattended, WirelessFallback::Allowed);
    if (Selected == EFI_ABORTED) {
      Status = DIAGNOSTICS_CANCELLED;
    } else if (EFI_ERROR(Selected)) {
      Status = NETWORK_NO_LINK;
    } else {
      Status = Service().Run(&Service(), true, nullptr, nullptr, nullptr);
    }
    RestoreNetworkInterfaceConfig();
  }
  const EFI_STATUS Recorded = RecordResult(Status);
  const String Line = BuildStatusText(Status);
  const CHAR16* Lines[] = {Line.CStr()};
  const auto Shown =
      ShowStandardMessageBox(Title.CStr(), Lines, ButtonOk, ButtonOk, State().DialogTimeout);
  State().DialogTimeout = 0;
  if (State().Unattended) {
    State().Unattended = false;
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
    CHAR16 Field[130] = {};
    std::memcpy(Field,
                reinterpret_cast<const UINT8*>(&*Last) +
                    offsetof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION, ExecutedOnText),
                129 * sizeof(CHAR16));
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

void OnFeatureStart() {
  const EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  State().Unattended = true;
  State().DialogTimeout = UnattendedTimeoutSeconds;
  SETUP_QUESTION_CALLBACK_ARGS Args{};
  Args.QuestionId = ExecuteQuestion;
  Ignore(ExecuteDiagnosticsAction(&Args));
  gBS->RaiseTPL(Previous);
}

}  // namespace

EFI_STATUS RemoteDiagnosticsEntry() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  TRY(Registry->RegisterHandler(ExecuteQuestion, ExecuteDiagnosticsAction));
  TRY(Registry->RegisterHandler(LastResultQuestion, ShowLastResult));
  Ignore(AddModuleStrings(RemoteDiagnosticsStr::Packages()));
  EFI_HANDLE Handle = nullptr;
  TRY(gBS->InstallMultipleProtocolInterfaces(&Handle, &QZ_REMOTE_DIAGNOSTICS_PROTOCOL::Guid,
                                             &Service(), nullptr));
  if (!IsDiagnosticsDue().ValueOr(false)) {
    return EFI_SUCCESS;
  }
  if (!IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    Ignore(InstallSignal<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>());
  }
  return RegisterProtocolNotifyCallback(QZ_FEATURE_START_PROTOCOL::Guid, TPL_CALLBACK,
                                        Call<OnFeatureStart>());
}
