#include "partition-guard/gpt_layout.h"

namespace {

constexpr UINTN MbrRecords = 446;
constexpr UINTN MbrRecordSize = 16;
constexpr UINT8 ProtectiveType = 0xEE;

struct [[gnu::packed]] MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OsType;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT32 StartingLba;
  UINT32 SizeInLba;
};
static_assert(sizeof(MBR_PARTITION_RECORD) == MbrRecordSize);

/// Where each part of the image comes from in the disk buffer.
struct ImagePiece {
  UINTN InImage;
  UINTN OnDisk;
  UINTN Size;
};
constexpr ImagePiece ImagePieces[] = {
    {GPT_IMAGE_MBR, GPT_DISK_MBR, GPT_MBR_SIZE},
    {GPT_IMAGE_PRIMARY_HEADER, GPT_DISK_PRIMARY_HEADER, GPT_HEADER_SLOT},
    {GPT_IMAGE_BACKUP_HEADER, GPT_DISK_BACKUP_HEADER, GPT_HEADER_SLOT},
    {GPT_IMAGE_ENTRIES, GPT_DISK_PRIMARY_ENTRIES, GPT_ENTRY_ARRAY_SIZE},
};

UINT32 Crc32Of(Bytes Data) {
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(Data.data(), Data.size(), &Crc));
  return Crc;
}

UINT64 EntryBlocks(const DiskGeometry& Disk) { return GPT_ENTRY_ARRAY_SIZE / Disk.BlockSize; }

/// The array size that the header gives; 0 when it overflows.
UINT64 ArrayBytes(const GPT_HEADER& Header) {
  return CheckedMultiply<UINT64>(Header.NumberOfPartitionEntries, Header.SizeOfPartitionEntry)
      .ValueOr(0);
}

/// The header's array CRC over the part of the image's array that it describes.
bool ImageArrayMatches(const GPT_HEADER& Header, Bytes Entries) {
  const UINT64 Size = ArrayBytes(Header);
  return Size <= Entries.size() && Crc32Of(Entries.first(Size)) == Header.PartitionEntryArrayCrc32;
}

}  // namespace

bool IsProtectiveMbr(Bytes Mbr) {
  for (UINTN Index = 0; Index < 4; Index++) {
    const auto Record = ReadAt<MBR_PARTITION_RECORD>(Mbr, MbrRecords + Index * MbrRecordSize);
    if (Record && Record->BootIndicator == 0 && Record->OsType == ProtectiveType &&
        Record->StartingLba == 1) {
      return true;
    }
  }
  return false;
}

GPT_HEADER HeaderIn(Bytes Slot) { return ReadAt<GPT_HEADER>(Slot).ValueOr(GPT_HEADER{}); }

bool IsGptHeaderSound(Bytes HeaderSlot, EFI_LBA ExpectedMyLba, const DiskGeometry& Disk) {
  const auto Read = ReadAt<GPT_HEADER>(HeaderSlot);
  if (!Read || Read->Signature != GPT_HEADER_SIGNATURE) {
    return false;
  }
  const GPT_HEADER& Header = *Read;
  // The CRC covers HeaderSize bytes, which must all lie in the slot that was read and in one block.
  const UINT64 Room = std::min<UINT64>({HeaderSlot.size(), GPT_HEADER_SLOT, Disk.BlockSize});
  if (Header.HeaderSize < sizeof(GPT_HEADER) || Header.HeaderSize > Room) {
    return false;
  }
  std::array<UINT8, GPT_HEADER_SLOT> Copy{};
  CopyMemBounded(Copy, HeaderSlot.first(Header.HeaderSize));
  std::memset(Copy.data() + offsetof(GPT_HEADER, HeaderCrc32), 0, sizeof(UINT32));
  if (Crc32Of(std::span(Copy).first(Header.HeaderSize)) != Header.HeaderCrc32) {
    return false;
  }
  return Header.MyLba == ExpectedMyLba && Header.SizeOfPartitionEntry >= GPT_SMALLEST_ENTRY &&
         CheckedMultiply<UINT64>(Header.NumberOfPartitionEntries, Header.SizeOfPartitionEntry);
}

Result<ByteExtent> EntryArrayExtent(const GPT_HEADER& Header, const DiskGeometry& Disk) {
  const auto Size =
      CheckedMultiply<UINT64>(Header.NumberOfPartitionEntries, Header.SizeOfPartitionEntry);
  const auto Offset = CheckedMultiply<UINT64>(Header.PartitionEntryLba, Disk.BlockSize);
  const auto DiskBlocks = CheckedAdd<UINT64>(Disk.LastBlock, 1);
  if (!Size || !Offset || !DiskBlocks) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto DiskSize = CheckedMultiply<UINT64>(*DiskBlocks, Disk.BlockSize);
  if (!DiskSize || !FitsWithin(*Offset, *Size, *DiskSize)) {
    return EFI_VOLUME_CORRUPTED;
  }
  return ByteExtent{*Offset, *Size};
}

EFI_STATUS CheckRestorableLayout(const GPT_HEADER& Primary, const GPT_HEADER& Backup,
                                 const DiskGeometry& Disk) {
  if (Disk.BlockSize == 0 || GPT_ENTRY_ARRAY_SIZE % Disk.BlockSize != 0 ||
      Disk.LastBlock <= 2 * (EntryBlocks(Disk) + 1)) {
    return EFI_UNSUPPORTED;
  }
  const UINT64 BackupEntries = Disk.LastBlock - EntryBlocks(Disk);
  const bool Placed = Primary.MyLba == 1 && Primary.AlternateLba == Disk.LastBlock &&
                      Primary.PartitionEntryLba == 2 && Backup.MyLba == Disk.LastBlock &&
                      Backup.AlternateLba == 1 && Backup.PartitionEntryLba == BackupEntries;
  const auto Kept = [&](const GPT_HEADER& Header) {
    const UINT64 Size = ArrayBytes(Header);
    return Size != 0 && Size <= GPT_ENTRY_ARRAY_SIZE && Header.HeaderSize <= GPT_HEADER_SLOT &&
           Header.FirstUsableLba >= 2 + EntryBlocks(Disk) && Header.LastUsableLba < BackupEntries;
  };
  return Placed && Kept(Primary) && Kept(Backup) ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

bool HaveEqualEntryArrays(const GptDiskBuffer& Disk) {
  const Bytes All(Disk);
  return SameBytes(All.subspan(GPT_DISK_PRIMARY_ENTRIES, GPT_ENTRY_ARRAY_SIZE),
                   All.subspan(GPT_DISK_BACKUP_ENTRIES, GPT_ENTRY_ARRAY_SIZE));
}

void BuildGptImage(const GptDiskBuffer& Disk, GptImage& Image) {
  for (const ImagePiece& Piece : ImagePieces) {
    CopyMemBounded(std::span(Image).subspan(Piece.InImage, Piece.Size),
                   std::span(Disk).subspan(Piece.OnDisk, Piece.Size));
  }
}

void BuildDiskBufferFromImage(const GptImage& Image, GptDiskBuffer& Disk) {
  for (const ImagePiece& Piece : ImagePieces) {
    CopyMemBounded(std::span(Disk).subspan(Piece.OnDisk, Piece.Size),
                   std::span(Image).subspan(Piece.InImage, Piece.Size));
  }
  // The image keeps one entry array, which a restore writes at both places.
  CopyMemBounded(std::span(Disk).subspan(GPT_DISK_BACKUP_ENTRIES, GPT_ENTRY_ARRAY_SIZE),
                 std::span(Image).subspan(GPT_IMAGE_ENTRIES, GPT_ENTRY_ARRAY_SIZE));
}

EFI_STATUS CheckImageFitsDisk(const GptImage& Image, const DiskGeometry& Disk) {
  const Bytes All(Image);
  const Bytes PrimarySlot = All.subspan(GPT_IMAGE_PRIMARY_HEADER, GPT_HEADER_SLOT);
  const Bytes BackupSlot = All.subspan(GPT_IMAGE_BACKUP_HEADER, GPT_HEADER_SLOT);
  const Bytes Entries = All.subspan(GPT_IMAGE_ENTRIES);
  if (!IsGptHeaderSound(PrimarySlot, 1, Disk) ||
      !IsGptHeaderSound(BackupSlot, Disk.LastBlock, Disk)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const GPT_HEADER Primary = HeaderIn(PrimarySlot);
  const GPT_HEADER Backup = HeaderIn(BackupSlot);
  TRY(CheckRestorableLayout(Primary, Backup, Disk));
  if (!ImageArrayMatches(Primary, Entries) || !ImageArrayMatches(Backup, Entries)) {
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}
