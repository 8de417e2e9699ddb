// Configuration strings of any shape: a header that parses names what its own digits spell, and
// building the header again from the result gives back its first part.
#include "setup-hub/setup_hub.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  // Inside the machine, where the pool is.
  Ignore(Machine.Run([&] {
    const StringView Text(reinterpret_cast<const CHAR16*>(Data), Size / sizeof(CHAR16));
    const auto Header = ParseConfigHeader(Text);
    if (!Header) {
      return;
    }
    const auto Built = BuildConfigHeader(Header->Vendor, Header->Name.CStr(), {});
    Assert(static_cast<bool>(Built));
    // Built ends in "&PATH="; up to the name's end it agrees with the text, letter case aside.
    const StringView Again = Built->Text().substr(0, Built->Text().size() - 6);
    Assert(Again.size() <= Text.size());
    for (UINTN Index = 0; Index < Again.size(); Index++) {
      const auto Lower = [](CHAR16 C) { return C >= u'A' && C <= u'F' ? C - u'A' + u'a' : C; };
      Assert(Lower(Again[Index]) == Lower(Text[Index]));
    }
  }));
  return 0;
}
