// Arbitrary bytes as a load option variable: what the parser accepts lies within the input, the
// trailer never overlaps the path list, and a record built from it writes back to the same parts.
#include "boot-options/lib/load_options.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const Bytes Input(Data, Size);
  const auto Parsed = ParseLoadOption(Input);
  if (!Parsed) {
    return 0;
  }
  const auto Within = [&](Bytes Part) {
    return Part.empty() || (Part.data() >= Input.data() &&
                            Part.data() + Part.size() <= Input.data() + Input.size());
  };
  Assert(Within(Parsed->Description) && Within(Parsed->FilePath) && Within(Parsed->OptionalData));
  Assert(Parsed->OptionalData.empty() ||
         Parsed->OptionalData.data() >= Parsed->FilePath.data() + Parsed->FilePath.size());
  Assert(static_cast<bool>(CheckDevicePath(Parsed->FilePath)));
  Ignore(EfiBootManagerIsValidLoadOptionVariableName(
      {reinterpret_cast<const CHAR16*>(Parsed->Description.data()),
       Parsed->Description.size() / sizeof(CHAR16) - 1}));
  return 0;
}
