// Writing a new firmware image into a Sunplus controller's flash: through its firmware upgrade
// interface when it has one, else register by register, with the first block written last so
// that the controller never starts a half-written image.
#pragma once

#include "camera-update/flash_access.h"
#include "camera-update/signed_digest.h"
#include "framework/functional.h"

/// Told the completion in percent as the work goes on.
using ProgressFunction = FunctionRef<void(UINTN Completion)>;

/// Why a run failed, as the controller's failure record keeps it.
enum ISP_FAILURE : UINT8 {
  IspNoFailure = 0,
  IspWriteProtected = 1,
  IspFlashTypeFailed = 2,
  IspChipKindFailed = 3,
  IspBankVersionUnreadable = 4,
  IspSectorZeroUnreadable = 5,
  IspHeaderKindUnreadable = 6,
  IspKindOneForKindZero = 7,
  IspMigrationModeFailed = 8,
  IspMigrationUnlockFailed = 9,
  IspHeaderAreaWriteFailed = 10,
  IspRestartFailed = 11,
  IspNotFoundAfterMigration = 12,
  IspLeaveModeFailed = 13,
  IspNoSecureHeader = 15,
  IspHeaderModeFailed = 17,
  IspHeaderUnlockFailed = 18,
  IspHeaderWriteFailed = 19,
  IspNotFoundAfterHeader = 20,
  IspProtectPinsFailed = 22,
  IspTwoBankForSingleBank = 23,
  IspControllerNewer = 24,
  IspNotFoundAfterSwitch = 25,
  IspControlSectorUnreadable = 26,
  IspBankFlagsUnreadable = 27,
  IspNoLayoutMarker = 28,
  IspLayoutsDiffer = 29,
  IspBankEraseFailed = 30,
  IspBankWriteFailed = 31,
  IspBankReadFailed = 32,
  IspBankVerifyFailed = 33,
  IspControlWriteFailed = 34,
  IspSectorZeroEraseFailed = 35,
  IspNotFoundAfterRestart = 36,
  IspCommandSetFailed = 37,
  IspStatusClearFailed = 38,
  IspEraseFailed = 39,
  IspBlockSizeFailed = 40,
  IspMarkerWriteFailed = 41,
  IspWriteFailed = 42,
  IspReadBackFailed = 43,
  IspBodyMismatch = 44,
  IspFirstBlockWriteFailed = 45,
  IspFirstBlockReadFailed = 46,
  IspFirstBlockMismatch = 47,
};

/// Through the firmware upgrade interface when the open saw one, else ProgramIsp.
EFI_STATUS ProgramCameraImage(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress,
                              bool RestartAtEnd, const ISP_PROBE& Probe,
                              const CAMERA_SIGNER_KEY* Signer);

/// Register-level programming, with one recovery pass. The image is not changed: the patches that
/// the controller needs go into a copy. Signed images need the signer's key; without one (null)
/// a controller that checks signatures is not programmed.
EFI_STATUS ProgramIsp(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress, bool RestartAtEnd,
                      const CAMERA_SIGNER_KEY* Signer);

/// The byte that tells a controller's boot code which command set its flash needs, and where the
/// image keeps it; Offset 0 for kinds without one.
struct IMAGE_PATCH {
  UINT32 Offset;
  UINT8 Value;
};
Result<IMAGE_PATCH> CommandSetPatch(ChipKind Kind, UINT8 CommandSet);

/// The USB firmware upgrade of the controller, or of the boot loader that it switched to.
EFI_STATUS DfuDownload(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress);
