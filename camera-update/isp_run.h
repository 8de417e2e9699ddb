// The working state of one register-level programming run, which the sequences for secure-header
// and two-bank controllers continue.
#pragma once

#include "camera-update/camera_image.h"
#include "camera-update/isp_programming.h"
#include "camera-update/signed_digest.h"

struct ISP_RUN {
  ISP_DEVICE& Device;
  Buffer Image;  ///< The caller's image, copied: the patches go here.
  ProgressFunction Progress;
  bool RestartAtEnd;
  const CAMERA_SIGNER_KEY* Signer;
  ChipKind Kind = UnknownChipKind;
  UINT8 FlashType = UnknownFlashType;
  ISP_FAILURE Failure = IspNoFailure;
  bool RecoveryUsed = false;
  UINT16 BootProductId = 0;
  CAMERA_IMAGE_INFO Identity;
  USB_IDENTITY Own{};  ///< The ids that the controller had when the run began.
  bool ProtectPinsModule = false;
  UINT8 BankFlags = 0;

  UINT32 Size() const { return static_cast<UINT32>(Image.size()); }

  /// Records why the run failed; a step that failed without a status still fails.
  EFI_STATUS Fail(ISP_FAILURE Code, EFI_STATUS Status) {
    Failure = Code;
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
};

/// Everything the banked write needs, worked out before anything is written.
struct BANK_PLAN {
  UINT8 ImageKind;
  UINT64 Base;
  UINT32 Version;
  UINT32 SignedLength;
  bool SignedLengthGiven;
  UINT32 BootLength;
  UINT32 VersionRecord;
  UINT8 NextBank;
  SECURE_IMAGE_HEADER Header;  ///< The controller's, in host order.
  SHA256_DIGEST Expected;
};

/// The banked write of Image over a controller whose first sector is Sector0, or why it is refused:
/// EFI_SECURITY_VIOLATION for a digest that the signature does not name or a version below the
/// active bank's, EFI_ACCESS_DENIED for a bank that may not be used, EFI_VOLUME_CORRUPTED for a
/// header whose bank count or active bank does not hold.
Result<BANK_PLAN> PlanBankedWrite(Bytes Image, Bytes Sector0, Bytes Trailer,
                                  const CAMERA_SIGNER_KEY* Signer);

/// Kinds 'p' and 'q': the secure header, anti-rollback and the banked or plain write.
EFI_STATUS ProgramSecureController(ISP_RUN& Run);

/// Signed programming for controllers with a secure header; the plain whole-image write for those
/// without.
EFI_STATUS ProgramSignedImage(ISP_DEVICE& Device, Bytes Image, Bytes Trailer,
                              const CAMERA_SIGNER_KEY* Signer, ProgressFunction Progress);

/// EFI_OUT_OF_RESOURCES when the controller has no secure header: the caller programs plainly.
EFI_STATUS ProgramBankedImage(ISP_DEVICE& Device, Bytes Image, Bytes Trailer,
                              const CAMERA_SIGNER_KEY* Signer, ProgressFunction Progress);

/// Kind 'n' controllers whose flash keeps a control sector for two banks.
EFI_STATUS ProgramTwoBankImage(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress,
                               ISP_FAILURE& Failure);
