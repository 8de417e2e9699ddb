// The head of an HTTP response.
#include "platform/network/http_head.h"

#include "include/network_services.h"

namespace {

constexpr CHAR8 Lower(CHAR8 Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<CHAR8>(Character - 'A' + 'a')
                                              : Character;
}

bool SameName(AsciiView Left, AsciiView Right) {
  return std::ranges::equal(Left, Right, {}, Lower, Lower);
}

AsciiView Trimmed(AsciiView Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) {
    Text.remove_prefix(1);
  }
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) {
    Text.remove_suffix(1);
  }
  return Text;
}

Result<UINT16> ParseStatusLine(AsciiView Line) {
  // "HTTP/1.1 200 OK": the reason may be empty, and the blank before it missing.
  if (Line.size() < 12 || !Line.starts_with("HTTP/1.") || Line[8] != ' ' ||
      (Line.size() > 12 && Line[12] != ' ')) {
    return TRANSFER_BAD_REPLY;
  }
  const auto Status = ParseUnsigned(Line.substr(9, 3));
  if (!Status || *Status < 100) {
    return TRANSFER_BAD_REPLY;
  }
  return static_cast<UINT16>(*Status);
}

EFI_STATUS ReadField(AsciiView Line, HttpHead& Head) {
  const UINTN Colon = Line.find(':');
  if (Colon == AsciiView::npos || Colon == 0) {
    return TRANSFER_BAD_REPLY;
  }
  const AsciiView Name = Line.substr(0, Colon);
  const AsciiView Value = Trimmed(Line.substr(Colon + 1));
  if (SameName(Name, "Content-Length")) {
    const auto Length = ParseUnsigned(Value);
    if (!Length || (Head.ContentLength && *Head.ContentLength != *Length)) {
      return TRANSFER_BAD_REPLY;
    }
    Head.ContentLength = *Length;
  } else if (SameName(Name, "Transfer-Encoding")) {
    if (!SameName(Value, "identity")) {
      return TRANSFER_BAD_REPLY;
    }
  } else if (SameName(Name, "Location")) {
    Head.Location = Value;
  }
  return EFI_SUCCESS;
}

/// The next line without its "\r\n".
Result<AsciiView> TakeLine(AsciiView& Lines) {
  AsciiView Line = TakeUntil(Lines, '\n');
  if (Line.empty() || Line.back() != '\r') {
    return TRANSFER_BAD_REPLY;
  }
  Line.remove_suffix(1);
  return Line;
}

}  // namespace

Result<HttpHead> ParseHttpHead(Bytes Data) {
  const AsciiView Text = AsAscii(Data.first(std::min(Data.size(), LongestHttpHead)));
  const UINTN End = Text.find("\r\n\r\n");
  if (End == AsciiView::npos) {
    return Data.size() >= LongestHttpHead ? TRANSFER_BAD_REPLY : EFI_NOT_READY;
  }
  AsciiView Lines = Text.substr(0, End + 2);
  HttpHead Head{.Status = TRY(ParseStatusLine(TRY(TakeLine(Lines)))), .Length = End + 4};
  while (!Lines.empty()) {
    TRY(ReadField(TRY(TakeLine(Lines)), Head));
  }
  return Head;
}
