// The secure erase feature's drive record and the erase service that SecureEraseDxe offers until
// the boot user interface is ready. The record crosses images through the service's list.
#pragma once

#include "framework/uefi/tables.h"

struct EFI_ATA_PASS_THRU_PROTOCOL;
struct EFI_BLOCK_IO_PROTOCOL;
struct EFI_STORAGE_SECURITY_COMMAND_PROTOCOL;

/// One erasable device, in the list order of discovery: ATA devices, NVMe namespaces, UFS devices.
/// The buffers it points to belong to the list.
struct ERASE_DRIVE_RECORD {
  LIST_ENTRY Link;
  EFI_HANDLE Controller;  ///< The pass-through's handle; for UFS, the device config's.
  UINT32 Kind;            ///< ERASE_DEVICE_KIND.
  UINT16 Port;
  UINT16 PortMultiplierPort;  ///< 0xFFFF: none.
  UINT32 NamespaceId;
  CHAR16* Model;
  UINTN ModelLength;  ///< Characters of the buffer.
  CHAR8* Serial;
  UINTN SerialLength;  ///< Bytes of the buffer.
  EFI_STRING_ID MenuStringId;
  BOOLEAN Locked;
  BOOLEAN SanitizeSupported;
  BOOLEAN CapEnhancedOrCryptoFormat;
  BOOLEAN CapBlockErase;
  BOOLEAN CapOverwrite;
  BOOLEAN CapCrypto;
  UINT64 MaxLba;
  UINT16 FirstLbaOffset;
  UINT32 WordsPerSector;
  UINT8 SanitizeStage;  ///< 2 once the second pass of a crypto sanitize has started.
  /// The verification and report state of an erase under way; the engines keep it apart, so for
  /// anyone reading the list these stay null.
  void* Samples;
  void* Before;
  void* AfterCrypto;
  void* After;
  void* FirstSector;
  UINT64 FirstNonZeroIndex;
  BOOLEAN FirstNonZeroFound;
  UINT32* PatternCrc;
  CHAR16** ReportLines;
  UINTN ReportLineCount;
  EFI_TIME* OperationTime;
  BOOLEAN BehindRaidController;
  BOOLEAN FormatSupported;
  EFI_HANDLE Device;  ///< NVMe: the namespace; UFS: the device.
  EFI_BLOCK_IO_PROTOCOL* BlockIo;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* StorageSecurity;  ///< Null when Opal was not found.
  UINT32 MediaId;
  UINT16 OpalBaseComId;
  UINT8 SupportedAttributes[4];  ///< The Opal support attributes.
  UINT8 LockingFeature[16];      ///< The TCG locking feature descriptor.
  UINT16 DriveId;                ///< Numbered by the erase service's list only.
};
static_assert(offsetof(ERASE_DRIVE_RECORD, Controller) == 16);
static_assert(offsetof(ERASE_DRIVE_RECORD, Kind) == 24);
static_assert(offsetof(ERASE_DRIVE_RECORD, NamespaceId) == 32);
static_assert(offsetof(ERASE_DRIVE_RECORD, Model) == 40);
static_assert(offsetof(ERASE_DRIVE_RECORD, MenuStringId) == 72);
static_assert(offsetof(ERASE_DRIVE_RECORD, MaxLba) == 80);
static_assert(offsetof(ERASE_DRIVE_RECORD, BehindRaidController) == 192);
static_assert(offsetof(ERASE_DRIVE_RECORD, LockingFeature) == 234);
static_assert(sizeof(ERASE_DRIVE_RECORD) == 256);

struct QZ_ERASE_SERVICE_PROTOCOL {
  static constexpr EFI_GUID Guid = "AB01FFE4-E980-4F54-BD3B-7264B79E9D80"_guid;

  /// Erases every drive of the current list without asking anyone.
  void (*EraseAllDrives)();
  /// The head of the list of ERASE_DRIVE_RECORD, built on the first call or when Rebuild is set.
  LIST_ENTRY* (*BuildDriveList)(BOOLEAN Rebuild);
  /// Resets the machine, cold, when a listed drive is locked.
  void (*ResetIfLockedDrive)();
};

/// The setup question that starts the erase application.
inline constexpr UINT64 QZ_SECURE_ERASE_QUESTION_ID = 0xF002;
