#include "common/browser_data.h"

#include "framework/protocol.h"
#include "framework/uefi/hii.h"

namespace {

constexpr CHAR16 HexDigits[] = u"0123456789abcdef";

/// Writes Value as Digits hexadecimal digits, most significant first.
CHAR16* PutHex(CHAR16* Out, UINTN Value, UINTN Digits) {
  for (UINTN Digit = Digits; Digit > 0; Digit--) {
    *Out++ = HexDigits[(Value >> (4 * (Digit - 1))) & 0xF];
  }
  return Out;
}

CHAR16* PutText(CHAR16* Out, StringView Text) { return std::ranges::copy(Text, Out).out; }

/// "GUID=...&NAME=...&PATH=..." followed by Rest. The routing protocol wants the whole header,
/// while the browser finds the store by its vendor and name alone.
template <typename Text>
Result<Text> ConfigHeader(const EFI_GUID& Vendor, const CHAR16* Name, Bytes Path,
                          StringView Rest = {}) {
  const StringView Characters = ViewOf(Name);
  constexpr StringView GuidTag = u"GUID=";
  constexpr StringView NameTag = u"&NAME=";
  constexpr StringView PathTag = u"&PATH=";
  auto Header =
      TRY(Text::Allocate(GuidTag.size() + 2 * sizeof(EFI_GUID) + NameTag.size() +
                         4 * Characters.size() + PathTag.size() + 2 * Path.size() + Rest.size()));
  CHAR16* Out = PutText(Header.Data().data(), GuidTag);
  for (const UINT8 Byte : AsBytes(Vendor)) {
    Out = PutHex(Out, Byte, 2);
  }
  Out = PutText(Out, NameTag);
  for (const CHAR16 Character : Characters) {
    Out = PutHex(Out, Character, 4);
  }
  Out = PutText(Out, PathTag);
  for (const UINT8 Byte : Path) {
    Out = PutHex(Out, Byte, 2);
  }
  PutText(Out, Rest);
  return Header;
}

/// The browser's values of the store, "OFFSET=...&WIDTH=...&VALUE=...", without a header.
Result<SecretString> RetrieveValues(const EFI_FORM_BROWSER2_PROTOCOL& Browser,
                                    const VariableName& Store) {
  UINTN Size = 0;
  CHAR16 Probe = 0;
  const EFI_STATUS Probed =
      Browser.BrowserCallback(&Browser, &Size, &Probe, true, &Store.Vendor, Store.Name);
  if (Probed != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Probed) ? Probed : EFI_NOT_FOUND;
  }
  auto Values = TRY(SecretString::Allocate(Size / sizeof(CHAR16) + 1));
  TRY(Browser.BrowserCallback(&Browser, &Size, Values.Data().data(), true, &Store.Vendor,
                              Store.Name));
  return Values;
}

}  // namespace

Result<String> BuildConfigHeader(const EFI_GUID& Vendor, const CHAR16* Name, Bytes Path) {
  return ConfigHeader<String>(Vendor, Name, Path);
}

Result<SecretBuffer> HiiGetBrowserData(const VariableName& Store, UINTN Size, Bytes Path) {
  const auto* Browser = TRY(LocateCached<EFI_FORM_BROWSER2_PROTOCOL>());
  const auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  const SecretString Values = TRY(RetrieveValues(*Browser, Store));
  auto Separated = TRY(SecretString::Allocate(Values.Text().size() + 1));
  PutText(PutText(Separated.Data().data(), u"&"), Values.Text());
  const auto Response =
      TRY(ConfigHeader<SecretString>(Store.Vendor, Store.Name, Path, Separated.Text()));
  auto Data = TRY(SecretBuffer::Allocate(Size));
  UINTN Filled = Data.size();
  CHAR16* Progress = nullptr;
  TRY(Router->ConfigToBlock(Router, Response.CStr(), Data.data(), &Filled, &Progress));
  return Data;
}

EFI_STATUS HiiSetBrowserData(const VariableName& Store, Bytes Data, Bytes Path) {
  const auto* Browser = TRY(LocateCached<EFI_FORM_BROWSER2_PROTOCOL>());
  const auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  // The request names the width in four hexadecimal digits.
  if (Data.size() > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Width[] = u"&OFFSET=0&WIDTH=0000";
  PutHex(Width + ViewOf(Width).size() - 4, Data.size(), 4);
  const auto Request =
      TRY(ConfigHeader<SecretString>(Store.Vendor, Store.Name, Path, ViewOf(Width)));
  const UINTN HeaderLength = Request.Text().size() - ViewOf(Width).size();
  CHAR16* Response = nullptr;
  CHAR16* Progress = nullptr;
  TRY(Router->BlockToConfig(Router, Request.CStr(), Data.data(), Data.size(), &Response,
                            &Progress));
  SecretString Owned = SecretString::Adopt(Response);
  // The browser takes the values without the header, which names the store already.
  if (Owned.Text().size() <= HeaderLength + 1) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = (Owned.Text().size() - HeaderLength) * sizeof(CHAR16);
  return Browser->BrowserCallback(Browser, &Size, Owned.Data().data() + HeaderLength + 1, false,
                                  &Store.Vendor, Store.Name);
}
