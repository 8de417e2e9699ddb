#include "os-recovery/driver/ram_disk.h"

#include "framework/device_path.h"
#include "framework/memory.h"
#include "framework/protocol.h"
#include "framework/uefi/boot.h"
#include "framework/uefi/regex.h"
#include "os-recovery/lib/block_io.h"
#include "os-recovery/lib/fat32_format.h"

namespace {

constexpr UINT32 GptRevision = 0x00010000;
constexpr UINT8 ProtectiveType = 0xEE;
constexpr UINT8 MbrPartitionGpt = 2;
constexpr UINT8 SignatureGuid = 2;
constexpr StringView PartitionName = u"os_boot";

template <class T>
void Put(MutableBytes Block, UINTN Offset, T Value) {
  std::memcpy(Block.data() + Offset, &Value, sizeof(T));
}

UINT32 Crc32(Bytes Data) {
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(Data.data(), Data.size(), &Crc));
  return Crc;
}

std::array<UINT8, 512> BuildProtectiveMbr(UINT64 LastBlock) {
  std::array<UINT8, 512> Mbr{};
  constexpr UINT8 Record[] = {0x00, 0x00, 0x02, 0x00, ProtectiveType, 0x0F, 0xFF, 0xFF};
  std::ranges::copy(Record, Mbr.begin() + 446);
  Put<UINT32>(Mbr, 454, 1);
  Put<UINT32>(Mbr, 458, LastBlock > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<UINT32>(LastBlock));
  Mbr[510] = 0x55;
  Mbr[511] = 0xAA;
  return Mbr;
}

GPT_HEADER BuildHeader(const RecoveryDiskGeometry& Disk, bool Primary, Bytes Entries) {
  GPT_HEADER Header{.Signature = GPT_HEADER_SIGNATURE,
                    .Revision = GptRevision,
                    .HeaderSize = sizeof(GPT_HEADER),
                    .MyLba = Primary ? 1 : Disk.LastBlock,
                    .AlternateLba = Primary ? Disk.LastBlock : 1,
                    .FirstUsableLba = Disk.FirstUsableLba(),
                    .LastUsableLba = Disk.LastUsableLba(),
                    .DiskGuid = QZ_RECOVERY_RAM_DISK_GUID,
                    .PartitionEntryLba = Primary ? 2 : Disk.BackupEntryLba(),
                    .NumberOfPartitionEntries = GptEntryCount,
                    .SizeOfPartitionEntry = GptEntrySize,
                    .PartitionEntryArrayCrc32 = Crc32(Entries)};
  Header.HeaderCrc32 = Crc32(AsBytes(Header));
  return Header;
}

class DiskWriter {
 public:
  DiskWriter(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_DISK_IO_PROTOCOL& DiskIo)
      : mDiskIo(DiskIo),
        mMediaId(BlockIo.Media->MediaId),
        mGeometry{BlockIo.Media->BlockSize, BlockIo.Media->LastBlock} {}

  const RecoveryDiskGeometry& Geometry() const { return mGeometry; }

  EFI_STATUS Write(UINT64 Lba, Bytes Data) const {
    return mDiskIo.WriteDisk(&mDiskIo, mMediaId, Lba * mGeometry.BlockSize, Data.size(),
                             Data.data());
  }

  EFI_STATUS Read(UINT64 Lba, MutableBytes Data) const {
    return mDiskIo.ReadDisk(&mDiskIo, mMediaId, Lba * mGeometry.BlockSize, Data.size(),
                            Data.data());
  }

  /// A header in a block of its own, the rest of which is zero.
  EFI_STATUS WriteHeader(const GPT_HEADER& Header) const {
    Buffer Block = TRY(Buffer::Allocate(mGeometry.BlockSize));
    std::memcpy(Block.data(), &Header, sizeof(Header));
    return Write(Header.MyLba, Block);
  }

  EFI_STATUS WriteTables(Bytes Entries) const {
    TRY(WriteHeader(BuildHeader(mGeometry, true, Entries)));
    TRY(Write(2, Entries));
    TRY(WriteHeader(BuildHeader(mGeometry, false, Entries)));
    return Write(mGeometry.BackupEntryLba(), Entries);
  }

 private:
  EFI_DISK_IO_PROTOCOL& mDiskIo;
  UINT32 mMediaId;
  RecoveryDiskGeometry mGeometry;
};

EFI_STATUS CheckWrittenTable(const DiskWriter& Disk) {
  std::array<UINT8, 512> Mbr{};
  TRY(Disk.Read(0, Mbr));
  const auto Start = ReadAt<UINT32>(Mbr, 454);
  if (Mbr[510] != 0x55 || Mbr[511] != 0xAA || Mbr[446] != 0 || Mbr[450] != ProtectiveType ||
      !Start || *Start != 1) {
    return EFI_INVALID_PARAMETER;
  }
  GPT_HEADER Header{};
  TRY(Disk.Read(1, AsBytes(Header)));
  if (Header.Signature != GPT_HEADER_SIGNATURE || Header.Revision != GptRevision ||
      Header.MyLba != 1 || Header.AlternateLba != Disk.Geometry().LastBlock) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AddSystemPartition(const DiskWriter& Disk) {
  Buffer Entries = TRY(Buffer::Allocate(GptEntryArraySize));
  TRY(Disk.Read(2, Entries));
  const std::span Slots(reinterpret_cast<GPT_ENTRY*>(Entries.data()), GptEntryCount);
  UINT64 Start = Disk.Geometry().FirstUsableLba();
  GPT_ENTRY* Free = nullptr;
  for (GPT_ENTRY& Slot : Slots) {
    if (Slot.UniquePartitionGuid == QZ_RECOVERY_RAM_DISK_PARTITION_GUID) {
      return EFI_INVALID_PARAMETER;
    }
    if (Slot.PartitionTypeGuid == EFI_GUID{}) {
      Free = Free != nullptr ? Free : &Slot;
    } else {
      Start = std::max(Start, Slot.EndingLba + 1);
    }
  }
  if (Free == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Free = {.PartitionTypeGuid = GPT_PARTITION_TYPE_EFI_SYSTEM,
           .UniquePartitionGuid = QZ_RECOVERY_RAM_DISK_PARTITION_GUID,
           .StartingLba = Start,
           .EndingLba = Disk.Geometry().LastUsableLba()};
  std::ranges::copy(PartitionName, Free->PartitionName);
  return Disk.WriteTables(Entries);
}

bool IsRecoveryEspPath(const PathNode* Path) {
  const HARDDRIVE_DEVICE_PATH* Last = nullptr;
  for (const PathNode& Node : PathNodes(Path)) {
    Last = NodeAs<HARDDRIVE_DEVICE_PATH>(Node);
  }
  return Last != nullptr && Last->MBRType == MbrPartitionGpt &&
         Last->SignatureType == SignatureGuid &&
         SameBytes(Last->Signature, AsBytes(QZ_RECOVERY_RAM_DISK_PARTITION_GUID));
}

}  // namespace

EFI_STATUS WriteRecoveryPartitionTable(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_DISK_IO_PROTOCOL& DiskIo,
                                       FunctionRef<EFI_STATUS()> Reinstall) {
  const DiskWriter Disk(BlockIo, DiskIo);
  if (Disk.Geometry().BlockSize < 512 || GptEntryArraySize % Disk.Geometry().BlockSize != 0 ||
      Disk.Geometry().LastBlock < 2 * Disk.Geometry().EntryBlocks() + 4) {
    return EFI_INVALID_PARAMETER;
  }
  const Buffer Empty = TRY(Buffer::Allocate(GptEntryArraySize));
  Buffer Mbr = TRY(Buffer::Allocate(Disk.Geometry().BlockSize));
  std::ranges::copy(BuildProtectiveMbr(Disk.Geometry().LastBlock), Mbr.begin());
  TRY(Disk.Write(0, Mbr));
  TRY(Disk.WriteTables(Empty));
  TRY(Reinstall());
  TRY(CheckWrittenTable(Disk));
  TRY(AddSystemPartition(Disk));
  return Reinstall();
}

Result<EFI_HANDLE> FindRecoveryEsp() {
  const HandleList Handles = TRY(HandlesWith<EFI_BLOCK_IO_PROTOCOL>());
  for (const EFI_HANDLE Handle : Handles) {
    const auto BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
    if (!BlockIo || BlockIo->Media == nullptr || !BlockIo->Media->MediaPresent ||
        !BlockIo->Media->LogicalPartition) {
      continue;
    }
    if (const PathNode* Path = DevicePathFromHandle(Handle); Path && IsRecoveryEspPath(Path)) {
      return Handle;
    }
  }
  return EFI_NOT_FOUND;
}

Result<RecoveryRamDisk> CreateRecoveryRamDisk(Pages& Memory) {
  EFI_RAM_DISK_PROTOCOL* RamDisk = TRY(Locate<EFI_RAM_DISK_PROTOCOL>());
  Memory = TRY(Pages::Allocate(RecoveryRamDiskSize));
  PathNode* Registered = nullptr;
  TRY(RamDisk->Register(Memory.Address(), RecoveryRamDiskSize, &EFI_VIRTUAL_DISK_GUID, nullptr,
                        &Registered));
  const DevicePath Path = DevicePath::Adopt(Registered);
  const EFI_HANDLE Disk = TRY(HandleOnPath<EFI_BLOCK_IO_PROTOCOL>(Path.Get()));
  EFI_BLOCK_IO_PROTOCOL* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Disk));
  EFI_DISK_IO_PROTOCOL* DiskIo = TRY(ProtocolOn<EFI_DISK_IO_PROTOCOL>(Disk));
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  if (!Media.MediaPresent || Media.LogicalPartition || Media.ReadOnly) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(WriteRecoveryPartitionTable(*BlockIo, *DiskIo,
                                  [&] { return ReinstallBlockIoProtocol(Disk, *BlockIo); }));
  const EFI_HANDLE Esp = TRY(FindRecoveryEsp());
  TRY(FormatFat32(Esp));
  return RecoveryRamDisk{Disk, Esp};
}
