// A form browser for host tests: it holds its own copy of each store, as the firmware's does, and
// the routing that converts between a copy and the configuration strings of the hub.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/protocol.h"
#include "framework/uefi/hii.h"

namespace BrowserFake {

inline std::map<std::u16string, std::vector<UINT8>>& Copies() {
  static std::map<std::u16string, std::vector<UINT8>> Stores;
  return Stores;
}

inline std::u16string Hex(const UINT8* Data, UINTN Size) {
  std::u16string Text;
  for (UINTN Index = 0; Index < Size; Index++) {
    constexpr char16_t Digits[] = u"0123456789abcdef";
    Text += Digits[Data[Index] >> 4];
    Text += Digits[Data[Index] & 0xF];
  }
  return Text;
}

inline std::vector<UINT8> Unhex(std::u16string_view Text) {
  std::vector<UINT8> Data;
  const auto Digit = [](char16_t C) { return C <= u'9' ? C - u'0' : C - u'a' + 10; };
  for (UINTN Index = 0; Index + 1 < Text.size() && Text[Index] != u'&'; Index += 2) {
    Data.push_back(static_cast<UINT8>(Digit(Text[Index]) << 4 | Digit(Text[Index + 1])));
  }
  return Data;
}

inline EFI_STATUS BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL*, UINTN* Size, CHAR16* Data,
                                  BOOLEAN Retrieve, const EFI_GUID*, const CHAR16* Name) {
  // As the firmware's browser, it wants a buffer even to tell the size.
  if (Size == nullptr || Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = Copies().find(Name);
  if (Found == Copies().end()) {
    return EFI_NOT_FOUND;
  }
  if (!Retrieve) {
    const std::u16string_view Text(Data);
    const auto Value = Text.find(u"VALUE=");
    if (Value == std::u16string_view::npos) {
      return EFI_INVALID_PARAMETER;
    }
    Found->second = Unhex(Text.substr(Value + 6));
    return EFI_SUCCESS;
  }
  const std::u16string Text =
      u"OFFSET=0&WIDTH=0&VALUE=" + Hex(Found->second.data(), Found->second.size());
  const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Text.c_str(), Needed);
  return EFI_SUCCESS;
}

inline EFI_STATUS BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* Request,
                                const UINT8* Block, UINTN Size, CHAR16** Config,
                                CHAR16** Progress) {
  const std::u16string Text = std::u16string(Request) + u"&VALUE=" + Hex(Block, Size);
  auto Allocated = AllocateZeroPool(Text.size() + 1, sizeof(CHAR16));
  if (!Allocated) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* Copy = static_cast<CHAR16*>(*Allocated);
  std::memcpy(Copy, Text.c_str(), Text.size() * sizeof(CHAR16));
  *Config = Copy;
  *Progress = nullptr;
  return EFI_SUCCESS;
}

inline EFI_STATUS ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL*, const CHAR16* Response,
                                UINT8* Block, UINTN* Size, CHAR16** Progress) {
  const std::u16string_view Text(Response);
  const auto Value = Text.find(u"VALUE=");
  if (Value == std::u16string_view::npos || Text.find(u"GUID=") != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Data = Unhex(Text.substr(Value + 6));
  std::memcpy(Block, Data.data(), std::min(*Size, Data.size()));
  *Progress = const_cast<CHAR16*>(Response) + Text.size();
  return EFI_SUCCESS;
}

inline EFI_FORM_BROWSER2_PROTOCOL Browser{nullptr, BrowserCallback};
inline EFI_HII_CONFIG_ROUTING_PROTOCOL Routing{nullptr,       nullptr,       nullptr,
                                               BlockToConfig, ConfigToBlock, nullptr};

/// Installs both in the running machine, with these copies.
inline void Open(std::map<std::u16string, std::vector<UINT8>> Stores) {
  Copies() = std::move(Stores);
  Assert(static_cast<bool>(Install(Browser)));
  if (!Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>()) {
    Assert(static_cast<bool>(Install(Routing)));
  }
}

}  // namespace BrowserFake
