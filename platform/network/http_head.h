// The head of an HTTP response: its status line and the header fields that a transfer needs.
#pragma once

#include "framework/bytes.h"
#include "framework/text.h"

struct HttpHead {
  UINT16 Status;
  /// Absent when the body runs to the end of the connection.
  std::optional<UINT64> ContentLength;
  /// Where a redirection points; empty when there is none.
  AsciiView Location;
  /// The bytes of the head, up to and including the empty line that ends it.
  UINTN Length;
};

/// A head longer than this is refused.
inline constexpr UINTN LongestHttpHead = 16384;

/// EFI_NOT_READY while the empty line has not arrived; TRANSFER_BAD_REPLY for a head that is not
/// HTTP/1.x, is longer than LongestHttpHead, gives two different lengths, or a transfer coding
/// (the requests are HTTP/1.0, to which a server sends none).
Result<HttpHead> ParseHttpHead(Bytes Data);
