#include "common/browser_data.h"

#include "framework/hii.h"
#include "framework/protocol.h"

namespace {

void AppendHex(StringBuilder& Text, UINTN Value, UINTN Digits) {
  constexpr StringView Hex = u"0123456789abcdef";
  for (UINTN Digit = Digits; Digit > 0; Digit--) {
    Text.Append(Hex[(Value >> (4 * (Digit - 1))) & 0xF]);
  }
}

/// The browser finds a store by its vendor and name; the path stays empty.
Result<String> ConfigHeader(const VariableName& Store) {
  StringBuilder Text;
  Text.Append(u"GUID=");
  for (const UINT8 Byte : AsBytes(Store.Vendor)) {
    AppendHex(Text, Byte, 2);
  }
  Text.Append(u"&NAME=");
  for (const CHAR16 Character : ViewOf(Store.Name)) {
    AppendHex(Text, Character, 4);
  }
  Text.Append(u"&PATH=");
  return Text.Finish();
}

}  // namespace

Result<Buffer> GetBrowserData(const VariableName& Store, UINTN Size) {
  auto* Browser = TRY(Locate<EFI_FORM_BROWSER2_PROTOCOL>());
  auto* Router = TRY(Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  UINTN Length = 0;
  CHAR16 Probe = 0;
  const EFI_STATUS Probed =
      Browser->BrowserCallback(Browser, &Length, &Probe, true, &Store.Vendor, Store.Name);
  if (Probed != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Probed) ? Probed : EFI_NOT_FOUND;
  }
  auto Values = TRY(String::Allocate(Length / sizeof(CHAR16) + 1));
  TRY(Browser->BrowserCallback(Browser, &Length, Values.Data().data(), true, &Store.Vendor,
                               Store.Name));
  StringBuilder Response;
  Response.Append(TRY(ConfigHeader(Store)).Text());
  Response.Append(u'&');
  Response.Append(Values.Text());
  const String Config = TRY(Response.Finish());
  auto Data = TRY(Buffer::Allocate(Size));
  UINTN Filled = Data.size();
  CHAR16* Progress = nullptr;
  TRY(Router->ConfigToBlock(Router, Config.CStr(), Data.data(), &Filled, &Progress));
  return Data;
}

EFI_STATUS SetBrowserData(const VariableName& Store, Bytes Data) {
  auto* Browser = TRY(Locate<EFI_FORM_BROWSER2_PROTOCOL>());
  auto* Router = TRY(Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  const String Header = TRY(ConfigHeader(Store));
  StringBuilder Request;
  Request.Append(Header.Text());
  Request.Append(u"&OFFSET=0&WIDTH=");
  AppendHex(Request, Data.size(), 4);
  const String RequestText = TRY(Request.Finish());
  CHAR16* Response = nullptr;
  CHAR16* Progress = nullptr;
  TRY(Router->BlockToConfig(Router, RequestText.CStr(), Data.data(), Data.size(), &Response,
                            &Progress));
  const String Owned = String::Adopt(Response);
  // The browser takes the values without the header, which names the store already.
  const StringView Values = Owned.Text();
  if (Values.size() <= Header.Text().size()) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = (Values.size() - Header.Text().size()) * sizeof(CHAR16);
  return Browser->BrowserCallback(Browser, &Size,
                                  const_cast<CHAR16*>(Owned.CStr()) + Header.Text().size() + 1,
                                  false, &Store.Vendor, Store.Name);
}
