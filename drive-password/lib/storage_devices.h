// Storage devices as the drive password lock and its neighbours see them: the device paths that
// tell drives and ports apart, the NVMe namespace of a handle, and one ATA data-out command.
#pragma once

#include "framework/device_path.h"
#include "framework/uefi/ata.h"
#include "framework/uefi/nvme.h"
#include "include/platform_services.h"

/// The start of the Identify Controller data structure: the two text fields that name the drive.
/// Both are ASCII padded with blanks, without a terminator.
struct [[gnu::packed]] NVME_IDENTIFY_CONTROLLER_NAMES {
  UINT16 VendorId;
  UINT16 SubsystemVendorId;
  CHAR8 SerialNumber[20];
  CHAR8 ModelNumber[40];
};
static_assert(sizeof(NVME_IDENTIFY_CONTROLLER_NAMES) == 64);
static_assert(offsetof(NVME_IDENTIFY_CONTROLLER_NAMES, SerialNumber) == 4);
static_assert(offsetof(NVME_IDENTIFY_CONTROLLER_NAMES, ModelNumber) == 24);

inline constexpr UINT32 NVME_IDENTIFY_DATA_SIZE = 4096;
inline constexpr UINT8 NVME_ADMIN_IDENTIFY = 0x06;
inline constexpr UINT32 NVME_IDENTIFY_CONTROLLER = 1;           ///< CNS in CDW10.
inline constexpr UINT64 NVME_IDENTIFY_TIMEOUT = 50'000'000;     ///< 5 s in 100 ns units.
inline constexpr UINT64 ATA_PIO_DATA_OUT_TIMEOUT = 30'000'000;  ///< 3 s in 100 ns units.

/// The ATA status register bit that reports an aborted or failed command.
inline constexpr UINT8 ATA_STATUS_ERR = 0x01;

/// A handle's device path and its NVMe namespace node, which lies within that path.
struct NVME_NAMESPACE_LOCATION {
  const PathNode* DevicePath;
  const NVME_NAMESPACE_DEVICE_PATH* Node;
};

/// EFI_NOT_FOUND when the handle has no valid device path, EFI_UNSUPPORTED when the path has no
/// NVMe namespace node.
Result<NVME_NAMESPACE_LOCATION> GetNvmeNamespaceNode(EFI_HANDLE Handle);

/// Sends one blocking PIO data-out command with Data. EFI_INVALID_PARAMETER for no data or more
/// than a transfer can hold. A command that the drive aborts gives EFI_DEVICE_ERROR even where
/// the pass-through reports success; Asb holds the drive's status either way.
EFI_STATUS AtaPassThruPioDataOut(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                                 UINT16 PortMultiplierPort, const EFI_ATA_COMMAND_BLOCK& Acb,
                                 EFI_ATA_STATUS_BLOCK& Asb, Bytes Data);

/// Whether the nodes of Path, up to its first end node, stand one after another, byte for byte,
/// somewhere in Candidate. False for null or malformed paths.
bool IsDevicePathContained(const PathNode* Path, const PathNode* Candidate);

/// Whether Path names a port of the storage device at Candidate: each PCI node of Path meets a
/// PCI node of Candidate, in order, with the same device and function, and all of Path's nodes
/// stand within Candidate. False for null or malformed paths and for a path with no nodes.
bool MatchStorageDevicePath(const PathNode* Path, const PathNode* Candidate);

/// The first of the platform's port labels, in list order, whose path matches DevicePath; null
/// when none does.
const STORAGE_PORT_LABEL_ENTRY* FindStoragePortLabelEntry(const LIST_ENTRY* Head,
                                                          const PathNode* DevicePath);
