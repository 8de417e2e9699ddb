// User names and passwords inside URLs.
#include "common/url_credentials.h"

namespace {

constexpr AsciiView Delimiters = ":/?#[]@";
constexpr AsciiView Mask = "***";

bool NeedsEncoding(CHAR8 Character) {
  const auto Byte = static_cast<UINT8>(Character);
  return Byte <= ' ' || Byte > '~' || Delimiters.find(Character) != AsciiView::npos;
}

/// Where the user name and password part of a URL lies, between "//" and the last "@" before the
/// host's end; empty when there is none.
struct Credentials {
  UINTN Start = 0;
  UINTN End = 0;
};

Credentials FindCredentials(AsciiView Url) {
  const UINTN Slashes = Url.find("://");
  if (Slashes == AsciiView::npos) {
    return {};
  }
  const UINTN Start = Slashes + 3;
  const UINTN AuthorityEnd = std::min(Url.find_first_of("/?#", Start), Url.size());
  const UINTN At = Url.substr(0, AuthorityEnd).rfind('@');
  if (At == AsciiView::npos || At < Start) {
    return {};
  }
  return {Start, At};
}

}  // namespace

Result<SecretAscii> EncodeUrlCredential(AsciiView Text) {
  const UINTN Encoded = static_cast<UINTN>(std::ranges::count_if(Text, NeedsEncoding));
  auto Output = TRY(SecretAscii::Allocate(Text.size() + 2 * Encoded));
  constexpr AsciiView Hex = "0123456789ABCDEF";
  CHAR8* Out = Output.Data().data();
  for (const CHAR8 Character : Text) {
    if (NeedsEncoding(Character)) {
      const auto Byte = static_cast<UINT8>(Character);
      *Out++ = '%';
      *Out++ = Hex[Byte >> 4];
      *Out++ = Hex[Byte & 0xF];
    } else {
      *Out++ = Character;
    }
  }
  return Output;
}

Result<AsciiString> MaskUrlPassword(AsciiView Url) {
  const Credentials Found = FindCredentials(Url);
  const AsciiView UserInfo = Url.substr(Found.Start, Found.End - Found.Start);
  const UINTN Colon = UserInfo.find(':');
  if (Colon == AsciiView::npos) {
    return AsciiString::From(Url);
  }
  const AsciiView Before = Url.substr(0, Found.Start + Colon + 1);
  const AsciiView After = Url.substr(Found.End);
  auto Masked = TRY(AsciiString::Allocate(Before.size() + Mask.size() + After.size()));
  CHAR8* Out = Masked.Data().data();
  for (const AsciiView Piece : {Before, Mask, After}) {
    Out = std::ranges::copy(Piece, Out).out;
  }
  return Masked;
}
