// User names and passwords inside URLs: how they go in, and how a URL is shown without its secret.
#pragma once

#include "framework/text.h"

using SecretAscii = BasicString<CHAR8, Secrecy::Secret>;

/// The text with every URL delimiter (: / ? # [ ] @), blank, control character and byte above
/// 0x7E percent-encoded, so that it cannot end the user name or password part of a URL early. A
/// percent sign stays as it is: a text that was encoded already is not encoded twice.
Result<SecretAscii> EncodeUrlCredential(AsciiView Text);

/// The URL with its password, if it has one, replaced by "***"; anything else stays as written.
Result<AsciiString> MaskUrlPassword(AsciiView Url);
