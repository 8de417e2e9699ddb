// The embedded controller's ACPI interface: a command and status port and a data port. Bit 6 of
// its byte 0x7B tells the platform that the cameras were updated.
#include "camera-update/camera_driver.h"
#include "framework/hardware.h"
#include "framework/time.h"

namespace {

constexpr UINT16 EcCommandPort = 0x66;
constexpr UINT16 EcDataPort = 0x62;
constexpr UINT8 OutputFull = 0x01;
constexpr UINT8 InputFull = 0x02;
constexpr UINT8 EcRead = 0x80;
constexpr UINT8 EcWrite = 0x81;
constexpr UINT8 CameraByte = 0x7B;
constexpr UINT8 CamerasUpdated = 0x40;
constexpr UINTN MostPolls = 0x20000;
constexpr Duration PollPeriod = Microseconds(15);

/// Until the input buffer is empty, or (WaitForOutput) the output buffer is full.
EFI_STATUS EcWaitStatus(bool WaitForOutput) {
  for (UINTN Poll = 0; Poll < MostPolls; Poll++) {
    const UINT8 Status = IoRead8(EcCommandPort);
    if (WaitForOutput ? (Status & OutputFull) != 0 : (Status & InputFull) == 0) {
      return EFI_SUCCESS;
    }
    Stall(PollPeriod);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS EcSendCommand(UINT8 Command) {
  UINTN Drained = 0;
  for (; (IoRead8(EcCommandPort) & OutputFull) != 0; Drained++) {
    if (Drained == MostPolls) {
      return EFI_TIMEOUT;
    }
    Ignore(IoRead8(EcDataPort));
    Stall(PollPeriod);
  }
  TRY(EcWaitStatus(false));
  IoWrite8(EcCommandPort, Command);
  return EFI_SUCCESS;
}

EFI_STATUS EcWriteCameraByte(UINT8 Value) {
  TRY(EcSendCommand(EcWrite));
  TRY(EcWaitStatus(false));
  IoWrite8(EcDataPort, CameraByte);
  TRY(EcWaitStatus(false));
  IoWrite8(EcDataPort, Value);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NotifyEmbeddedController() {
  TRY(EcSendCommand(EcRead));
  TRY(EcWaitStatus(false));
  IoWrite8(EcDataPort, CameraByte);
  TRY(EcWaitStatus(true));
  const UINT8 Value = IoRead8(EcDataPort);
  TRY(EcWriteCameraByte(Value | CamerasUpdated));
  Stall(Milliseconds(5));
  return EFI_SUCCESS;
}
