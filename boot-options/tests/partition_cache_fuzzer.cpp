// Arbitrary bytes as the cache of expanded partition paths: whatever splits into instances keeps
// them within the input, and caching a path in front gives a cache that splits again, with that
// path first and at most twelve instances.
#include "boot-options/lib/path_expansion.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const Bytes Input(Data, Size);
  const auto Instances = SplitPathInstances(Input);
  if (!Instances) {
    return 0;
  }
  for (const Bytes Instance : *Instances) {
    Assert(Instance.empty() || (Instance.data() >= Input.data() &&
                                Instance.data() + Instance.size() <= Input.data() + Input.size()));
  }
  const HARDDRIVE_DEVICE_PATH Front{.PartitionNumber = 1};
  const auto Path = DevicePath::Join({NodeBytes(Front.Header)});
  Assert(static_cast<bool>(Path));
  const auto Cache = BmCachePartitionDevicePath(Input, Path->Get());
  Assert(static_cast<bool>(Cache));
  const auto Again = SplitPathInstances(*Cache);
  Assert(Again && !Again->empty() && Again->size() <= HddpMostInstances);
  Assert(SameBytes((*Again)[0], PathBytes(Path->Get())));
  return 0;
}
