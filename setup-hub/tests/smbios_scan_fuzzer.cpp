// SMBIOS tables of any shape: every record read lies within the input, and the scan of what was
// read never fails on the bytes, only on memory.
#include <vector>

#include "setup-hub/smbios_scan.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  // Inside the machine, where the pool is.
  Ignore(Machine.Run([&] {
    Bytes Rest(Data, Size);
    std::vector<SmbiosRecord> Records;
    while (!Rest.empty()) {
      UINTN Consumed = 0;
      const auto Record = ReadSmbiosRecord(Rest, Consumed);
      if (!Record) {
        break;
      }
      Assert(Consumed >= 6 && Consumed <= Rest.size());
      Assert(Record->Formatted.data() == Rest.data());
      Assert(Record->Strings.data() + Record->Strings.size() == Rest.data() + Consumed);
      Records.push_back(*Record);
      Rest = Rest.subspan(Consumed);
    }
    const auto Info = ScanSmbiosRecords(Records);
    Assert(Info || Info.Status() == EFI_OUT_OF_RESOURCES);
    if (Info) {
      for (const SystemInfoItem& Item : Info->Items) {
        Assert(Item.Index <= 138);
      }
    }
  }));
  return 0;
}
