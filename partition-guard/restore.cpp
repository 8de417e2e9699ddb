// Putting the backup back. Every check comes before the first write: a record that fails its
// CRC, an image that is not the one that was hashed, or one made for a disk of another size
// writes nothing.
#include "common/services.h"
#include "partition-guard/backup_store.h"
#include "partition-guard/disk_access.h"
#include "partition-guard/partition_guard.h"

namespace {

EFI_STATUS ExpandImage(Bytes Compressed, GptImage& Image) {
  auto* Codec = TRY(LocateCached<QZ_GPT_IMAGE_CODEC_PROTOCOL>());
  if (!std::in_range<UINT32>(Compressed.size())) {
    return EFI_VOLUME_CORRUPTED;
  }
  void* Expanded = nullptr;
  UINT32 Size = 0;
  TRY(Codec->Expand(Compressed.data(), static_cast<UINT32>(Compressed.size()), &Expanded, &Size));
  if (Expanded == nullptr || Size != Image.size()) {
    return EFI_VOLUME_CORRUPTED;
  }
  CopyMemBounded(Image, Bytes(static_cast<const UINT8*>(Expanded), Size));
  return EFI_SUCCESS;
}

/// The image, once it has passed every check against its record and the disk.
EFI_STATUS LoadCheckedImage(GptImage& Image) {
  const Buffer Stored = TRY(ReadGptBackupRecord());
  const ParsedBackupRecord Record = TRY(ParseGptBackupRecord(Stored));
  TRY(ExpandImage(Record.Compressed, Image));
  if (TRY(DigestOfImage(Image)) != Record.Header.Sha256) {
    return EFI_SECURITY_VIOLATION;
  }
  return CheckImageFitsDisk(Image, TRY(SystemDiskGeometry()));
}

EFI_STATUS WriteImage(const GptImage& Image) {
  auto Disk = TRY(MakePool<GptDiskBuffer>());
  BuildDiskBufferFromImage(Image, *Disk);
  TRY(GptMbrIo(std::span(*Disk).first(GPT_MBR_SIZE), DiskOp::Write));
  TRY(WritePrimaryGpt(*Disk));
  TRY(WriteBackupGpt(*Disk));
  return FlushSystemDisk();
}

}  // namespace

bool RestoreGptFromBackup() {
  auto Image = MakePool<GptImage>();
  if (!Image || EFI_ERROR(LoadCheckedImage(**Image)) || EFI_ERROR(WriteImage(**Image))) {
    return false;
  }
  ReportGptEvent(GptEventBackupRestored, 4);
  return true;
}
