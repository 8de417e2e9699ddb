// The replies of an FTP server.
#include "platform/network/ftp_reply.h"

#include "include/network_services.h"

namespace {

constexpr bool IsDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }

/// The code of a line that starts with three digits, the first of them 1 to 5.
std::optional<UINT16> CodeOf(AsciiView Line) {
  if (Line.size() < 3 || Line[0] < '1' || Line[0] > '5' || !IsDigit(Line[1]) || !IsDigit(Line[2])) {
    return std::nullopt;
  }
  return static_cast<UINT16>((Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0'));
}

/// A line without its end; the line end is "\r\n" or a bare "\n".
AsciiView WithoutLineEnd(AsciiView Line) {
  Line.remove_suffix(1);
  if (!Line.empty() && Line.back() == '\r') {
    Line.remove_suffix(1);
  }
  return Line;
}

}  // namespace

Result<FtpReply> ParseFtpReply(Bytes Data) {
  const AsciiView Text = AsAscii(Data.first(std::min(Data.size(), LongestFtpReply)));
  std::optional<UINT16> Code;
  bool Continued = false;
  for (UINTN Start = 0;;) {
    const UINTN End = Text.find('\n', Start);
    if (End == AsciiView::npos) {
      return Data.size() >= LongestFtpReply ? TRANSFER_BAD_REPLY : EFI_NOT_READY;
    }
    const AsciiView Line = WithoutLineEnd(Text.substr(Start, End + 1 - Start));
    Start = End + 1;
    const auto LineCode = CodeOf(Line);
    const bool Separated = Line.size() == 3 || (Line.size() > 3 && Line[3] == ' ');
    if (!Code) {
      if (!LineCode || !(Separated || Line[3] == '-')) {
        return TRANSFER_BAD_REPLY;
      }
      Code = LineCode;
      Continued = !Separated;
    } else if (LineCode != Code || !Separated) {
      // A line inside a reply of several lines.
      continue;
    } else {
      Continued = false;
    }
    if (!Continued) {
      return FtpReply{*Code, Line.substr(std::min<UINTN>(Line.size(), 4)), Start};
    }
  }
}

Result<FtpPassivePort> ParsePassiveReply(AsciiView Text) {
  const UINTN First = Text.find_first_of("0123456789");
  if (First == AsciiView::npos) {
    return TRANSFER_BAD_REPLY;
  }
  AsciiView Rest = Text.substr(First);
  std::array<UINT8, 6> Numbers{};
  for (UINTN Index = 0; Index < Numbers.size(); Index++) {
    const UINTN Length = std::min(Rest.find_first_not_of("0123456789"), Rest.size());
    const auto Number = ParseUnsigned(Rest.substr(0, Length));
    if (Length == 0 || Length > 3 || !Number || *Number > 255) {
      return TRANSFER_BAD_REPLY;
    }
    Numbers[Index] = static_cast<UINT8>(*Number);
    Rest.remove_prefix(Length);
    if (Index + 1 < Numbers.size()) {
      if (Rest.empty() || Rest.front() != ',') {
        return TRANSFER_BAD_REPLY;
      }
      Rest.remove_prefix(1);
    }
  }
  return FtpPassivePort{{Numbers[0], Numbers[1], Numbers[2], Numbers[3]},
                        static_cast<UINT16>(Numbers[4] << 8 | Numbers[5])};
}
