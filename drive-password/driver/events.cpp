// Password changes made in setup are reported to the platform as status codes with the drive's
// serial number and the time; checks that the user sees end with a tone.
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/drive_names.h"
#include "framework/status_code.h"
#include "framework/time.h"
#include "setup-hub/lib/audio_alert.h"

namespace {

constexpr UINT32 DrivePasswordStatusType = 0x40000001;
constexpr UINT32 DrivePasswordStatusValue = 0xF0880000;

}  // namespace

EFI_STATUS ReportDrivePasswordEvent(UINT8 Kind, const CHAR8* Serial) {
  if (Kind > DrivePasswordSet) {
    return EFI_INVALID_PARAMETER;
  }
  DRIVE_PASSWORD_EVENT_RECORD Record{.Tag = 7, .Marker = 0x15, .Kind = Kind};
  if (const auto Now = GetTime()) {
    Record.Year = Now->Year;
    Record.Month = Now->Month;
    Record.Day = Now->Day;
    Record.Hour = Now->Hour;
    Record.Minute = Now->Minute;
    Record.Second = Now->Second;
  }
  if (Serial != nullptr) {
    // Up to 20 characters; a serial that fills the field has no null byte.
    for (UINTN Index = 0; Index < sizeof(Record.Serial) && Serial[Index] != 0; Index++) {
      Record.Serial[Index] = Serial[Index];
    }
  }
  ReportStatusCodeEx(DrivePasswordStatusType, DrivePasswordStatusValue, AsBytes(Record));
  return EFI_SUCCESS;
}

EFI_STATUS ReportOpalDriveEvent(UINT8 Kind, const DRIVE_ENTRY& Drive) {
  if (Drive.Controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Text = GetNvmeIdentifyText(Drive.Controller);
  if (!Text) {
    return EFI_NOT_FOUND;
  }
  const auto Serial = NvmeIdentityTexts(Text->Text()).Serial;
  return ReportDrivePasswordEvent(Kind, Serial.CStr());
}

void PlayFailureTone() { PlayAudioAlert(&QZ_AUDIO_ALERT_PROTOCOL::PlayFailure); }

void PlaySuccessTone() { PlayAudioAlert(&QZ_AUDIO_ALERT_PROTOCOL::PlaySuccess); }
