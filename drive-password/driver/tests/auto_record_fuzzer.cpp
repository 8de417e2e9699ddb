// The stored automatic-mode records, as the driver reads them back.
#include "drive-password/driver/drive_records.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const auto Record = ParseAutoRecord({Data, Size});
  if (Record) {
    Assert(Record->Count <= IDENTITY_CAPACITY && Record->StoredSize() == Size);
  }
  return 0;
}
