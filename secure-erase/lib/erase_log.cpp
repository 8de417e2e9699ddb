#include "secure-erase/lib/erase_log.h"

#include "common/variables.h"
#include "framework/print.h"
#include "framework/status_code.h"
#include "framework/time.h"

namespace {

template <UINTN Size>
void CopyText(CHAR8 (&Field)[Size], AsciiView Text) {
  std::ranges::fill(Field, 0);
  CopyMemBounded(AsBytes(Field), {reinterpret_cast<const UINT8*>(Text.data()), Text.size()});
}

}  // namespace

void WriteSecureEraseLog(bool Success, AsciiView Model, AsciiView Serial) {
  auto Stored = GetVariableZeroTerminated(SecureEraseLogVariable);
  // The platform creates the variable; an erase only rewrites it, and never past its end.
  if (!Stored || Stored->size() < sizeof(SECURE_ERASE_LOG)) {
    return;
  }
  const auto Now = GetTime();
  if (!Now) {
    return;
  }
  auto Log = *ReadAt<SECURE_ERASE_LOG>(*Stored);
  CopyText(Log.Serial, Serial);
  CopyText(Log.Model, Model);
  const auto Time = FormatFixed<sizeof(Log.Time) - 1, CHAR8>(
      u"%02d%c%02d%c%04d%c%02d%c%02d", Now->Month, u'/', Now->Day, u'/', Now->Year, u' ', Now->Hour,
      u':', Now->Minute);
  CopyText(Log.Time, Time.Text());
  Log.Status = Success ? 0 : static_cast<UINT64>(EFI_ABORTED);
  CopyMemBounded(*Stored, AsBytes(Log));
  Ignore(SetVariable(SecureEraseLogVariable, VARIABLE_NV_BS_RT, *Stored));
}

EFI_STATUS ReportEraseResult(UINT32 Kind, bool Done, AsciiView Serial, AsciiView Model) {
  constexpr UINT32 KindsReported = 9;
  if (Kind >= KindsReported) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_TIME Now = GetTime().ValueOr(EFI_TIME{});
  ERASE_RESULT_RECORD Record{.Outcome = Done ? EraseDone : EraseNotDone,
                             .Year = Now.Year,
                             .Month = Now.Month,
                             .Day = Now.Day,
                             .Hour = Now.Hour,
                             .Minute = Now.Minute,
                             .Second = Now.Second,
                             .Marker = EraseResultMarker,
                             .Kind = static_cast<UINT8>(Kind)};
  CopyText(Record.Serial, Serial);
  CopyText(Record.Model, Model);
  // A model longer than the field ends in a full stop.
  constexpr UINTN ModelField = sizeof(Record.Model);
  if (Model.size() > ModelField && Model[ModelField] != 0) {
    Record.Model[ModelField - 1] = '.';
  }
  ReportStatusCodeEx(EraseResultCodeType, EraseResultCodeValue, AsBytes(Record));
  return EFI_SUCCESS;
}
