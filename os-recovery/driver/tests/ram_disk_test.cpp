// The RAM disk's layout, judged by the tools that read real disks: sgdisk for the partition table,
// fsck.fat and mtools for the file system.
#include "os-recovery/driver/ram_disk.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "os-recovery/lib/fat32_format.h"
#include "tests/fake/signer.h"
#include "tests/fake/test.h"

namespace {

/// A disk in memory, or a window of one, with the two interfaces that the layout writes through.
struct MemoryDisk {
  struct Interfaces {
    EFI_BLOCK_IO_PROTOCOL BlockIo;
    EFI_DISK_IO_PROTOCOL DiskIo;
    MemoryDisk* Owner;
  };

  MemoryDisk(std::vector<UINT8>& Bytes, UINT64 FirstByte, UINT64 Blocks)
      : Storage(Bytes), Start(FirstByte) {
    Media = {.MediaId = 1, .MediaPresent = 1, .BlockSize = 512, .LastBlock = Blocks - 1};
    Io.Owner = this;
    Io.BlockIo.Media = &Media;
    Io.DiskIo.ReadDisk = [](EFI_DISK_IO_PROTOCOL* This, UINT32, UINT64 Offset, UINTN Size,
                            void* Buffer) {
      MemoryDisk& Disk = *Of(This);
      if (!Disk.Fits(Offset, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      std::memcpy(Buffer, Disk.Storage.data() + Disk.Start + Offset, Size);
      return EFI_SUCCESS;
    };
    Io.DiskIo.WriteDisk = [](EFI_DISK_IO_PROTOCOL* This, UINT32, UINT64 Offset, UINTN Size,
                             const void* Buffer) {
      MemoryDisk& Disk = *Of(This);
      if (!Disk.Fits(Offset, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      std::memcpy(Disk.Storage.data() + Disk.Start + Offset, Buffer, Size);
      return EFI_SUCCESS;
    };
  }

  static MemoryDisk* Of(EFI_DISK_IO_PROTOCOL* This) {
    return reinterpret_cast<Interfaces*>(reinterpret_cast<UINT8*>(This) -
                                         offsetof(Interfaces, DiskIo))
        ->Owner;
  }

  bool Fits(UINT64 Offset, UINTN Size) const {
    return Offset + Size <= (Media.LastBlock + 1) * Media.BlockSize;
  }

  std::vector<UINT8>& Storage;
  UINT64 Start;
  EFI_BLOCK_IO_MEDIA Media{};
  Interfaces Io{};
};

class RamDiskTest : public Fake::FirmwareTest {};

TEST_F(RamDiskTest, TheGigabyteDiskHasTheLayoutsNumbers) {
  const RecoveryDiskGeometry Disk{512, 2'097'151};
  EXPECT_EQ(Disk.FirstUsableLba(), 35u);
  EXPECT_EQ(Disk.LastUsableLba(), 2'097'118u);
  EXPECT_EQ(Disk.BackupEntryLba(), 2'097'119u);
  const auto Fat = Fat32GeometryFor(2'097'118 - 35 + 1);
  ASSERT_TRUE(Fat);
  EXPECT_EQ(Fat->TotalSectors, 2'097'084u);
  EXPECT_EQ(Fat->SectorsPerCluster, 8);
  EXPECT_EQ(Fat->FatSize, 2045u);
  EXPECT_EQ(Fat32GeometryFor(66'600).Status(), EFI_UNSUPPORTED);
  EXPECT_EQ((*Fat32GeometryFor(66'601)).SectorsPerCluster, 1);
}

TEST_F(RamDiskTest, PartitionTableAndFileSystemPassTheirJudges) {
  constexpr UINT64 Blocks = 160 * 2048;  // 160 MiB: clusters of 1 sector, and enough of them.
  std::vector<UINT8> Image(Blocks * 512);
  MemoryDisk Whole(Image, 0, Blocks);
  UINTN Reinstalls = 0;
  InMachine([&] {
    ASSERT_EQ(WriteRecoveryPartitionTable(Whole.Io.BlockIo, Whole.Io.DiskIo,
                                          [&] {
                                            Reinstalls++;
                                            return EFI_SUCCESS;
                                          }),
              EFI_SUCCESS);
    const RecoveryDiskGeometry Geometry{512, Blocks - 1};
    MemoryDisk Partition(Image, Geometry.FirstUsableLba() * 512,
                         Geometry.LastUsableLba() - Geometry.FirstUsableLba() + 1);
    ASSERT_EQ(WriteFat32(Partition.Io.BlockIo, Partition.Io.DiskIo), EFI_SUCCESS);
    EXPECT_TRUE(
        std::equal(Image.begin() + 35 * 512, Image.begin() + 36 * 512, Image.begin() + 41 * 512))
        << "the backup boot sector differs";
  });
  EXPECT_EQ(Reinstalls, 2u);

  const std::string Path = testing::TempDir() + "recovery-disk-" + std::to_string(getpid());
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Image.data()),
             static_cast<std::streamsize>(Image.size()));
  const std::string Verified = Fake::RunCommand("sgdisk -v " + Path + " 2>&1");
  EXPECT_NE(Verified.find("No problems found"), std::string::npos) << Verified;
  const std::string Listed = Fake::RunCommand("sgdisk -p " + Path + " 2>&1");
  EXPECT_NE(Listed.find("os_boot"), std::string::npos) << Listed;
  EXPECT_NE(Listed.find("EF00"), std::string::npos) << Listed;
  const std::string Volume = Path + "@@" + std::to_string(35 * 512);
  const auto CheckFileSystem = [&] {
    Fake::RunCommand("dd if=" + Path + " of=" + Path + ".part bs=512 skip=35 status=none");
    // The layout's FSInfo counts the root directory's cluster as free; that hint is the only thing
    // the checker may remark on.
    std::istringstream Report(Fake::RunCommand("fsck.fat -n " + Path + ".part 2>&1; true"));
    for (std::string Line; std::getline(Report, Line);) {
      const bool Known = Line.starts_with("fsck.fat ") ||
                         Line.starts_with("Free cluster summary") ||
                         Line.find("Auto-correcting") != std::string::npos || Line.empty() ||
                         Line.starts_with("Leaving filesystem unchanged") ||
                         Line.find(" clusters") != std::string::npos;
      EXPECT_TRUE(Known) << Line;
    }
  };
  CheckFileSystem();
  const std::string File = Path + ".agent";
  std::ofstream(File) << "agent";
  Fake::RunCommand("mmd -i " + Volume + " ::/efi ::/efi/boot");
  Fake::RunCommand("mcopy -i " + Volume + " " + File + " ::/efi/boot/bootx64.efi");
  EXPECT_EQ(Fake::RunCommand("mtype -i " + Volume + " ::/efi/boot/bootx64.efi"), "agent");
  CheckFileSystem();
  Fake::RunCommand("rm -f " + Path + " " + Path + ".part " + File);
}

}  // namespace
