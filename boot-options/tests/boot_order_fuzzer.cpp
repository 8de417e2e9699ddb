// Arbitrary bytes as the platform boot order: lookups and removals stay within the record whatever
// its count and order values say, and a removal leaves one entry fewer.
#include "boot-options/lib/boot_filter.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const auto Parsed = ParseUefiBootOrder({Data, Size});
  if (!Parsed || Size < sizeof(QZ_UEFI_BOOT_ORDER) + sizeof(UINT16)) {
    return 0;
  }
  UINT16 Number;
  std::memcpy(&Number, Data + sizeof(QZ_UEFI_BOOT_ORDER), sizeof(Number));
  QZ_UEFI_BOOT_ORDER Order = *Parsed;
  const UINTN Before = UsedEntries(Order);
  const auto Enabled = IsEntryEnabled(Order, Number);
  Assert(RemoveEntry(Order, Number) == Enabled.has_value());
  Assert(UsedEntries(Order) == (Enabled ? Before - 1 : Before) || !Enabled);
  return 0;
}
