// An empty FAT32 file system on a partition, for the RAM disks that images build and boot from.
#pragma once

#include "framework/bytes.h"
#include "framework/text.h"
#include "framework/uefi/storage.h"

inline constexpr UINT32 Fat32ReservedSectors = 32;
inline constexpr UINT32 Fat32BackupBootSector = 6;
inline constexpr UINT32 Fat32VolumeId = 0x12071990;

struct Fat32Geometry {
  UINT32 TotalSectors;
  UINT8 SectorsPerCluster;
  UINT32 FatSize;  ///< Sectors of one of the two FATs.
  UINT32 FreeClusters;
};

/// The cluster size from the table for 512-byte sectors; EFI_UNSUPPORTED for a partition of 66,600
/// sectors or fewer, or of more than 32 bits of sectors.
Result<Fat32Geometry> Fat32GeometryFor(UINT64 TotalSectors);

/// The label of a volume that is given none.
inline constexpr AsciiView Fat32NoLabel = "NO NAME    ";

/// Sector 0 of the partition, repeated at sector 6. The label is cut or padded with blanks to its
/// 11 bytes.
std::array<UINT8, 512> BuildFat32BootSector(const Fat32Geometry& Geometry, UINT32 BytesPerSector,
                                            AsciiView Label = Fat32NoLabel);
std::array<UINT8, 512> BuildFat32FsInfo(const Fat32Geometry& Geometry);

/// Writes the file system onto the partition that BlockIo describes: boot sectors, FSInfo, both
/// FATs and an empty root directory.
EFI_STATUS WriteFat32(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_DISK_IO_PROTOCOL& DiskIo,
                      AsciiView Label = Fat32NoLabel);

/// WriteFat32 on the partition's handle, then a Block I/O reinstall that lets the FAT driver mount
/// it.
EFI_STATUS FormatFat32(EFI_HANDLE Partition);
