// What a boot manager works with: load option attributes, the nodes of short-form paths, and the
// protocols that lead from a path to an image.
#pragma once

#include "framework/uefi/device_path.h"
#include "framework/uefi/tables.h"

inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;

inline constexpr DEVICE_PATH_KIND MEMORY_MAPPED_NODE{HARDWARE_DEVICE_PATH, 0x03};
inline constexpr DEVICE_PATH_KIND USB_CLASS_NODE{MESSAGING_DEVICE_PATH, 0x0F};
inline constexpr DEVICE_PATH_KIND USB_WWID_NODE{MESSAGING_DEVICE_PATH, 0x10};
inline constexpr DEVICE_PATH_KIND IPV4_NODE{MESSAGING_DEVICE_PATH, 0x0C};
inline constexpr DEVICE_PATH_KIND IPV6_NODE{MESSAGING_DEVICE_PATH, 0x0D};
inline constexpr DEVICE_PATH_KIND URI_NODE{MESSAGING_DEVICE_PATH, 0x18};
inline constexpr DEVICE_PATH_KIND DNS_NODE{MESSAGING_DEVICE_PATH, 0x1F};
inline constexpr DEVICE_PATH_KIND BBS_BBS_NODE{BBS_DEVICE_PATH, 0x01};

struct [[gnu::packed]] HARDDRIVE_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MEDIA_DEVICE_PATH, 0x01};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 42};
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);

struct [[gnu::packed]] USB_CLASS_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind = USB_CLASS_NODE;
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 11};
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

/// Followed by the serial number, in UTF-16 without a terminator, up to the node's length.
struct [[gnu::packed]] USB_WWID_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind = USB_WWID_NODE;
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 10};
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct [[gnu::packed]] MEDIA_RAM_DISK_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{MEDIA_DEVICE_PATH, 0x09};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 38};
  UINT64 StartingAddress;
  UINT64 EndingAddress;
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);

struct EFI_LOAD_FILE_PROTOCOL {
  static constexpr EFI_GUID Guid = "56EC3091-954C-11D2-8E3F-00A0C969723B"_guid;

  EFI_STATUS (*LoadFile)(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                         BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
};

/// Only its presence matters here.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  static constexpr EFI_GUID Guid = "220E73B6-6BDB-4413-8405-B974B108619A"_guid;
};

struct EFI_RAM_DISK_PROTOCOL {
  static constexpr EFI_GUID Guid = "AB38A0DF-6873-44A9-87E6-D4EB56148449"_guid;

  EFI_STATUS (*Register)(UINT64 RamDiskBase, UINT64 RamDiskSize, const EFI_GUID* RamDiskType,
                         EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                         EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_STATUS (*Unregister)(EFI_DEVICE_PATH_PROTOCOL* DevicePath);
};

struct [[gnu::packed]] EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);

struct [[gnu::packed]] EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);

struct [[gnu::packed]] EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  UINT8 MaxPower;
};
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct [[gnu::packed]] EFI_USB_DEVICE_REQUEST {
  UINT8 RequestType;
  UINT8 Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
};
static_assert(sizeof(EFI_USB_DEVICE_REQUEST) == 8);

enum EFI_USB_DATA_DIRECTION : UINT32 { EfiUsbDataIn, EfiUsbDataOut, EfiUsbNoData };

/// Bits of a transfer's UsbStatus.
inline constexpr UINT32 EFI_USB_ERR_STALL = 0x02;
inline constexpr UINT32 EFI_USB_ERR_TIMEOUT = 0x20;

struct EFI_USB_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"_guid;

  EFI_STATUS (*UsbControlTransfer)(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                                   EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, void* Data,
                                   UINTN DataLength, UINT32* UsbStatus);
  UNUSED_SLOT OtherTransfers[5];
  EFI_STATUS (*GetDeviceDescriptor)(EFI_USB_IO_PROTOCOL* This,
                                    EFI_USB_DEVICE_DESCRIPTOR* Descriptor);
  EFI_STATUS (*GetConfigDescriptor)(EFI_USB_IO_PROTOCOL* This,
                                    EFI_USB_CONFIG_DESCRIPTOR* Descriptor);
  EFI_STATUS (*GetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL* This,
                                       EFI_USB_INTERFACE_DESCRIPTOR* Descriptor);
  UNUSED_SLOT GetEndpointDescriptor;
  /// *String is a new pool string.
  EFI_STATUS (*GetStringDescriptor)(EFI_USB_IO_PROTOCOL* This, UINT16 LangId, UINT8 StringId,
                                    CHAR16** String);
  EFI_STATUS (*GetSupportedLanguages)(EFI_USB_IO_PROTOCOL* This, UINT16** LangIdTable,
                                      UINT16* TableSize);
  UNUSED_SLOT PortReset;
};
static_assert(offsetof(EFI_USB_IO_PROTOCOL, GetDeviceDescriptor) == 6 * sizeof(void*));
static_assert(offsetof(EFI_USB_IO_PROTOCOL, GetConfigDescriptor) == 7 * sizeof(void*));
static_assert(offsetof(EFI_USB_IO_PROTOCOL, GetStringDescriptor) == 10 * sizeof(void*));

inline constexpr EFI_GUID EFI_FILE_SYSTEM_VOLUME_LABEL_ID =
    "DB47D7D3-FE81-11D3-9A35-0090273FC14D"_guid;

inline constexpr EFI_GUID EFI_EVENT_GROUP_AFTER_READY_TO_BOOT =
    "3A2A00AD-98B9-4CDF-A478-702777F1C10B"_guid;

/// Also the GUID of the HOB and of the configuration table that hold the same records.
inline constexpr EFI_GUID EFI_MEMORY_TYPE_INFORMATION_GUID =
    "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"_guid;

struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
static_assert(sizeof(EFI_MEMORY_TYPE_INFORMATION) == 8);

/// The Type of the entry that closes the array.
inline constexpr UINT32 EfiMaxMemoryTypeEntry = 15;

inline constexpr UINT32 BOOT_WITH_DEFAULT_SETTINGS = 0x04;
inline constexpr UINT32 BOOT_IN_RECOVERY_MODE = 0x20;

inline constexpr EFI_GUID DXE_SERVICES_TABLE_GUID = "05AD34BA-6F02-4214-952E-4DA0398E2BB9"_guid;

inline constexpr UINT64 EFI_MEMORY_RP = 0x2000;

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent = 0,
  EfiGcdMemoryTypeReserved = 1,
  EfiGcdMemoryTypeSystemMemory = 2,
  EfiGcdMemoryTypeMemoryMappedIo = 3,
};

enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp = 0,
  EfiGcdAllocateMaxAddressSearchBottomUp = 1,
  EfiGcdAllocateAddress = 2,
  EfiGcdAllocateAnySearchTopDown = 3,
  EfiGcdAllocateMaxAddressSearchTopDown = 4,
};

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;  ///< The owner of an allocated range; NULL while it is free.
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  UNUSED_SLOT AddMemorySpace;
  /// Alignment is the power of two of the boundary; BaseAddress is the limit or the place first.
  EFI_STATUS (*AllocateMemorySpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                    EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment,
                                    UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                    EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS (*FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  UNUSED_SLOT RemoveMemorySpace;
  EFI_STATUS (*GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                         EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS (*SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                         UINT64 Attributes);
  UNUSED_SLOT MemoryMapAndIoSpace[7];
  EFI_STATUS (*Dispatch)();
};
static_assert(offsetof(DXE_SERVICES, AllocateMemorySpace) == 24 + sizeof(void*));
static_assert(offsetof(DXE_SERVICES, GetMemorySpaceDescriptor) == 24 + 4 * sizeof(void*));
static_assert(offsetof(DXE_SERVICES, Dispatch) == 24 + 13 * sizeof(void*));

struct EFI_BOOT_LOGO_PROTOCOL {
  static constexpr EFI_GUID Guid = "CDEA2BD3-FC25-4C1C-B97C-B31186064990"_guid;

  EFI_STATUS (*SetBootLogo)(EFI_BOOT_LOGO_PROTOCOL* This, void* BltBuffer, UINTN DestinationX,
                            UINTN DestinationY, UINTN Width, UINTN Height);
};

inline constexpr UINT8 VARIABLE_POLICY_TYPE_LOCK_NOW = 1;

struct [[gnu::packed]] VARIABLE_POLICY_ENTRY {
  UINT32 Version;
  UINT16 Size;
  UINT16 OffsetToName;
  EFI_GUID Namespace;
  UINT32 MinSize;
  UINT32 MaxSize;
  UINT32 AttributesMustHave;
  UINT32 AttributesCantHave;
  UINT8 LockPolicyType;
  UINT8 Reserved[3];
};
static_assert(sizeof(VARIABLE_POLICY_ENTRY) == 44);

inline constexpr UINT32 VARIABLE_POLICY_ENTRY_REVISION = 0x00010000;
inline constexpr UINT32 VARIABLE_POLICY_NO_MIN_SIZE = 0;
inline constexpr UINT32 VARIABLE_POLICY_NO_MAX_SIZE = 0xFFFFFFFF;

struct EDKII_VARIABLE_POLICY_PROTOCOL {
  static constexpr EFI_GUID Guid = "81D1675C-86F6-48DF-BD95-9A6E4F0925C3"_guid;

  UINT64 Revision;
  UNUSED_SLOT DisableVariablePolicy;
  UNUSED_SLOT IsVariablePolicyEnabled;
  /// The entry is followed by the variable's name, NUL-terminated.
  EFI_STATUS (*RegisterVariablePolicy)(const VARIABLE_POLICY_ENTRY* PolicyEntry);
};
