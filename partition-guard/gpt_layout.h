// The partition structures of a GPT disk as bytes: the protective MBR, the two headers and their
// entry arrays, the buffer that holds them all, and the backup image made from that buffer. Pure
// functions, so that they fuzz without a disk.
#pragma once

#include "framework/bytes.h"
#include "framework/uefi/gpt.h"
#include "include/partition_guard.h"

inline constexpr UINT32 GPT_MBR_SIZE = 512;
/// A header is kept and written as its first 512 bytes, whatever the block size.
inline constexpr UINT32 GPT_HEADER_SLOT = 512;
/// An entry array is always moved as 128 entries of 128 bytes, whatever its header says.
inline constexpr UINT32 GPT_ENTRY_ARRAY_SIZE = 16384;
inline constexpr UINT32 GPT_SMALLEST_ENTRY = 128;

/// LBA 0, the primary header and entries, the backup header and entries.
inline constexpr UINTN GPT_DISK_BUFFER_SIZE = 0x8600;
inline constexpr UINTN GPT_DISK_MBR = 0;
inline constexpr UINTN GPT_DISK_PRIMARY_HEADER = 512;
inline constexpr UINTN GPT_DISK_PRIMARY_ENTRIES = 1024;
inline constexpr UINTN GPT_DISK_BACKUP_HEADER = 17408;
inline constexpr UINTN GPT_DISK_BACKUP_ENTRIES = 17920;
static_assert(GPT_DISK_BACKUP_ENTRIES + GPT_ENTRY_ARRAY_SIZE == GPT_DISK_BUFFER_SIZE);

/// The backup image: LBA 0, the primary header, the backup header and the one entry array that
/// both headers describe.
inline constexpr UINTN GPT_IMAGE_MBR = 0;
inline constexpr UINTN GPT_IMAGE_PRIMARY_HEADER = 512;
inline constexpr UINTN GPT_IMAGE_BACKUP_HEADER = 1024;
inline constexpr UINTN GPT_IMAGE_ENTRIES = 1536;
static_assert(GPT_IMAGE_ENTRIES + GPT_ENTRY_ARRAY_SIZE == GPT_BACKUP_IMAGE_SIZE);

using GptDiskBuffer = std::array<UINT8, GPT_DISK_BUFFER_SIZE>;
using GptImage = std::array<UINT8, GPT_BACKUP_IMAGE_SIZE>;

/// What the checks need to know of the disk.
struct DiskGeometry {
  UINT32 BlockSize;
  UINT64 LastBlock;
};

/// The outcome of a check of the disk: a table that could not be read is not a damaged one, and
/// must never be overwritten as if it were.
enum class GptCheck : UINT8 { Valid, Damaged, Unreadable };

/// One of the four partition records at byte 446 has boot indicator 0, type 0xEE and starts at
/// LBA 1.
bool IsProtectiveMbr(Bytes Mbr);

/// The tests of a header that need no disk: signature; a HeaderSize that covers the fields and
/// fits both the 512-byte slot and the block; its CRC; MyLBA; entries of at least 128 bytes whose
/// array size does not overflow. The entry array's own CRC is left to the caller.
bool IsGptHeaderSound(Bytes HeaderSlot, EFI_LBA ExpectedMyLba, const DiskGeometry& Disk);

/// The place of the header's entry array on the disk, in bytes; EFI_VOLUME_CORRUPTED unless it lies
/// wholly inside the disk.
struct ByteExtent {
  UINT64 Offset;
  UINT64 Size;
};
Result<ByteExtent> EntryArrayExtent(const GPT_HEADER& Header, const DiskGeometry& Disk);

/// Whether the image keeps everything that these two headers describe, so that writing it back
/// gives the same table: both arrays in the 16 KiB that the image moves, at the places that a
/// restore writes, and no partition inside those places. EFI_UNSUPPORTED when not.
EFI_STATUS CheckRestorableLayout(const GPT_HEADER& Primary, const GPT_HEADER& Backup,
                                 const DiskGeometry& Disk);

/// The header in a 512-byte slot.
GPT_HEADER HeaderIn(Bytes Slot);

/// The two arrays of the buffer are equal byte for byte.
bool HaveEqualEntryArrays(const GptDiskBuffer& Disk);

void BuildGptImage(const GptDiskBuffer& Disk, GptImage& Image);

/// The disk's structures as a restore writes them: the one entry array at both places.
void BuildDiskBufferFromImage(const GptImage& Image, GptDiskBuffer& Disk);

/// The checks of an image before anything of it is written: both headers sound for this disk,
/// the backup header at its last block, and a layout that restores exactly.
EFI_STATUS CheckImageFitsDisk(const GptImage& Image, const DiskGeometry& Disk);
