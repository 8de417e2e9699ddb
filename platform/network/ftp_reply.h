// The replies of an FTP server, read from the bytes of its control connection.
#pragma once

#include "framework/bytes.h"
#include "framework/text.h"
#include "framework/uefi/network.h"

struct FtpReply {
  UINT16 Code;
  /// The text of its last line, after the code.
  AsciiView Text;
  /// The bytes that the whole reply took, line ends included.
  UINTN Length;
};

/// A reply longer than this is refused.
inline constexpr UINTN LongestFtpReply = 8192;

/// The first whole reply at the start of Data, which may be a single line ("150 Opening") or
/// several ("211-Features" ... "211 End"). EFI_NOT_READY while it has not all arrived;
/// TRANSFER_BAD_REPLY when it is not a reply or is longer than LongestFtpReply.
Result<FtpReply> ParseFtpReply(Bytes Data);

struct FtpPassivePort {
  EFI_IPv4_ADDRESS Address;
  UINT16 Port;
};

/// The address in the text of a 227 reply: six numbers h1,h2,h3,h4,p1,p2 found after the code.
Result<FtpPassivePort> ParsePassiveReply(AsciiView Text);
