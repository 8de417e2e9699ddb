// Arbitrary bytes as a stored backup record: a record that passes its checks views only its own
// bytes and comes back whole when built again, and its data expands within the image's size, or
// not at all, and packs back to the same image.
#include "partition-guard/backup_record.h"
#include "partition-guard/gpt_layout.h"
#include "platform/gpt_codec.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const Bytes Input(Data, Size);
  // Now and then the data as it stands, without a record around it.
  auto Parsed = ParseGptBackupRecord(Input);
  const Bytes Compressed = Parsed ? Parsed->Compressed : Input.subspan(std::min<UINTN>(Size, 64));
  if (Parsed) {
    Assert(Compressed.data() >= Input.data() &&
           Compressed.data() + Compressed.size() == Input.data() + Input.size());
    const auto Rebuilt =
        BuildGptBackupRecord(Parsed->Header.Identity, Parsed->Header.Sha256, Compressed);
    Assert(Rebuilt && SameBytes(*Rebuilt, Input));
  }
  const auto Image = UnpackRuns(Compressed, GPT_BACKUP_IMAGE_SIZE);
  if (!Image) {
    return 0;
  }
  Assert(Image->size() <= GPT_BACKUP_IMAGE_SIZE);
  const auto Packed = PackRuns(*Image);
  Assert(Packed && Packed->size() <= PackedRunsLimit(Image->size()));
  const auto Again = UnpackRuns(*Packed, GPT_BACKUP_IMAGE_SIZE);
  Assert(Again && SameBytes(*Again, *Image));
  if (Image->size() == GPT_BACKUP_IMAGE_SIZE) {
    auto Whole = std::make_unique<GptImage>();
    CopyMemBounded(*Whole, *Image);
    Ignore(CheckImageFitsDisk(*Whole, {512, 8191}));
  }
  return 0;
}
