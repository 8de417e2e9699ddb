#include "partition-guard/backup_record.h"

#include "framework/memory.h"

namespace {

UINT32 Crc32Of(Bytes Data) {
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(Data.data(), Data.size(), &Crc));
  return Crc;
}

}  // namespace

Result<ParsedBackupRecord> ParseGptBackupRecord(Bytes Record) {
  ByteReader Reader(Record);
  const auto Header = Reader.Read<GPT_BACKUP_RECORD>();
  if (!Header || Reader.Rest().size() != Header->CompressedSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Crc32Of(Reader.Rest()) != Header->Crc32) {
    return EFI_VOLUME_CORRUPTED;
  }
  return ParsedBackupRecord{*Header, Reader.Rest()};
}

Result<Buffer> BuildGptBackupRecord(const DiskIdentity& Identity, const Sha256Digest& Digest,
                                    Bytes Compressed) {
  const GPT_BACKUP_RECORD Header{.Crc32 = Crc32Of(Compressed),
                                 .Identity = Identity,
                                 .Sha256 = Digest,
                                 .CompressedSize = Compressed.size()};
  auto Record = TRY(Buffer::Allocate(TRY(CheckedAdd(sizeof(Header), Compressed.size()))));
  ByteWriter Writer(Record);
  Writer.Write(Header);
  Writer.Append(Compressed);
  TRY(Writer.Finish());
  return Record;
}
