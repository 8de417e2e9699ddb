// Small services of the platform that several images call.
#pragma once

#include "framework/uefi/device_path.h"

/// A connector of the board and the name printed beside it.
struct STORAGE_PORT_LABEL_ENTRY {
  LIST_ENTRY Link;
  UINT8 Reserved[16];
  const EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID StringId;
};
static_assert(offsetof(STORAGE_PORT_LABEL_ENTRY, DevicePath) == 32);

struct QZ_PLATFORM_CORE_PROTOCOL {
  static constexpr EFI_GUID Guid = "1B1872A5-8765-4AFA-ADCB-8C9E648A2A12"_guid;

  UNUSED_SLOT Slots0To38[39];

  /// The platform's hook before a feature resets the machine. The argument is always 0.
  void (*PrepareForReset)(UINTN Reserved);
  UNUSED_SLOT Slot40;

  /// The platform's video initialisation, called once PCI is enumerated and before End of DXE.
  EFI_STATUS (*InitializeVideo)();
  UNUSED_SLOT Slots42To43[2];

  /// The head of a list of STORAGE_PORT_LABEL_ENTRY.
  LIST_ENTRY* StoragePortLabels;
  UINT8 Reserved[10];

  /// 1 keeps the start-up error screens from being shown.
  UINT8 HideErrorScreens;
};
static_assert(offsetof(QZ_PLATFORM_CORE_PROTOCOL, PrepareForReset) == 39 * sizeof(void*));
static_assert(offsetof(QZ_PLATFORM_CORE_PROTOCOL, InitializeVideo) == 41 * sizeof(void*));
static_assert(offsetof(QZ_PLATFORM_CORE_PROTOCOL, StoragePortLabels) == 0x160);
static_assert(offsetof(QZ_PLATFORM_CORE_PROTOCOL, HideErrorScreens) == 370);

struct QZ_MANUFACTURING_MODE_PROTOCOL {
  static constexpr EFI_GUID Guid = "B41E3550-8934-4A22-9590-D1FCCABF0A13"_guid;

  BOOLEAN (*IsActive)();
};

struct FACTORY_STATE_BLOCK {
  UINT32 State;
  UINT8 Reserved[28];
};
static_assert(sizeof(FACTORY_STATE_BLOCK) == 32);

struct QZ_FACTORY_EVENT_PROTOCOL {
  static constexpr EFI_GUID Guid = "DB78E8A8-B2D4-4E48-B7E6-40150A183BA4"_guid;

  EFI_STATUS (*GetState)(UINT32* State);
  EFI_STATUS (*SetState)(const FACTORY_STATE_BLOCK* Block);
};

/// Supplies the value that the boot code sends to SMM before it boots. Any slot may be null.
struct QZ_PREBOOT_NOTIFY_PROTOCOL {
  static constexpr EFI_GUID Guid = "B8702784-CCE3-49F0-BF97-9437CB46CE7D"_guid;

  UINT64 (*GetToken)();
  UNUSED_SLOT Slots1To3[3];
  UINT64 (*GetNotifyValue)(UINT64 Token);
};

struct EMBEDDED_STORAGE_LOCATION {
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved[4];
};
static_assert(sizeof(EMBEDDED_STORAGE_LOCATION) == 7);

/// The controller of the embedded storage device.
struct QZ_EMBEDDED_STORAGE_PCI_PROTOCOL {
  static constexpr EFI_GUID Guid = "2D460A58-0923-4989-A131-22BCD9DC211A"_guid;

  BOOLEAN (*IsPresent)();
  UNUSED_SLOT Slots1To3[3];
  EFI_STATUS (*GetLocation)(EMBEDDED_STORAGE_LOCATION* Location);
  EFI_STATUS (*Prepare)();
};

struct QZ_EMBEDDED_STORAGE_PATH_PROTOCOL {
  static constexpr EFI_GUID Guid = "9956FD84-FFC7-4FC9-8447-64B7847D59A6"_guid;

  /// The path stays the platform's.
  EFI_STATUS (*GetPath)(const EFI_DEVICE_PATH_PROTOCOL** Path);
};

struct QZ_REMOVABLE_MEDIA_FILE_PROTOCOL {
  static constexpr EFI_GUID Guid = "CA14C842-BAB8-4ED1-A561-E55A8A330C50"_guid;

  UNUSED_SLOT Slot0;

  /// EFI_NO_MEDIA when there is no removable medium. The first three arguments are always 0.
  EFI_STATUS (*WriteFile)(UINTN Reserved1, UINTN Reserved2, UINTN Reserved3, const CHAR16* FileName,
                          const void* Data, UINT32 Size);
};

inline constexpr UINTN HASH_ID_SHA256 = 2;

struct QZ_IMAGE_CRYPTO_PROTOCOL {
  static constexpr EFI_GUID Guid = "48AE8919-F69B-4235-BC2C-F31C252A03D2"_guid;

  /// EFI_SUCCESS for a good signature over the Count pieces of data.
  EFI_STATUS (*Verify)(const void* const* DataPointers, const UINTN* DataSizes, UINTN Count,
                       const UINT8* Key, UINTN KeySize, const UINT8* Signature, UINTN SignatureSize,
                       UINTN HashId);
  EFI_STATUS (*Hash)(UINTN HashId, const void* Data, UINTN Size, UINT8* Digest, UINTN* DigestSize);
};

/// Installed by the first image that starts; the list is for the platform's use.
struct QZ_SHARED_LIST_PROTOCOL {
  static constexpr EFI_GUID Guid = "7C20E8A8-CEB7-4ACC-B8AC-D5BE4E659D8C"_guid;

  UINT64 Reserved;
  LIST_ENTRY Head;
};
static_assert(sizeof(QZ_SHARED_LIST_PROTOCOL) == 24);
