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

Result<String> BrowserRequest(const EFI_GUID& Vendor, const CHAR16* Name, Bytes Path,
                              std::optional<UINTN> Width) {
  StringBuilder Text;
  Text.Append(TRY(BuildConfigHeader(Vendor, Name, Path)).Text());
  if (Width) {
    Text.Append(u"&OFFSET=0&WIDTH=");
    AppendHex(Text, *Width, 4);
  }
  return Text.Finish();
}

/// The browser's answer, sized in bytes.
Result<String> RetrieveFromBrowser(EFI_FORM_BROWSER2_PROTOCOL& Browser, const EFI_GUID& Vendor,
                                   const CHAR16* Name) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  EFI_STATUS Status = Browser.BrowserCallback(&Browser, &Size, &Probe, true, &Vendor, Name);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto Text = TRY(String::Allocate(Size / sizeof(CHAR16) + 1));
  TRY(Browser.BrowserCallback(&Browser, &Size, Text.Data().data(), true, &Vendor, Name));
  return Text;
}

}  // namespace

Result<String> BuildConfigHeader(const EFI_GUID& Vendor, const CHAR16* Name, Bytes Path) {
  StringBuilder Text;
  Text.Append(u"GUID=");
  for (const UINT8 Byte : AsBytes(Vendor)) {
    AppendHex(Text, Byte, 2);
  }
  Text.Append(u"&NAME=");
  for (const CHAR16 Character : StringView(Name)) {
    AppendHex(Text, Character, 4);
  }
  Text.Append(u"&PATH=");
  for (const UINT8 Byte : Path) {
    AppendHex(Text, Byte, 2);
  }
  return Text.Finish();
}

Result<Buffer> HiiGetBrowserData(const VariableName& Store, UINTN Size, Bytes Path) {
  auto* Browser = TRY(LocateCached<EFI_FORM_BROWSER2_PROTOCOL>());
  auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  const String Values = TRY(RetrieveFromBrowser(*Browser, Store.Vendor, Store.Name));
  StringBuilder Response;
  Response.Append(TRY(BrowserRequest(Store.Vendor, Store.Name, Path, {})).Text());
  Response.Append(u'&');
  Response.Append(Values.Text());
  const String Config = TRY(Response.Finish());
  auto Data = TRY(Buffer::Allocate(Size));
  UINTN Filled = Data.size();
  CHAR16* Progress = nullptr;
  TRY(Router->ConfigToBlock(Router, Config.CStr(), Data.data(), &Filled, &Progress));
  return Data;
}

EFI_STATUS HiiSetBrowserData(const VariableName& Store, Bytes Data, Bytes Path) {
  auto* Browser = TRY(LocateCached<EFI_FORM_BROWSER2_PROTOCOL>());
  auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  const String Header = TRY(BuildConfigHeader(Store.Vendor, Store.Name, Path));
  const String Request = TRY(BrowserRequest(Store.Vendor, Store.Name, Path, Data.size()));
  CHAR16* Response = nullptr;
  CHAR16* Progress = nullptr;
  TRY(Router->BlockToConfig(Router, Request.CStr(), Data.data(), Data.size(), &Response,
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
