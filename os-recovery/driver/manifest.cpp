#include "os-recovery/driver/manifest.h"

namespace {

constexpr AsciiView VersionKey = "agent_version=";
constexpr UINTN DigestDigits = 64;

constexpr std::optional<UINT8> HexValue(CHAR16 C) {
  if (C >= '0' && C <= '9') {
    return static_cast<UINT8>(C - '0');
  }
  if (C >= 'a' && C <= 'f') {
    return static_cast<UINT8>(C - 'a' + 10);
  }
  if (C >= 'A' && C <= 'F') {
    return static_cast<UINT8>(C - 'A' + 10);
  }
  return std::nullopt;
}

StringView CaptureText(const EFI_REGEX_CAPTURE& Capture) {
  return Capture.CapturePtr == nullptr ? StringView()
                                       : StringView(Capture.CapturePtr, Capture.Length);
}

}  // namespace

UINT16 ReadAgentVersion(Bytes Manifest) {
  const AsciiView Text = AsAscii(Manifest);
  const UINTN At = Text.find(VersionKey);
  if (At == AsciiView::npos) {
    return 0;
  }
  AsciiView Digits = Text.substr(At + VersionKey.size());
  Digits = Digits.substr(
      0, std::ranges::find_if(Digits, [](char C) { return C < '0' || C > '9'; }) - Digits.begin());
  const auto Value = ParseUnsigned(Digits);
  return Value && *Value <= 0xFFFF ? static_cast<UINT16>(*Value) : UINT16{0xFFFF};
}

Result<String> ManifestText(Bytes Manifest) {
  if (Manifest.size() < ManifestMinimumSize) {
    return EFI_INVALID_PARAMETER;
  }
  const AsciiView Text = AsAscii(Manifest);
  return String::From(Text.substr(0, std::min(Text.size(), ManifestCharacterLimit)));
}

Result<const CHAR16*> FirstEntryLine(const String& Text) {
  const UINTN LineFeed = Text.Text().find(u'\n');
  if (LineFeed == StringView::npos) {
    return EFI_INVALID_PARAMETER;
  }
  return Text.CStr() + LineFeed + 1;
}

UINT64 ParseEntrySize(StringView Digits) {
  constexpr UINT64 AllOnes = ~0ULL;
  if (Digits.size() > ManifestCharacterLimit) {
    return AllOnes;
  }
  while (!Digits.empty() &&
         (Digits.front() == ' ' || Digits.front() == '\t' || Digits.front() == '0')) {
    Digits.remove_prefix(1);
  }
  UINT64 Size = 0;
  for (const CHAR16 Digit : Digits) {
    if (__builtin_mul_overflow(Size, 10, &Size) ||
        __builtin_add_overflow(Size, static_cast<UINT64>(Digit - '0'), &Size)) {
      return AllOnes;
    }
  }
  return Size;
}

Result<ParsedManifestLine> ParseManifestLine(const CHAR16* Text, ManifestMatcher Match) {
  ManifestCaptures Captures{};
  if (!TRY(Match(Text, Captures))) {
    return EFI_NOT_FOUND;
  }
  const StringView Digest = CaptureText(Captures[1]);
  if (Digest.size() > DigestDigits) {
    return EFI_BUFFER_TOO_SMALL;
  }
  ParsedManifestLine Line{.End = Captures[0].CapturePtr + Captures[0].Length};
  for (UINTN Index = 0; Index < Digest.size(); Index++) {
    const UINT8 Nibble = HexValue(Digest[Index]).value_or(0);
    Line.Entry.Digest[Index / 2] |= Index % 2 == 0 ? Nibble << 4 : Nibble;
  }
  Line.Entry.Name = TRY(String::From(CaptureText(Captures[2])));
  Line.Entry.Size = ParseEntrySize(CaptureText(Captures[3]));
  return Line;
}
