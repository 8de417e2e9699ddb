// Short-form device paths (a partition, a file, a URI, a USB class or WWID, a firmware-volume
// file, a bare device) turned into the full paths that an image can be loaded from.
#pragma once

#include "boot-options/lib/load_options.h"

inline constexpr VariableName HddpVariable{u"HDDP", HD_BOOT_DEVICE_PATH_VARIABLE_GUID};
inline constexpr UINTN HddpMostInstances = 12;
inline constexpr StringView RemovableMediaBootFile = u"\\EFI\\BOOT\\BOOTX64.EFI";

inline constexpr DEVICE_PATH_KIND END_INSTANCE_NODE{END_DEVICE_PATH_TYPE, 0x01};

/// The instances of a multi-instance path, each without its end node; EFI_INVALID_PARAMETER
/// unless every node lies within Data, is at least 4 bytes long and the last one ends the path
/// at the end of Data.
Result<Vector<Bytes>> SplitPathInstances(Bytes Data);

/// The cache with Path in front, without the instances that start with it, cut after 12.
Result<Buffer> BmCachePartitionDevicePath(Bytes Cache, const PathNode* Path);

bool BmMatchPartitionDevicePathNode(const PathNode* BlockIoPath,
                                    const HARDDRIVE_DEVICE_PATH& HardDriveNode);

/// Whether a file is an EFI application that the boot can start.
bool IsEfiApplicationImage(Bytes File);

/// The full path that follows FullPath among FilePath's expansions (the first for null);
/// EFI_NOT_FOUND when there is none.
Result<DevicePath> BmGetNextLoadOptionDevicePath(const PathNode* FilePath,
                                                 const PathNode* FullPath);

/// The same for a path that is already full: it is its own and only expansion. An image whose
/// options never hold a short form boots with this one and links none of the expansions.
Result<DevicePath> BmFullPathAsGiven(const PathNode* FilePath, const PathNode* FullPath);

/// BmGetNextLoadOptionDevicePath or BmFullPathAsGiven.
using PathExpander = Result<DevicePath> (*)(const PathNode* FilePath, const PathNode* FullPath);

Result<DevicePath> BmExpandMediaDevicePath(const PathNode* DevicePath, const PathNode* FullPath);
Result<DevicePath> BmExpandPartitionDevicePath(const PathNode* FilePath);

EFI_STATUS GetVolumeLabel(EFI_HANDLE FileSystemHandle, String& Label);

/// The first loadable image among the expansions after *FullPath. On success *FullPath holds
/// its full path; the buffer is empty for a file of a firmware volume, which LoadImage reads.
Result<Buffer> BmGetNextLoadOptionBuffer(const PathNode* FilePath, DevicePath& FullPath,
                                         PathExpander Expand = BmGetNextLoadOptionDevicePath);

/// The RAM disk that a full path reaches through a LoadFile handle, cut after its node.
Result<DevicePath> BmGetRamDiskDevicePath(const PathNode* FilePath);
void BmDestroyRamDisk(const PathNode* RamDiskPath);

void EfiBootManagerConnectAll();
EFI_STATUS EfiBootManagerConnectDevicePath(const PathNode* DevicePath);
EFI_STATUS BmConnectUsbShortFormDevicePath(const PathNode* DevicePath);
