// Arbitrary bytes as a transfer address. What is accepted names a host of name characters only,
// and neither its path nor its decoded credentials can carry a line break into a request or an FTP
// command; the masked form leads to the same place and shows no password.
#include "platform/network/url.h"
#include "tests/fake/firmware.h"

namespace {

bool HasLineBreak(AsciiView Text) {
  return Text.find_first_of(AsciiView("\r\n\0", 3)) != AsciiView::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const AsciiView Input = AsAscii({Data, Size});
  const auto Url = ParseTransferUrl(Input);
  const auto Masked = MaskUrlPassword(Input);
  Assert(static_cast<bool>(Masked));
  if (!Url) {
    return 0;
  }
  Assert(!Url->Host.IsEmpty() && Url->Host.Text().find_first_of("@:/ ") == AsciiView::npos);
  Assert(Url->Path.Text().starts_with('/') && Url->Path.Text().find(' ') == AsciiView::npos);
  Assert(!HasLineBreak(Url->Path) && !HasLineBreak(Url->UserName) && !HasLineBreak(Url->Password));
  Assert(Url->Port != 0);
  // The shown form leads to the same place, with "***" in place of any password.
  const auto Shown = ParseTransferUrl(Masked->Text());
  Assert(Shown && Shown->Host.Text() == Url->Host.Text() && Shown->Port == Url->Port &&
         Shown->Path.Text() == Url->Path.Text() && Shown->UserName.Text() == Url->UserName.Text());
  Assert(Shown->Password.Text() == "***" || Shown->Password.Text() == Url->Password.Text());
  Assert(Url->Password.Text().empty() || Shown->Password.Text() == "***");
  return 0;
}
