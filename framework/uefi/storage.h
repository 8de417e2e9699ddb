// Block devices and the services that storage drivers add to them.
#pragma once

#include "framework/uefi/types.h"

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001F;

struct EFI_BLOCK_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = "964E5B21-6459-11D2-8E39-00A0C969723B"_guid;

  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  EFI_STATUS (*Reset)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);
  EFI_STATUS (*ReadBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                           void* Buffer);
  EFI_STATUS (*WriteBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                            const void* Buffer);
  EFI_STATUS (*FlushBlocks)(EFI_BLOCK_IO_PROTOCOL* This);
};

struct EFI_DISK_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = "CE345171-BA0B-11D2-8E4F-00A0C969723B"_guid;

  UINT64 Revision;
  EFI_STATUS (*ReadDisk)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                         void* Buffer);
  EFI_STATUS (*WriteDisk)(EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                          const void* Buffer);
};

inline constexpr EFI_GUID EFI_DISK_INFO_AHCI_INTERFACE_GUID =
    "9E498932-4ABC-45AF-A34D-0247787BE7C6"_guid;
inline constexpr EFI_GUID EFI_DISK_INFO_NVME_INTERFACE_GUID =
    "3AB14680-5D3F-4A4D-BCDC-CC380018C7F7"_guid;
inline constexpr EFI_GUID EFI_DISK_INFO_UFS_INTERFACE_GUID =
    "4B3029CC-6B98-47FB-BC96-76DCB80441F0"_guid;
inline constexpr EFI_GUID EFI_DISK_INFO_SD_MMC_INTERFACE_GUID =
    "8DEEC992-D39C-4A5C-AB6B-986E14242B9D"_guid;

struct EFI_DISK_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "D432A67F-14DC-484B-B3BB-3F0291849327"_guid;

  EFI_GUID Interface;
  EFI_STATUS (*Inquiry)(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size);
  EFI_STATUS (*Identify)(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size);
  EFI_STATUS (*SenseData)(EFI_DISK_INFO_PROTOCOL* This, void* Data, UINT32* Size, UINT8* Number);
  EFI_STATUS (*WhichIde)(EFI_DISK_INFO_PROTOCOL* This, UINT32* Channel, UINT32* Device);
};

struct EFI_ERASE_BLOCK_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};

inline constexpr UINT64 EFI_ERASE_BLOCK_PROTOCOL_REVISION = (2ULL << 16) | 60;

struct EFI_ERASE_BLOCK_PROTOCOL {
  static constexpr EFI_GUID Guid = "95A9A93E-A86E-4926-AAEF-9918E772D987"_guid;

  UINT64 Revision;
  UINT32 EraseLengthGranularity;
  EFI_STATUS (*EraseBlocks)(EFI_ERASE_BLOCK_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                            EFI_ERASE_BLOCK_TOKEN* Token, UINTN Size);
};

struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  static constexpr EFI_GUID Guid = "C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78"_guid;

  EFI_STATUS (*ReceiveData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 MediaId,
                            UINT64 Timeout, UINT8 SecurityProtocol, UINT16 ProtocolSpecific,
                            UINTN Size, void* Payload, UINTN* Transferred);
  EFI_STATUS (*SendData)(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 MediaId,
                         UINT64 Timeout, UINT8 SecurityProtocol, UINT16 ProtocolSpecific,
                         UINTN Size, const void* Payload);
};

struct EFI_UFS_DEVICE_CONFIG_PROTOCOL {
  static constexpr EFI_GUID Guid = "B81BFAB0-0EB3-4CF9-8465-7FA986361664"_guid;

  EFI_STATUS (*RwUfsDescriptor)(EFI_UFS_DEVICE_CONFIG_PROTOCOL* This, BOOLEAN Read,
                                UINT8 DescriptorId, UINT8 Index, UINT8 Selector, UINT8* Descriptor,
                                UINT32* Size);
  UNUSED_SLOT RwUfsFlag;
  UNUSED_SLOT RwUfsAttribute;
};
