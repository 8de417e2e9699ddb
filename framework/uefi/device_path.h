// Device path nodes. Each node type names its own `Kind`, which framework/device_path.h matches on.
#pragma once

#include "framework/uefi/types.h"

enum : UINT8 {
  HARDWARE_DEVICE_PATH = 0x01,
  ACPI_DEVICE_PATH = 0x02,
  MESSAGING_DEVICE_PATH = 0x03,
  MEDIA_DEVICE_PATH = 0x04,
  BBS_DEVICE_PATH = 0x05,
  END_DEVICE_PATH_TYPE = 0x7F,
};

struct DEVICE_PATH_KIND {
  UINT8 Type;
  UINT8 SubType;

  friend constexpr bool operator==(DEVICE_PATH_KIND, DEVICE_PATH_KIND) = default;
};

struct [[gnu::packed]] EFI_DEVICE_PATH_PROTOCOL {
  static constexpr EFI_GUID Guid = "09576E91-6D3F-11D2-8E39-00A0C969723B"_guid;

  DEVICE_PATH_KIND Kind;
  UINT16 Length;
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr DEVICE_PATH_KIND END_ENTIRE_NODE{END_DEVICE_PATH_TYPE, 0xFF};
inline constexpr DEVICE_PATH_KIND FILE_PATH_NODE{MEDIA_DEVICE_PATH, 0x04};
inline constexpr DEVICE_PATH_KIND USB_NODE{MESSAGING_DEVICE_PATH, 0x05};
inline constexpr DEVICE_PATH_KIND WIFI_NODE{MESSAGING_DEVICE_PATH, 0x1C};

struct [[gnu::packed]] PCI_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{HARDWARE_DEVICE_PATH, 0x01};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 6};
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct [[gnu::packed]] USB_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind = USB_NODE;
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 6};
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct [[gnu::packed]] VENDOR_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{HARDWARE_DEVICE_PATH, 0x04};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 20};
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

inline constexpr UINT32 PCI_ROOT_BRIDGE_HID = 0x0A0341D0;  // PNP0A03

struct [[gnu::packed]] ACPI_HID_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{ACPI_DEVICE_PATH, 0x01};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 12};
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

struct [[gnu::packed]] SATA_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MESSAGING_DEVICE_PATH, 0x12};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 10};
  UINT16 HbaPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

struct [[gnu::packed]] NVME_NAMESPACE_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MESSAGING_DEVICE_PATH, 0x17};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 16};
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

struct [[gnu::packed]] UFS_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MESSAGING_DEVICE_PATH, 0x19};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 6};
  UINT8 Pun;
  UINT8 Lun;
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

struct [[gnu::packed]] EMMC_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MESSAGING_DEVICE_PATH, 0x1D};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 5};
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct [[gnu::packed]] MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MEDIA_DEVICE_PATH, 0x06};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 20};
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
