#include "framework/print.h"
#include "remote-diagnostics/diagnostics.h"

namespace {

bool IsUnreserved(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') || (Character >= 'a' && Character <= 'z') ||
         (Character >= '0' && Character <= '9') || Character == '-' || Character == '.' ||
         Character == '_' || Character == '~';
}

template <class Text>
Result<Text> Encode(AsciiView Plain) {
  constexpr CHAR8 Hex[] = "0123456789ABCDEF";
  UINTN Length = 0;
  for (const CHAR8 Character : Plain) {
    Length += IsUnreserved(Character) ? 1 : 3;
  }
  auto Encoded = TRY(Text::Allocate(Length));
  auto Out = Encoded.Data().begin();
  for (const CHAR8 Character : Plain) {
    if (IsUnreserved(Character)) {
      *Out++ = Character;
    } else {
      const auto Byte = static_cast<UINT8>(Character);
      *Out++ = '%';
      *Out++ = Hex[Byte >> 4];
      *Out++ = Hex[Byte & 15];
    }
  }
  return Encoded;
}

/// A text field as ASCII, one low byte a character, in a string that is wiped when freed.
Result<SecretAsciiString> Narrow(StringView Field) {
  auto Narrowed = TRY(SecretAsciiString::Allocate(Field.size()));
  std::ranges::transform(Field, Narrowed.Data().begin(), ConvertCharacter<CHAR8, CHAR16>);
  return Narrowed;
}

}  // namespace

bool IsFtpUrl(AsciiView Url) { return Url.starts_with("ftp://") || Url.starts_with("ftps://"); }
bool IsMailUrl(AsciiView Url) { return Url.starts_with("smtp://") || Url.starts_with("smtps://"); }

Result<AsciiString> PercentEncode(AsciiView Text) { return Encode<AsciiString>(Text); }

Result<AsciiString> GetDownloadUrl(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings) {
  if (Settings.CustomDownloadEnabled == 0) {
    return AsciiString::From(ViewOf(BuiltInDownloadUrl));
  }
  SettingText Custom;
  ReadSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl), Custom);
  if (Custom.Text().empty()) {
    return DIAGNOSTICS_BAD_DOWNLOAD_URL;
  }
  return AsciiString::From(Custom.Text());
}

Result<String> BuildApplicationPath(AsciiView Url) {
  AsciiView Element = Url.substr(Url.rfind('/') + 1);
  StringBuilder Path;
  Path.Append(u'\\');
  const UINTN Tar = Element.find(".tar");
  for (const CHAR8 Character : Element.substr(0, Tar)) {
    Path.Append(ConvertCharacter<CHAR16>(Character));
  }
  if (Tar != AsciiView::npos) {
    Path.Append(u".efi");
  }
  return Path.Finish();
}

Result<SecretAsciiString> BuildUploadUrl(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings) {
  SettingText UrlField;
  SettingText UserField;
  SettingText PasswordField;
  ReadSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl), UrlField);
  ReadSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUserName), UserField);
  ReadSettingText(Settings, offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadPassword),
                  PasswordField);
  const SecretAsciiString Url = TRY(Narrow(UrlField.Text()));
  if (Url.IsEmpty()) {
    return SecretAsciiString();
  }
  if (IsMailUrl(Url)) {
    return TRANSFER_MAIL_URL;
  }
  SecretAsciiString User;
  SecretAsciiString Password;
  if (!UserField.Text().empty()) {
    User = TRY(Encode<SecretAsciiString>(TRY(Narrow(UserField.Text()))));
    Password = TRY(Encode<SecretAsciiString>(TRY(Narrow(PasswordField.Text()))));
  } else if (IsFtpUrl(Url)) {
    User = TRY(Encode<SecretAsciiString>(ViewOf(AnonymousUserName)));
    Password = TRY(Encode<SecretAsciiString>(ViewOf(AnonymousPassword)));
  } else {
    return SecretAsciiString::From(Url.Text());
  }
  // The login goes after the scheme's two slashes.
  const UINTN Slash = Url.Text().find('/');
  if (Slash == AsciiView::npos || Slash + 2 > Url.Text().size()) {
    return DIAGNOSTICS_BAD_UPLOAD_URL;
  }
  const AsciiView Scheme = Url.Text().substr(0, Slash + 2);
  const AsciiView Rest = Url.Text().substr(Slash + 2);
  const UINTN Length = Scheme.size() + User.Text().size() +
                       (Password.IsEmpty() ? 0 : 1 + Password.Text().size()) + 1 + Rest.size();
  auto Joined = TRY(SecretAsciiString::Allocate(Length));
  auto Out = Joined.Data().begin();
  Out = std::ranges::copy(Scheme, Out).out;
  Out = std::ranges::copy(User.Text(), Out).out;
  if (!Password.IsEmpty()) {
    *Out++ = ':';
    Out = std::ranges::copy(Password.Text(), Out).out;
  }
  *Out++ = '@';
  std::ranges::copy(Rest, Out);
  return Joined;
}

Result<AsciiString> InsertSerialIntoLogName(AsciiView Serial, AsciiView Name) {
  const UINTN Hyphen = Name.find('-');
  if (Hyphen == AsciiView::npos) {
    return AsciiString::From(Name);
  }
  return AsciiString::From(
      TRY(Format(u"%a%a%a", Name.substr(0, Hyphen + 1), Serial, Name.substr(Hyphen + 1))).Text());
}

Result<AsciiString> BuildRemoteLogName(AsciiView BaseName, AsciiView LogName) {
  if (LogName.starts_with('\\')) {
    const UINTN Second = LogName.find('\\', 1);
    LogName = Second == AsciiView::npos ? LogName.substr(1) : LogName.substr(Second + 1);
  }
  const UINTN Underscore = std::min(BaseName.find('_'), BaseName.size());
  const UINTN Split = std::min(Underscore + 1, BaseName.size());
  const String Name =
      TRY(Format(u"%a%a%a", BaseName.substr(0, Split), LogName, BaseName.substr(Underscore)));
  return AsciiString::From(Name.Text());
}
