// What the camera firmware update shares with the platform: the camera record, the update
// payload's records, and the platform services that locate cameras, take their updates and count
// them.
#pragma once

#include "framework/uefi/types.h"

inline constexpr EFI_GUID QZ_CAMERA_VERSION_VARIABLE_GUID =
    "50A24076-B36E-44F7-A70D-7DB9A6BFC306"_guid;

/// Image types: A and B name Realtek controllers, C and D Sunplus ones.
inline constexpr EFI_GUID QZ_CAMERA_IMAGE_TYPE_GUID_A = "B58CFC31-3A86-6286-A620-F2A1C6C03AC2"_guid;
inline constexpr EFI_GUID QZ_CAMERA_IMAGE_TYPE_GUID_B = "0F3A9E4E-18EB-695C-AF06-124C95AE649B"_guid;
inline constexpr EFI_GUID QZ_CAMERA_IMAGE_TYPE_GUID_C = "BAE9716C-E96D-6083-96E2-A86DA2AC80F6"_guid;
inline constexpr EFI_GUID QZ_CAMERA_IMAGE_TYPE_GUID_D = "D381E9E2-75C8-4F64-B3B8-4381B1574D80"_guid;

/// The Realtek controllers' extension unit, in their configuration descriptor.
inline constexpr EFI_GUID CAMERA_VENDOR_XU_GUID = "1229A78C-47B4-4094-B0CE-DB07386FB938"_guid;

/// The firmware management driver of the Realtek controllers, in the camera update's volume.
inline constexpr EFI_GUID QZ_CAMERA_FMP_DRIVER_FILE_GUID =
    "39EC181A-11BF-6F06-855B-62CD6532569C"_guid;

inline constexpr UINT8 CAMERA_VENDOR_REALTEK = 1;
inline constexpr UINT8 CAMERA_VENDOR_SUNPLUS = 2;
inline constexpr UINT8 CAMERA_LOCATION_FRONT = 0x20;
inline constexpr UINT8 CAMERA_LOCATION_REAR = 0x21;

#pragma pack(push, 1)

struct CAMERA_INFO_ENTRY {
  UINT8 VendorKind;  ///< 0xFF: empty
  UINT8 Location;
  UINT32 Version;
  UINT16 VendorId;  ///< 0xFFFF: empty
  UINT16 ProductId;
};
static_assert(sizeof(CAMERA_INFO_ENTRY) == 10);

/// The variable CameraInfo: the cameras found and the versions they run.
struct CAMERA_INFO {
  CAMERA_INFO_ENTRY Entries[2];
  UINT32 Count;  ///< Readers use its low byte.
  UINT32 Crc32;  ///< Of all 28 bytes with this field 0.
};
static_assert(sizeof(CAMERA_INFO) == 28);
static_assert(offsetof(CAMERA_INFO, Count) == 20 && offsetof(CAMERA_INFO, Crc32) == 24);

/// The unit of an update payload. The outer record's image is a run of inner records.
struct CAMERA_UPDATE_RECORD {
  EFI_GUID ImageType;
  UINT32 HeaderSize;  ///< The image starts this far from the record.
  UINT32 Reserved;
  UINT32 TotalSize;  ///< The next record starts this far from this one.
  UINT32 Version;
};
static_assert(sizeof(CAMERA_UPDATE_RECORD) == 32);

/// An entry of the variable FirmwareUpdate, which other platform components write.
struct FIRMWARE_UPDATE_ENTRY {
  EFI_GUID ImageType;
  UINT8 Reserved1[24];
  UINT32 Flags;  ///< FIRMWARE_UPDATE_KEEP_COPY
  UINT8 Reserved2[64];
  CHAR8 Name[64];  ///< NUL-terminated
};
static_assert(sizeof(FIRMWARE_UPDATE_ENTRY) == 172);
static_assert(offsetof(FIRMWARE_UPDATE_ENTRY, Flags) == 40);
static_assert(offsetof(FIRMWARE_UPDATE_ENTRY, Name) == 108);

inline constexpr UINTN FIRMWARE_UPDATE_ENTRIES_OFFSET = 16;
inline constexpr UINT32 FIRMWARE_UPDATE_KEEP_COPY = 1U << 2;

#pragma pack(pop)

/// The platform's knowledge of where a built-in device sits.
struct QZ_BUILTIN_DEVICE_LOCATION_PROTOCOL {
  static constexpr EFI_GUID Guid = "2226073D-02DC-49D9-A6FE-D5E5E345DA5F"_guid;

  UNUSED_SLOT Slot0;
  /// *Location is CAMERA_LOCATION_FRONT or CAMERA_LOCATION_REAR for a built-in camera.
  EFI_STATUS (*GetLocation)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* Location,
                            UINTN Reserved1, UINTN Reserved2);
};

/// Takes a payload for an image type and hands it to the callback that registered the type.
using CAMERA_UPDATE_CALLBACK = EFI_STATUS (*)(CAMERA_UPDATE_RECORD* Record);

/// The platform's firmware-update front end.
struct QZ_DEVICE_UPDATE_REGISTRY_PROTOCOL {
  static constexpr EFI_GUID Guid = "1FDD7D90-27E5-48BD-B984-D06BD3FCDDEB"_guid;

  EFI_STATUS (*Register)(const EFI_GUID* ImageType, UINT32 Kind, UINT32 LowestSupportedVersion,
                         UINT32 Flags, UINT32 Class, UINT32 NameLength, const CHAR8* Name,
                         const CHAR8* VendorName, CAMERA_UPDATE_CALLBACK Callback);
  EFI_STATUS (*Progress)(const EFI_GUID* CallerId, UINTN Style, UINTN Foreground, UINTN Background,
                         UINTN Kind, const CHAR16* CurrentVersion, const CHAR16* NewVersion,
                         UINTN Completion, UINTN Reserved);
  UNUSED_SLOT Slots2To7[6];
  /// State 1 when an update starts, 0 when it ends.
  EFI_STATUS (*StepNotice)(const EFI_GUID* ImageType, UINT32 PayloadVersion, UINT32 State,
                           UINT32 Value);
};
static_assert(offsetof(QZ_DEVICE_UPDATE_REGISTRY_PROTOCOL, StepNotice) == 8 * sizeof(void*));

inline constexpr UINT32 CAMERA_UPDATE_STEP_END = 0;
inline constexpr UINT32 CAMERA_UPDATE_STEP_START = 1;

/// The platform's device inventory.
struct QZ_DEVICE_INVENTORY_PROTOCOL {
  static constexpr EFI_GUID Guid = "7FED50B6-E46B-4E80-A5AB-4A9F23E861CE"_guid;

  EFI_STATUS (*Report)(QZ_DEVICE_INVENTORY_PROTOCOL* This, const EFI_GUID* ImageType,
                       UINT32 LowestSupportedVersion, const CHAR8* VendorName, const CHAR8* Name,
                       const CHAR8* VersionText);
};

/// Counts the camera updates of a boot; its interface starts with the count.
struct QZ_CAMERA_UPDATE_COUNTER_PROTOCOL {
  static constexpr EFI_GUID Guid = "B15D9CCC-08AC-4703-A1C1-5CEEEED18F94"_guid;

  UINT16 Count;
};

/// Pulsed after each camera's update.
struct QZ_CAMERA_UPDATE_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "2822B618-1D9C-48AF-979B-B0B57A241332"_guid;
};

/// The dynamic PCDs of the update (by token alone): the record being applied, and a switch that
/// keeps the embedded controller from being told.
inline constexpr UINTN CAMERA_UPDATE_RECORD_PCD = 0x413;
inline constexpr UINTN CAMERA_UPDATE_QUIET_PCD = 0x414;

/// The platform's own way of taking a device update payload, from local media or from a caller:
/// the payload goes to the callback that registered its outer record's image type. (The firmware
/// update from local media that setup starts is another service, QZ_LOCAL_MEDIA_UPDATE_PROTOCOL.)
struct QZ_DEVICE_PAYLOAD_PROTOCOL {
  static constexpr EFI_GUID Guid = "B186F3FF-7EC7-4328-8020-EE517160CE93"_guid;

  /// EFI_NOT_FOUND when no device registered the payload's type.
  EFI_STATUS (*ApplyPayload)(const void* Payload, UINTN Size);
};

/// Where the platform looks for a payload on each volume at boot-UI-ready; it is applied once and
/// then deleted.
inline constexpr const CHAR16* LOCAL_MEDIA_UPDATE_FILE = u"\\QZ\\DEVUPD.BIN";
