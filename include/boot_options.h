// What the boot-option code shares with its neighbours: the platform trailer of load option
// variables, the platform's two boot variables, and the platform services that a boot calls.
#pragma once

#include "framework/uefi/console.h"
#include "framework/uefi/device_path.h"
#include "include/variables.h"

/// Ends every load option variable that this system writes, after the optional data.
struct [[gnu::packed]] LOAD_OPTION_TRAILER {
  UINT32 Flags;
  UINT32 Signature;
};
static_assert(sizeof(LOAD_OPTION_TRAILER) == 8 && offsetof(LOAD_OPTION_TRAILER, Signature) == 4);

inline constexpr UINT32 LOAD_OPTION_TRAILER_SIGNATURE = 0x515A5349;  // "QZSI"

/// Bit 0 set with bit 1 clear lets the boot menu list an inactive option.
inline constexpr UINT32 TRAILER_LIST_INACTIVE = 0x1;
inline constexpr UINT32 TRAILER_LIST_INACTIVE_MASK = 0x3;
inline constexpr UINT32 TRAILER_DEVICE_CLASS_MASK = 0x7F8;
inline constexpr UINT32 TRAILER_DEVICE_CLASS_CDROM = 0x8;  ///< Class 1.
inline constexpr UINT32 TRAILER_REFUSED = 0x08000000;

inline constexpr UINTN PLATFORM_BOOT_ENTRIES = 25;

/// The platform's boot order: the variable QZ_UefiBootOrder.
struct [[gnu::packed]] QZ_UEFI_BOOT_ORDER {
  UINT16 Count;
  UINT8 Order[PLATFORM_BOOT_ENTRIES];  ///< 1-based indices into the arrays below; 0 for none.
  UINT16 OptionNumber[PLATFORM_BOOT_ENTRIES];
  UINT8 RecoverySetting;  ///< Kept for OS recovery.
  UINT8 KeepOrder;        ///< Non-zero: OS recovery leaves the order as it is.
  UINT8 Enabled[PLATFORM_BOOT_ENTRIES];
};
static_assert(sizeof(QZ_UEFI_BOOT_ORDER) == 104);
static_assert(offsetof(QZ_UEFI_BOOT_ORDER, Order) == 2);
static_assert(offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber) == 27);
static_assert(offsetof(QZ_UEFI_BOOT_ORDER, RecoverySetting) == 77);
static_assert(offsetof(QZ_UEFI_BOOT_ORDER, KeepOrder) == 78);
static_assert(offsetof(QZ_UEFI_BOOT_ORDER, Enabled) == 79);

/// The boot device switches of setup: the variable QZ_BootOptions.
struct [[gnu::packed]] QZ_BOOT_OPTIONS {
  UINT8 NetworkBoot;
  UINT8 Reserved;
  UINT8 FastBoot;
  UINT8 StartupDelay;  ///< 0..12 for 0..60 seconds in steps of 5.
  UINT8 CdromBoot;
  UINT8 UsbStorageBoot;
};
static_assert(sizeof(QZ_BOOT_OPTIONS) == 6 && offsetof(QZ_BOOT_OPTIONS, UsbStorageBoot) == 5);

inline constexpr VariableName UefiBootOrderVariable{u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName BootOptionsVariable{u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID};

/// The cache of the full paths that short-form hard-drive paths were expanded to.
inline constexpr EFI_GUID HD_BOOT_DEVICE_PATH_VARIABLE_GUID =
    "6F11A649-940A-4140-8DE6-39752D86DEC2"_guid;

inline constexpr EFI_GUID QZ_PREBOOT_SMM_NOTIFY_GUID = "7A8FBB2C-79D0-43A6-A8C6-4BB5D0D49806"_guid;
inline constexpr EFI_GUID QZ_SECURE_BOOT_NOTICE_PACKAGE_GUID =
    "93B73455-2217-4882-AD32-C807F51AE362"_guid;

/// The platform's full-screen notice that waits for one of the accepted keys.
struct QZ_NOTICE_DIALOG_PROTOCOL {
  static constexpr EFI_GUID Guid = "1D91692A-268B-4511-8A6B-1CC1592D054D"_guid;

  /// *Selection receives the index of the key that was pressed.
  EFI_STATUS (*Show)(const CHAR16* Title, const CHAR16* const* Lines, UINTN LineCount,
                     const EFI_INPUT_KEY* Keys, UINTN KeyCount, BOOLEAN Timeout, UINTN Seconds,
                     UINTN* Selection, BOOLEAN ClearAfter);
};

struct FILE_BROWSER_FILTER {
  const CHAR16* const* Extensions;
  UINTN Count;
};

/// Lets the user pick a file on any volume. Both results are new pool buffers.
struct QZ_FILE_BROWSER_PROTOCOL {
  static constexpr EFI_GUID Guid = "DEBEACEF-4BE8-40FB-8868-7AE9EB925CEB"_guid;

  EFI_STATUS (*Browse)(const FILE_BROWSER_FILTER* Filter, CHAR16** FileName,
                       EFI_DEVICE_PATH_PROTOCOL** DevicePath);
};

/// Volumes that no boot may start from, such as those of a recovery image.
struct QZ_VOLUME_LABEL_FILTER_PROTOCOL {
  static constexpr EFI_GUID Guid = "92E56827-0FA2-44E3-A054-822C4BA51590"_guid;

  /// Length counts the label's characters with its terminator.
  EFI_STATUS (*Register)(const CHAR16* Label, UINTN Length);
  /// TRUE: the volume with this label is skipped.
  BOOLEAN (*IsFiltered)(const CHAR16* Label);
};

/// Readies the console for a network boot.
struct QZ_CONSOLE_PREPARE_PROTOCOL {
  static constexpr EFI_GUID Guid = "A10FF517-F6FE-4100-861A-F729FE0FC117"_guid;

  EFI_STATUS (*Prepare)();

  /// Undoes Prepare. May be null on a platform whose preparation needs no undoing.
  EFI_STATUS (*Restore)();
};

/// Installed while the video mode is to stay as a boot left it.
struct QZ_KEEP_VIDEO_MODE_MARKER_PROTOCOL {
  static constexpr EFI_GUID Guid = "5BCC6A4E-26A4-49DC-8074-39734A92979E"_guid;
};

/// Installed by a feature that is armed (OS recovery, remote diagnostics, the camera update).
struct QZ_FEATURE_ACTIVE_MARKER_PROTOCOL {
  static constexpr EFI_GUID Guid = "353E1856-B725-4D11-86DD-F18A5BCFF98D"_guid;
};

inline constexpr UINT32 PLATFORM_MODE_QUERY = 5;
inline constexpr UINT32 PLATFORM_MODE_SPECIAL = 1;

struct QZ_PLATFORM_MODE_PROTOCOL {
  static constexpr EFI_GUID Guid = "CF3BB910-677E-4E8F-8820-24A2F51F7A47"_guid;

  /// *Mode is preset to PLATFORM_MODE_QUERY.
  EFI_STATUS (*GetMode)(UINT32* Mode);
};

struct QZ_BOOT_PLATFORM_HOOK_PROTOCOL {
  static constexpr EFI_GUID Guid = "A5F5A510-F98F-47CC-843B-C58B4A017C0E"_guid;

  EFI_STATUS (*BeforeProtectedBoot)();
};

/// The pre-boot message that SMM receives before every boot.
struct PREBOOT_SMM_MESSAGE {
  UINT64 Value;
};
static_assert(sizeof(PREBOOT_SMM_MESSAGE) == 8);
