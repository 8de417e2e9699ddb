#include "os-recovery/lib/fat32_format.h"

#include "framework/protocol.h"
#include "framework/text.h"
#include "os-recovery/lib/block_io.h"

namespace {

struct ClusterSizeRow {
  UINT64 UpToSectors;
  UINT8 SectorsPerCluster;
};

constexpr ClusterSizeRow ClusterSizes[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

/// End of chain for the two reserved entries and for the root directory at cluster 2.
constexpr UINT32 FirstFatEntries[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF};
constexpr UINT32 RootCluster = 2;

template <class T>
void Put(std::array<UINT8, 512>& Sector, UINTN Offset, T Value) {
  std::memcpy(Sector.data() + Offset, &Value, sizeof(T));
}

void PutText(std::array<UINT8, 512>& Sector, UINTN Offset, AsciiView Text) {
  std::ranges::copy(Text, Sector.begin() + Offset);
}

/// Zeroes Count bytes from Offset on, a chunk at a time.
EFI_STATUS ZeroRange(EFI_DISK_IO_PROTOCOL& DiskIo, UINT32 MediaId, UINT64 Offset, UINT64 Count) {
  constexpr UINTN Chunk = 64 * 1024;
  const Buffer Zeros = TRY(Buffer::Allocate(Chunk));
  while (Count > 0) {
    const UINTN Size = static_cast<UINTN>(std::min<UINT64>(Chunk, Count));
    TRY(DiskIo.WriteDisk(&DiskIo, MediaId, Offset, Size, Zeros.data()));
    Offset += Size;
    Count -= Size;
  }
  return EFI_SUCCESS;
}

}  // namespace

Result<Fat32Geometry> Fat32GeometryFor(UINT64 TotalSectors) {
  const auto* Row = std::ranges::find_if(
      ClusterSizes, [&](const ClusterSizeRow& Each) { return TotalSectors <= Each.UpToSectors; });
  if (Row == std::end(ClusterSizes) || Row->SectorsPerCluster == 0) {
    return EFI_UNSUPPORTED;
  }
  Fat32Geometry Geometry{.TotalSectors = static_cast<UINT32>(TotalSectors),
                         .SectorsPerCluster = Row->SectorsPerCluster};
  Geometry.FatSize = Geometry.TotalSectors / (Geometry.SectorsPerCluster * 128U + 1);
  Geometry.FreeClusters = (Geometry.TotalSectors - 2 * Geometry.FatSize - Fat32ReservedSectors) /
                          Geometry.SectorsPerCluster;
  return Geometry;
}

std::array<UINT8, 512> BuildFat32BootSector(const Fat32Geometry& Geometry, UINT32 BytesPerSector,
                                            AsciiView Label) {
  std::array<UINT8, 512> Sector{};
  Sector[0] = 0xEB;
  Sector[1] = 0x34;
  Sector[2] = 0x90;
  PutText(Sector, 3, "MSDOS5.0");
  Put<UINT16>(Sector, 11, static_cast<UINT16>(BytesPerSector));
  Sector[13] = Geometry.SectorsPerCluster;
  Put<UINT16>(Sector, 14, Fat32ReservedSectors);
  Sector[16] = 2;
  Sector[21] = 0xF8;
  Put<UINT16>(Sector, 24, 63);
  Put<UINT16>(Sector, 26, 255);
  Put<UINT32>(Sector, 28, 63);
  Put<UINT32>(Sector, 32, Geometry.TotalSectors);
  Put<UINT32>(Sector, 36, Geometry.FatSize);
  Put<UINT32>(Sector, 44, RootCluster);
  Put<UINT16>(Sector, 48, 1);
  Put<UINT16>(Sector, 50, Fat32BackupBootSector);
  Sector[64] = 0x80;
  Sector[66] = 0x29;
  Put<UINT32>(Sector, 67, Fat32VolumeId);
  constexpr UINTN LabelSize = 11;
  std::ranges::fill_n(Sector.begin() + 71, LabelSize, ' ');
  PutText(Sector, 71, Label.substr(0, LabelSize));
  PutText(Sector, 82, "FAT32   ");
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  return Sector;
}

std::array<UINT8, 512> BuildFat32FsInfo(const Fat32Geometry& Geometry) {
  std::array<UINT8, 512> Sector{};
  Put<UINT32>(Sector, 0, 0x41615252);
  Put<UINT32>(Sector, 484, 0x61417272);
  Put<UINT32>(Sector, 488, Geometry.FreeClusters);
  Put<UINT32>(Sector, 492, RootCluster);
  Sector[510] = 0x55;
  Sector[511] = 0xAA;
  return Sector;
}

EFI_STATUS WriteFat32(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_DISK_IO_PROTOCOL& DiskIo,
                      AsciiView Label) {
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo.Media;
  if (Media.BlockSize < 512 || Media.ReadOnly || !Media.MediaPresent) {
    return EFI_INVALID_PARAMETER;
  }
  const Fat32Geometry Geometry = TRY(Fat32GeometryFor(Media.LastBlock + 1));
  const UINT64 Sector = Media.BlockSize;
  const auto Write = [&](UINT64 Offset, Bytes Data) {
    return DiskIo.WriteDisk(&DiskIo, Media.MediaId, Offset, Data.size(), Data.data());
  };
  const auto Boot = BuildFat32BootSector(Geometry, Media.BlockSize, Label);
  // The rest of each sector, and everything up to the data area, must read as zero.
  const UINT64 FirstFat = Fat32ReservedSectors * Sector;
  const UINT64 DataArea = FirstFat + 2ULL * Geometry.FatSize * Sector;
  TRY(ZeroRange(DiskIo, Media.MediaId, 0, DataArea + Geometry.SectorsPerCluster * Sector));
  TRY(Write(0, Boot));
  TRY(Write(Fat32BackupBootSector * Sector, Boot));
  TRY(Write(Sector, BuildFat32FsInfo(Geometry)));
  for (const UINT64 Fat : {FirstFat, FirstFat + Geometry.FatSize * Sector}) {
    TRY(Write(Fat, AsBytes(FirstFatEntries)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FormatFat32(EFI_HANDLE Partition) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Partition));
  EFI_DISK_IO_PROTOCOL* DiskIo = TRY(ProtocolOn<EFI_DISK_IO_PROTOCOL>(Partition));
  TRY(WriteFat32(*BlockIo, *DiskIo));
  return ReinstallBlockIoProtocol(Partition, *BlockIo);
}
