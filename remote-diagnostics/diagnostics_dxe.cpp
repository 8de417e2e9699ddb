// RemoteDiagnosticsDxe: the diagnostics service, its setup questions, and the unattended run that a
// request or a schedule arms for the feature start.
#include "common/services.h"
#include "common/strings.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "include/boot_options.h"
#include "include/pcds.h"
#include "include/signals.h"
#include "network-update/lib/named_guid_table.h"
#include "os-recovery/lib/notify.h"
#include "remote-diagnostics/diagnostics.h"
#include "strings/remote_diagnostics.h"

namespace {

constexpr UINT8 UnattendedTimeoutSeconds = 5;

// The platform learns where the result of the last run is kept.
constexpr NamedVariable NamedVariables[] = {
    {QZ_SETUP_VARIABLE_GUID, u"QzRemoteDiagnosticsLastExecutionData"},
};

struct QuestionHandler {
  EFI_QUESTION_ID Question;
  SETUP_QUESTION_HANDLER Handler;
};

constexpr QuestionHandler QuestionHandlers[] = {
    {DownloadUrlQuestion, EditDownloadUrl}, {ExecuteQuestion, ExecuteDiagnosticsAction},
    {UploadUrlQuestion, EditUploadUrl},     {UserNameQuestion, EditUploadUserName},
    {PasswordQuestion, EditUploadPassword}, {LastResultQuestion, ShowLastResult},
};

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
  return RunDiagnostics(Upload != 0, DriverState().Unattended, UploadProgress, nullptr,
                        DownloadProgress);
}

QZ_REMOTE_DIAGNOSTICS_PROTOCOL& ServiceInterface() {
  static constinit QZ_REMOTE_DIAGNOSTICS_PROTOCOL Interface{GetVersion, RunService};
  return Interface;
}

void OnFeatureStart() {
  const EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(TPL_APPLICATION);
  // Tells the platform that a screen of its own is up until the run ends.
  const bool ScreenActive = GetPcd(PcdErrorScreenActive);
  Ignore(SetPcd(PcdErrorScreenActive, true));
  DiagnosticsState& State = DriverState();
  State.Unattended = true;
  State.DialogTimeout = UnattendedTimeoutSeconds;
  SETUP_QUESTION_CALLBACK_ARGS Args{};
  Args.QuestionId = ExecuteQuestion;
  Ignore(ExecuteDiagnosticsAction(&Args));
  // Reached only when the run could not end in its reset.
  Ignore(SetPcd(PcdErrorScreenActive, ScreenActive));
  gBS->RaiseTPL(Previous);
}

/// The driver's start after the registry was found; Service receives the service's handle.
EFI_STATUS StartDriver(QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL& Registry, EFI_HANDLE& Service) {
  for (const QuestionHandler& Row : QuestionHandlers) {
    TRY(Registry.RegisterHandler(Row.Question, Row.Handler));
  }
  Ignore(AddModuleStrings(RemoteDiagnosticsStr::Packages()));
  DriverState().DialogTimeout = 0;
  TRY(gBS->InstallMultipleProtocolInterfaces(&Service, &QZ_REMOTE_DIAGNOSTICS_PROTOCOL::Guid,
                                             &ServiceInterface(), nullptr));
  // The table is offered only while the platform allows it; the driver serves without it.
  Ignore(InstallNamedGuidTable(NamedVariables));
  if (!IsDiagnosticsDue().ValueOr(false)) {
    return EFI_SUCCESS;
  }
  if (!IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    Ignore(InstallSignal<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>());
  }
  return RegisterProtocolNotifyCallback(QZ_FEATURE_START_PROTOCOL::Guid, TPL_CALLBACK,
                                        Call<OnFeatureStart>());
}

}  // namespace

DiagnosticsState& DriverState() { return ImageState<DiagnosticsState>(); }

EFI_STATUS RemoteDiagnosticsEntry() {
  TRY(InstallSharedListProtocol());
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  EFI_HANDLE Service = nullptr;
  const EFI_STATUS Status = StartDriver(*Registry, Service);
  if (EFI_ERROR(Status)) {
    // A driver that does not stay leaves nobody a handler or a service of its own to call.
    for (const QuestionHandler& Row : QuestionHandlers) {
      Ignore(Registry->UnregisterHandler(Row.Question, Row.Handler));
    }
    if (Service != nullptr) {
      Ignore(gBS->UninstallMultipleProtocolInterfaces(
          Service, &QZ_REMOTE_DIAGNOSTICS_PROTOCOL::Guid, &ServiceInterface(), nullptr));
    }
  }
  return Status;
}
