// The addresses that the transfer service takes.
#include "platform/network/url.h"

#include "include/network_services.h"
#include "platform/network/ascii.h"

namespace {

struct KnownScheme {
  AsciiView Prefix;
  UrlScheme Scheme;
  UINT16 Port;
};

constexpr KnownScheme Schemes[] = {
    {"http://", UrlScheme::Http, 80},
    {"https://", UrlScheme::Https, 443},
    {"ftp://", UrlScheme::Ftp, 21},
};

constexpr AsciiView MailSchemes[] = {"smtp://", "smtps://"};

constexpr CHAR8 Lower(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character - 'A' + 'a')
                                              : Character;
}

bool StartsWithIgnoringCase(AsciiView Text, AsciiView Prefix) {
  return Text.size() >= Prefix.size() &&
         std::ranges::equal(Text.substr(0, Prefix.size()), Prefix, {}, Lower, Lower);
}

std::optional<UINT8> HexDigit(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  const CHAR8 Small = Lower(Character);
  if (Small >= 'a' && Small <= 'f') {
    return Small - 'a' + 10;
  }
  return std::nullopt;
}

bool IsHostCharacter(CHAR8 Character) {
  return (Character >= 'a' && Character <= 'z') || (Character >= 'A' && Character <= 'Z') ||
         (Character >= '0' && Character <= '9') || Character == '-' || Character == '.';
}

bool IsPathCharacter(CHAR8 Character) {
  const auto Byte = static_cast<UINT8>(Character);
  return Byte > ' ' && Byte < 0x7F;
}

Result<UINT16> ParsePort(AsciiView Digits) {
  const auto Port = ParseUnsigned(Digits);
  if (!Port || *Port == 0 || *Port > 0xFFFF) {
    return TRANSFER_BAD_URL;
  }
  return static_cast<UINT16>(*Port);
}

EFI_STATUS ParseAuthority(AsciiView Authority, UINT16 DefaultPort, TransferUrl& Url) {
  const UINTN At = Authority.rfind('@');
  if (At != AsciiView::npos) {
    AsciiView UserInfo = Authority.substr(0, At);
    const AsciiView User = TakeUntil(UserInfo, ':');
    const auto DecodedUser = TRY(DecodeUrlText(User));
    Url.UserName = TRY(AsciiString::From(DecodedUser.Text()));
    Url.Password = TRY(DecodeUrlText(UserInfo));
    Authority.remove_prefix(At + 1);
  }
  AsciiView Host = Authority;
  Url.Port = DefaultPort;
  if (const UINTN Colon = Authority.find(':'); Colon != AsciiView::npos) {
    Host = Authority.substr(0, Colon);
    Url.Port = TRY(ParsePort(Authority.substr(Colon + 1)));
  }
  if (Host.empty() || !std::ranges::all_of(Host, IsHostCharacter)) {
    return TRANSFER_BAD_URL;
  }
  Url.Host = TRY(AsciiString::From(Host));
  return EFI_SUCCESS;
}

}  // namespace

Result<SecretAscii> DecodeUrlText(AsciiView Text) {
  auto Decoded = TRY(SecretAscii::Allocate(Text.size()));
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Text.size(); Index++) {
    CHAR8 Character = Text[Index];
    if (Character == '%' && Index + 2 < Text.size() && HexDigit(Text[Index + 1]) &&
        HexDigit(Text[Index + 2])) {
      Character = static_cast<CHAR8>(*HexDigit(Text[Index + 1]) << 4 | *HexDigit(Text[Index + 2]));
      Index += 2;
    }
    if (Character == '\r' || Character == '\n' || Character == 0) {
      return TRANSFER_BAD_URL;
    }
    Decoded.Data()[Length++] = Character;
  }
  return SecretAscii::From(AsciiView(Decoded.Data().data(), Length));
}

Result<TransferUrl> ParseTransferUrl(AsciiView Text) {
  for (const AsciiView Mail : MailSchemes) {
    if (StartsWithIgnoringCase(Text, Mail)) {
      return TRANSFER_MAIL_URL;
    }
  }
  const auto* Known = std::ranges::find_if(Schemes, [Text](const KnownScheme& Scheme) {
    return StartsWithIgnoringCase(Text, Scheme.Prefix);
  });
  if (Known == std::end(Schemes)) {
    return TRANSFER_BAD_URL;
  }
  AsciiView Rest = Text.substr(Known->Prefix.size());
  Rest = Rest.substr(0, Rest.find('#'));
  const UINTN AuthorityEnd = std::min(Rest.find_first_of("/?"), Rest.size());
  TransferUrl Url{.Scheme = Known->Scheme};
  TRY(ParseAuthority(Rest.substr(0, AuthorityEnd), Known->Port, Url));
  AsciiView Path = Rest.substr(AuthorityEnd);
  if (!std::ranges::all_of(Path, IsPathCharacter)) {
    return TRANSFER_BAD_URL;
  }
  // A query right after the host still asks for the root.
  const AsciiView Root = Path.empty() || Path.front() == '?' ? "/" : "";
  Url.Path = TRY(JoinAscii({Root, Path}));
  return Url;
}
