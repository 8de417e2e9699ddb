// The camera update driver's state and its steps: discovery of the built-in cameras and their
// record, their texts in setup, registration for updates, and the update callback.
#pragma once

#include "camera-update/isp_programming.h"
#include "camera-update/payload.h"
#include "framework/device_path.h"
#include "framework/hii.h"
#include "framework/uefi/firmware_management.h"
#include "include/camera_update.h"

constexpr UINT8 UnknownCameraCount = 0xFF;

/// The state of the driver for one boot.
struct CAMERA_DRIVER {
  UINT8 CameraCount = UnknownCameraCount;
  Vector<DevicePath> Known;  ///< The cameras found in this boot, by their paths.

  // The update.
  QZ_DEVICE_UPDATE_REGISTRY_PROTOCOL* Registry = nullptr;
  bool SingleCameraEnabled = false;
  UINT32 CurrentVersion = 0;
  UINT32 NewVersion = 0;
  UINT32 PayloadVersion = 0;
  UINT32 LowestSupportedVersion = 0;
  CAMERA_INFO Info{};
  UINT32 UpdatedSlots = 0;
  UINT8 CamerasDone = 0;
  UINT8 RealtekSteps = 0;
  UINT8 SunplusSteps = 0;
  bool RealtekNoticeSent = false;
  EFI_HANDLE FmpDriver = nullptr;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL* Fmp = nullptr;
  EFI_HANDLE FmpHandle = nullptr;
  HiiPackageList Strings;
};

CAMERA_DRIVER& CameraDriver();

// Discovery.

bool IsCameraInfoValid();
UINT8 GetCameraLayout();
UINT8 DiscoverCameras();
bool IsKnownCamera(const PathNode* Path);
bool HasVendorExtensionUnit(EFI_USB_IO_PROTOCOL& UsbIo);
void PublishCameraVersionText(const CAMERA_INFO& Info);
/// "0105" for 0x0105: the low 16 bits as four hexadecimal digits.
FixedString<8> FormatCameraVersion(UINT32 Version);
bool IsSlotInUse(const CAMERA_INFO_ENTRY& Entry);
Result<CAMERA_INFO> ReadCameraInfo();
UINT32 CameraInfoCrc(CAMERA_INFO Info);

// Registration and updates.

EFI_STATUS RegisterCameras(const CAMERA_INFO& Info, Bytes Config);
EFI_STATUS CameraUpdateCallback(CAMERA_UPDATE_RECORD* Record);
/// "20100" for 0x14010000: the four bytes in decimal, most significant first.
FixedAscii<24> FormatInventoryVersion(UINT32 Version);

/// The copy's path for an image type, when FirmwareUpdate asks for one; its name stays a file
/// name in the copies' folder.
Result<String> GetImageCopyPath(const EFI_GUID& ImageType);

/// The embedded controller learns that every camera was updated.
EFI_STATUS NotifyEmbeddedController();

/// The signer whose images the platform accepts, from the build settings; null without one.
const CAMERA_SIGNER_KEY* CameraSignerKey();
