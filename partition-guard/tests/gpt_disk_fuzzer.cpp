// Arbitrary bytes as a disk's partition structures, after a geometry: the checks never read outside
// the buffer, an entry array that they place lies inside the disk, and an image that passes the
// checks before a restore comes back unchanged through the buffer that a restore writes.
#include "partition-guard/gpt_layout.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  ByteReader Reader(Bytes(Data, Size));
  const UINT8 Shift = Reader.Read<UINT8>().ValueOr(0);
  const UINT64 LastBlock = Reader.Read<UINT64>().ValueOr(0);
  // 512 to 16384 bytes, and now and then a size that does not divide the entry array.
  const UINT32 BlockSize = (Shift & 0x80) != 0 ? 520 : 512U << (Shift % 6);
  const DiskGeometry Disk{BlockSize, LastBlock};

  auto Buffer = std::make_unique<GptDiskBuffer>();
  CopyMemBounded(*Buffer, Reader.Rest());
  const Bytes All(*Buffer);
  Ignore(IsProtectiveMbr(All.first(GPT_MBR_SIZE)));
  for (const UINTN Slot : {GPT_DISK_PRIMARY_HEADER, GPT_DISK_BACKUP_HEADER}) {
    const Bytes Header = All.subspan(Slot, GPT_HEADER_SLOT);
    if (IsGptHeaderSound(Header, Slot == GPT_DISK_PRIMARY_HEADER ? 1 : LastBlock, Disk)) {
      const GPT_HEADER Fields = HeaderIn(Header);
      Assert(Fields.HeaderSize >= sizeof(GPT_HEADER) && Fields.HeaderSize <= GPT_HEADER_SLOT);
      Assert(Fields.SizeOfPartitionEntry >= GPT_SMALLEST_ENTRY);
    }
    if (const auto Extent = EntryArrayExtent(HeaderIn(Header), Disk)) {
      Assert(Extent->Offset + Extent->Size <= (LastBlock + 1) * BlockSize);
    }
  }
  Ignore(CheckRestorableLayout(HeaderIn(All.subspan(GPT_DISK_PRIMARY_HEADER)),
                               HeaderIn(All.subspan(GPT_DISK_BACKUP_HEADER)), Disk));
  Ignore(HaveEqualEntryArrays(*Buffer));

  auto Image = std::make_unique<GptImage>();
  BuildGptImage(*Buffer, *Image);
  if (!EFI_ERROR(CheckImageFitsDisk(*Image, Disk))) {
    auto Written = std::make_unique<GptDiskBuffer>();
    BuildDiskBufferFromImage(*Image, *Written);
    Assert(HaveEqualEntryArrays(*Written));
    auto Again = std::make_unique<GptImage>();
    BuildGptImage(*Written, *Again);
    Assert(*Again == *Image);
  }
  return 0;
}
