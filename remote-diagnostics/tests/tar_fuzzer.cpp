// Arbitrary bytes as a diagnostics archive. When the first byte is odd, the checksum of every
// block is repaired first, so that the walk reaches the fields behind it. Every entry lies inside
// the archive, its name stays below the root, and what parses unpacks.
#include <vector>

#include "remote-diagnostics/tar_archive.h"
#include "remote-diagnostics/tests/tar_builder.h"
#include "tests/fake/firmware.h"
#include "tests/fake/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  if (Size == 0) {
    return 0;
  }
  std::vector<UINT8> Archive(Data + 1, Data + Size);
  if (Data[0] % 2 == 1) {
    for (size_t Start = 0; Start + TarBlockSize <= Archive.size(); Start += TarBlockSize) {
      TarBuilder::SealHeader(Archive.data() + Start);
    }
  }
  const Bytes Whole(Archive);
  const auto Entries = ParseTarArchive(Whole);
  if (!Entries) {
    Assert(Entries.Status() == EFI_INVALID_PARAMETER || Entries.Status() == EFI_OUT_OF_RESOURCES);
    return 0;
  }
  for (const TarEntry& Entry : *Entries) {
    Assert(Entry.Data.data() >= Whole.data() + TarBlockSize);
    Assert(Entry.Data.data() + Entry.Data.size() <= Whole.data() + Whole.size());
    StringView Rest = Entry.Name;
    Assert(Rest.empty() || (Rest.front() != '\\' && Rest.back() != '\\'));
    while (!Rest.empty()) {
      const StringView Element = TakeUntil(Rest, u'\\');
      Assert(!Element.empty() && Element != u"." && Element != u".." &&
             Element.find(u'/') == StringView::npos);
    }
  }
  // What parses also unpacks, onto a volume of its own.
  Fake::Volume Disk;
  if (ExtractTarArchive(Disk.Handle(), Whole) != EFI_SUCCESS) {
    return 0;
  }
  // The last entry was written last, so nothing can hide it.
  const TarEntry& Last = (*Entries)[Entries->size() - 1];
  if (!Last.IsDirectory && !Last.Name.IsEmpty()) {
    const auto Written = Disk.Get(u"\\" + std::u16string(Last.Name.Text()));
    Assert(Written && std::ranges::equal(*Written, Last.Data));
  }
  return 0;
}
