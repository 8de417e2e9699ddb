// What the drive password lock shares with the platform: its module information service, the
// signal that it raises when setup is left, and the unlock records that it hands to SMM so that the
// platform can unlock the drives again on resume from S3.
#pragma once

#include "framework/uefi/types.h"

/// The loaded image of the drive password lock.
struct QZ_MODULE_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "08E48CD6-D55F-4D00-90F9-3B12F251A13B"_guid;

  EFI_STATUS (*GetModuleInfo)(void** ImageBase, UINT64* ImageSize, EFI_GUID* ModuleGuid);
};

/// Installed and uninstalled at once by the drive lock when the platform says that setup was left.
struct QZ_SETUP_EXIT_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "AC796BF1-7E4F-4D7A-9B25-FAF5817CB6D4"_guid;
};

inline constexpr EFI_GUID QZ_DRIVE_UNLOCK_SMM_GUID = "6A06CD47-AE20-4314-8D1A-4C3B7DDD307F"_guid;

inline constexpr UINTN DRIVE_PASSWORD_SIZE = 32;

/// One unlocked ATA drive.
struct [[gnu::packed]] ATA_S3_UNLOCK_RECORD {
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 Port;
  UINT16 PortMultiplierPort;
  UINT8 Password[DRIVE_PASSWORD_SIZE];  ///< The bytes that SECURITY UNLOCK took.
  UINT8 Kind;                           ///< 0 user password, 1 master password.
  UINT8 Reserved[3];
};
static_assert(sizeof(ATA_S3_UNLOCK_RECORD) == 52);
static_assert(offsetof(ATA_S3_UNLOCK_RECORD, Password) == 16);
static_assert(offsetof(ATA_S3_UNLOCK_RECORD, Kind) == 48);

inline constexpr UINTN ATA_S3_RECORD_LIMIT = 10;

/// One unlocked Opal drive; OPAL_S3_BRIDGE_ENTRY records follow, one per PCI bridge on its path.
struct [[gnu::packed]] OPAL_S3_UNLOCK_RECORD {
  UINT16 Length;
  UINT8 Reserved1[6];
  UINT16 Segment;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved2[19];
  UINT8 PasswordLength;
  UINT8 Password[DRIVE_PASSWORD_SIZE];
  UINT8 Reserved3;
  UINT16 OpalBaseComId;
  UINT32 MmioBase;    ///< A 64 KiB window of memory-mapped I/O for the handler.
  UINT32 BufferBase;  ///< 2 MiB of reserved pages for the handler.
  UINT32 NamespaceId;
};
static_assert(sizeof(OPAL_S3_UNLOCK_RECORD) == 80);
static_assert(offsetof(OPAL_S3_UNLOCK_RECORD, PasswordLength) == 32);
static_assert(offsetof(OPAL_S3_UNLOCK_RECORD, OpalBaseComId) == 66);
static_assert(offsetof(OPAL_S3_UNLOCK_RECORD, NamespaceId) == 76);

struct [[gnu::packed]] OPAL_S3_BRIDGE_ENTRY {
  UINT16 Segment;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 Reserved[19];
};
static_assert(sizeof(OPAL_S3_BRIDGE_ENTRY) == 24);

enum DRIVE_UNLOCK_KIND : UINT64 { DriveUnlockAta = 0, DriveUnlockOpal = 1 };

inline constexpr UINTN DRIVE_UNLOCK_BRIDGE_LIMIT = 8;

struct [[gnu::packed]] DRIVE_UNLOCK_SMM_MESSAGE {
  UINT64 Kind;
  UINT64 Records;  ///< The address of the records' copy in a communication block.
  UINT64 RecordsSize;
  UINT32 BridgeAddress[DRIVE_UNLOCK_BRIDGE_LIMIT];  ///< bus << 20 | device << 15 | function << 12
  UINT64 BridgeCount;
  EFI_STATUS Status;
};
static_assert(sizeof(DRIVE_UNLOCK_SMM_MESSAGE) == 72);
static_assert(offsetof(DRIVE_UNLOCK_SMM_MESSAGE, BridgeCount) == 56);
