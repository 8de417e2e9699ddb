#include "framework/time.h"
#include "remote-diagnostics/diagnostics.h"
#include "remote-diagnostics/diagnostics_time.h"

namespace {

/// The first sizeof(T) bytes of a variable; EFI_BAD_BUFFER_SIZE when it is shorter.
template <class T>
Result<T> ReadRecord(const VariableName& Variable) {
  auto Data = TRY(GetVariable(Variable));
  const auto Record = ReadAt<T>(Data);
  Wipe(Data);
  if (!Record) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return *Record;
}

}  // namespace

void ReadSettingText(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings, UINTN Offset,
                     SettingText& Text) {
  std::memcpy(Text.Characters, reinterpret_cast<const UINT8*>(&Settings) + Offset,
              DiagnosticsTextField * sizeof(CHAR16));
  Text.Characters[DiagnosticsTextField] = 0;
}

void WriteSettingText(QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings, UINTN Offset, StringView Text) {
  CHAR16 Field[DiagnosticsTextField] = {};
  std::copy_n(Text.begin(), std::min<UINTN>(Text.size(), DiagnosticsTextField - 1), Field);
  std::memcpy(reinterpret_cast<UINT8*>(&Settings) + Offset, Field, sizeof(Field));
  Wipe(AsBytes(Field));
}

Result<DiagnosticsSettings> ReadDiagnosticsSettings() {
  DiagnosticsSettings Settings{};
  static_cast<QZ_REMOTE_DIAGNOSTICS_SETTINGS&>(Settings) =
      TRY(ReadRecord<QZ_REMOTE_DIAGNOSTICS_SETTINGS>(RemoteDiagnosticsSettingsVariable));
  return Settings;
}

EFI_STATUS WriteDiagnosticsSettings(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings) {
  return SetVariable(RemoteDiagnosticsSettingsVariable, VARIABLE_NV_BS_RT, AsBytes(Settings));
}

Result<QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION> ReadDiagnosticsResult() {
  return ReadRecord<QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION>(RemoteDiagnosticsResultVariable);
}

Result<bool> IsScheduleDue(UINT8 Frequency, UINT64 LastSeconds) {
  const EFI_TIME Now = TRY(GetTime());
  const INT64 Elapsed = static_cast<INT64>(EfiTimeToSeconds(Now) - LastSeconds);
  switch (Frequency) {
    case 0:
      return Elapsed >= 86400;
    case 1:
      return Elapsed >= 604800;
    case 2:
      return Elapsed >= 2592000;
    default:
      return false;
  }
}

Result<bool> IsDiagnosticsDue() {
  DiagnosticsSettings Settings = TRY(ReadDiagnosticsSettings());
  if (Settings.RunOnNextBoot != 0) {
    // Taken before the run, so that a run that never ends cannot come back at every boot.
    Settings.RunOnNextBoot = 0;
    TRY(WriteDiagnosticsSettings(Settings));
    return true;
  }
  if (Settings.ScheduleEnabled == 0) {
    return false;
  }
  const auto Last = ReadDiagnosticsResult();
  if (!Last) {
    return false;
  }
  return IsScheduleDue(Settings.ScheduleFrequency, Last->LastExecutionSeconds);
}
