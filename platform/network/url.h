// The addresses that the transfer service takes, read into their parts.
#pragma once

#include "common/url_credentials.h"

enum class UrlScheme : UINT8 { Http, Https, Ftp };

struct TransferUrl {
  UrlScheme Scheme;
  /// Percent-decoded. Neither holds a line break or a zero byte, so neither can add a command.
  AsciiString UserName;
  SecretAscii Password;
  /// A name or a dotted IPv4 address.
  AsciiString Host;
  UINT16 Port;
  /// As written, from its first "/" on ("/" when there is none), without a "#" part. It holds no
  /// blank or control character.
  AsciiString Path;

  bool HasCredentials() const { return !UserName.IsEmpty(); }
};

/// TRANSFER_MAIL_URL for an "smtp://" or "smtps://" address, TRANSFER_BAD_URL for any other that
/// is not a well-formed HTTP, HTTPS or FTP URL.
Result<TransferUrl> ParseTransferUrl(AsciiView Url);

/// Percent-decodes a text. A percent sign that two hexadecimal digits do not follow stays. Fails
/// with TRANSFER_BAD_URL when the result would hold a line break or a zero byte.
Result<SecretAscii> DecodeUrlText(AsciiView Text);
