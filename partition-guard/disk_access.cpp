#include "partition-guard/disk_access.h"

#include "partition-guard/system_disk.h"

namespace {

EFI_STATUS Transfer(UINT64 Offset, MutableBytes Data, DiskOp Op) {
  const SystemDiskProtocols& Disk = SystemDisk();
  if (!Disk.Known() || Disk.BlockIo->Media == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 MediaId = Disk.BlockIo->Media->MediaId;
  EFI_DISK_IO_PROTOCOL& Io = *Disk.DiskIo;
  return Op == DiskOp::Read ? Io.ReadDisk(&Io, MediaId, Offset, Data.size(), Data.data())
                            : Io.WriteDisk(&Io, MediaId, Offset, Data.size(), Data.data());
}

/// The writes take the buffer as it is; only reads fill it.
MutableBytes Writable(const GptDiskBuffer& Disk) {
  return {const_cast<UINT8*>(Disk.data()), Disk.size()};
}

MutableBytes Part(MutableBytes All, UINTN Offset, UINTN Size) { return All.subspan(Offset, Size); }

/// One table: its header, then its entries, each at its place in the buffer.
EFI_STATUS TableIo(MutableBytes All, DiskOp Op, UINTN Which) {
  const bool Primary = Which == GptPrimary;
  const UINTN Header = Primary ? GPT_DISK_PRIMARY_HEADER : GPT_DISK_BACKUP_HEADER;
  const UINTN Entries = Primary ? GPT_DISK_PRIMARY_ENTRIES : GPT_DISK_BACKUP_ENTRIES;
  TRY(GptHeaderIo(Part(All, Header, GPT_HEADER_SLOT), Op, Which));
  return GptEntriesIo(Part(All, Entries, GPT_ENTRY_ARRAY_SIZE), Op, Which);
}

Result<PoolPtr<GptDiskBuffer>> ReadNewDiskBuffer(bool WithBackup) {
  auto Disk = TRY(MakePool<GptDiskBuffer>());
  TRY(GptMbrIo(Part(*Disk, GPT_DISK_MBR, GPT_MBR_SIZE), DiskOp::Read));
  TRY(ReadPrimaryGpt(*Disk));
  if (WithBackup) {
    TRY(ReadBackupGpt(*Disk));
  }
  return Disk;
}

GptCheck Worse(GptCheck Left, GptCheck Right) { return std::max(Left, Right); }

}  // namespace

Result<DiskGeometry> SystemDiskGeometry() {
  const SystemDiskProtocols& Disk = SystemDisk();
  if (!Disk.Known() || Disk.BlockIo->Media == nullptr || Disk.BlockIo->Media->BlockSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return DiskGeometry{Disk.BlockIo->Media->BlockSize, Disk.BlockIo->Media->LastBlock};
}

EFI_STATUS GptMbrIo(MutableBytes Mbr, DiskOp Op) {
  if (Mbr.size() < GPT_MBR_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  return Transfer(0, Mbr.first(GPT_MBR_SIZE), Op);
}

EFI_STATUS GptHeaderIo(MutableBytes Header, DiskOp Op, UINTN Which) {
  if (Header.size() < GPT_HEADER_SLOT || Which > GptBackup) {
    return EFI_INVALID_PARAMETER;
  }
  const DiskGeometry Disk = TRY(SystemDiskGeometry());
  const UINT64 Lba = Which == GptPrimary ? 1 : Disk.LastBlock;
  return Transfer(TRY(CheckedMultiply<UINT64>(Lba, Disk.BlockSize)), Header.first(GPT_HEADER_SLOT),
                  Op);
}

EFI_STATUS GptEntriesIo(MutableBytes Entries, DiskOp Op, UINTN Which) {
  if (Entries.size() < GPT_ENTRY_ARRAY_SIZE || Which > GptBackup) {
    return EFI_INVALID_PARAMETER;
  }
  const DiskGeometry Disk = TRY(SystemDiskGeometry());
  if (GPT_ENTRY_ARRAY_SIZE % Disk.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const UINT64 Blocks = GPT_ENTRY_ARRAY_SIZE / Disk.BlockSize;
  if (Which == GptBackup && Disk.LastBlock < Blocks) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const UINT64 First = Which == GptPrimary ? 2 : Disk.LastBlock - Blocks;
  for (UINT64 Block = 0; Block < Blocks; Block++) {
    const UINT64 Offset = TRY(CheckedMultiply<UINT64>(First + Block, Disk.BlockSize));
    TRY(Transfer(Offset, Entries.subspan(Block * Disk.BlockSize, Disk.BlockSize), Op));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadPrimaryGpt(GptDiskBuffer& Disk) { return TableIo(Disk, DiskOp::Read, GptPrimary); }

EFI_STATUS WritePrimaryGpt(const GptDiskBuffer& Disk) {
  return TableIo(Writable(Disk), DiskOp::Write, GptPrimary);
}

EFI_STATUS ReadBackupGpt(GptDiskBuffer& Disk) { return TableIo(Disk, DiskOp::Read, GptBackup); }

EFI_STATUS WriteBackupGpt(const GptDiskBuffer& Disk) {
  return TableIo(Writable(Disk), DiskOp::Write, GptBackup);
}

EFI_STATUS ReadGptStructures(GptDiskBuffer& Disk) {
  TRY(GptMbrIo(Part(Disk, GPT_DISK_MBR, GPT_MBR_SIZE), DiskOp::Read));
  TRY(ReadPrimaryGpt(Disk));
  return ReadBackupGpt(Disk);
}

bool HasProtectiveMbr() {
  const auto Disk = ReadNewDiskBuffer(/*WithBackup=*/false);
  return Disk && IsProtectiveMbr(std::span(**Disk).first(GPT_MBR_SIZE));
}

GptCheck CheckPartitionArrayCrc(const GPT_HEADER& Header) {
  const auto Geometry = SystemDiskGeometry();
  if (!Geometry) {
    return GptCheck::Unreadable;
  }
  // Placed outside the disk, the array is damaged; nothing is allocated for it.
  const auto Extent = EntryArrayExtent(Header, *Geometry);
  if (!Extent) {
    return GptCheck::Damaged;
  }
  auto Entries = Buffer::Allocate(Extent->Size);
  if (!Entries || EFI_ERROR(Transfer(Extent->Offset, *Entries, DiskOp::Read))) {
    return GptCheck::Unreadable;
  }
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(Entries->data(), Entries->size(), &Crc));
  return Crc == Header.PartitionEntryArrayCrc32 ? GptCheck::Valid : GptCheck::Damaged;
}

GptCheck CheckGptHeader(Bytes HeaderSlot, EFI_LBA ExpectedMyLba) {
  const auto Geometry = SystemDiskGeometry();
  if (!Geometry) {
    return GptCheck::Unreadable;
  }
  if (!IsGptHeaderSound(HeaderSlot, ExpectedMyLba, *Geometry)) {
    return GptCheck::Damaged;
  }
  return CheckPartitionArrayCrc(HeaderIn(HeaderSlot));
}

GptCheck CheckSystemGpt() {
  const auto Disk = ReadNewDiskBuffer(/*WithBackup=*/true);
  if (!Disk) {
    return GptCheck::Unreadable;
  }
  const Bytes All(**Disk);
  if (!IsProtectiveMbr(All.first(GPT_MBR_SIZE))) {
    return GptCheck::Damaged;
  }
  const Bytes PrimarySlot = All.subspan(GPT_DISK_PRIMARY_HEADER, GPT_HEADER_SLOT);
  const GptCheck Primary = CheckGptHeader(PrimarySlot, 1);
  if (Primary == GptCheck::Unreadable) {
    return Primary;
  }
  // A damaged primary header gives no place for the backup one: it is damaged too, as far as the
  // checks go, but it is still read, so that a read failure there is told apart.
  const EFI_LBA BackupLba = Primary == GptCheck::Valid ? HeaderIn(PrimarySlot).AlternateLba : 0;
  const GptCheck Backup =
      CheckGptHeader(All.subspan(GPT_DISK_BACKUP_HEADER, GPT_HEADER_SLOT), BackupLba);
  const GptCheck Arrays = HaveEqualEntryArrays(**Disk) ? GptCheck::Valid : GptCheck::Damaged;
  return Worse(Worse(Primary, Backup), Arrays);
}

EFI_STATUS FlushSystemDisk() {
  const SystemDiskProtocols& Disk = SystemDisk();
  if (!Disk.Known()) {
    return EFI_INVALID_PARAMETER;
  }
  return Disk.BlockIo->FlushBlocks(Disk.BlockIo);
}
