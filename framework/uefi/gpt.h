// The GUID partition table's header and entry, as they lie on a disk.
#pragma once

#include "framework/uefi/types.h"

inline constexpr UINT64 GPT_HEADER_SIGNATURE = 0x5452415020494645;  // "EFI PART"

/// The fields of a GPT header; the rest of its block is reserved.
struct [[gnu::packed]] GPT_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 HeaderCrc32;
  UINT32 Reserved;
  UINT64 MyLba;
  UINT64 AlternateLba;
  UINT64 FirstUsableLba;
  UINT64 LastUsableLba;
  EFI_GUID DiskGuid;
  UINT64 PartitionEntryLba;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  UINT32 PartitionEntryArrayCrc32;
};
static_assert(sizeof(GPT_HEADER) == 92);
static_assert(offsetof(GPT_HEADER, HeaderSize) == 12 && offsetof(GPT_HEADER, HeaderCrc32) == 16);
static_assert(offsetof(GPT_HEADER, MyLba) == 24 && offsetof(GPT_HEADER, AlternateLba) == 32);
static_assert(offsetof(GPT_HEADER, DiskGuid) == 56 &&
              offsetof(GPT_HEADER, PartitionEntryLba) == 72);
static_assert(offsetof(GPT_HEADER, NumberOfPartitionEntries) == 80);
static_assert(offsetof(GPT_HEADER, SizeOfPartitionEntry) == 84);
static_assert(offsetof(GPT_HEADER, PartitionEntryArrayCrc32) == 88);

struct [[gnu::packed]] GPT_ENTRY {
  EFI_GUID PartitionTypeGuid;
  EFI_GUID UniquePartitionGuid;
  UINT64 StartingLba;
  UINT64 EndingLba;
  UINT64 Attributes;
  CHAR16 PartitionName[36];
};
static_assert(sizeof(GPT_ENTRY) == 128);
