// The recovery manifest: one header line, then a line per file with its SHA-256 digest, its path
// and its size. Pure functions of the manifest's bytes, apart from the matcher that they are given.
#pragma once

#include "framework/text.h"
#include "framework/uefi/regex.h"

inline constexpr StringView ManifestEntryPattern =
    u"([[:xdigit:]]+)[[:blank:]]+([[:alnum:][:punct:]~+]+)[[:blank:]]+([[:digit:]]+)[[:space:]]*";

/// A manifest longer than this many characters is read only this far.
inline constexpr UINTN ManifestCharacterLimit = 1'000'000;
inline constexpr UINTN ManifestMinimumSize = 16;

struct MANIFEST_ENTRY {
  std::array<UINT8, 32> Digest{};
  String Name;
  UINT64 Size = 0;
};

/// The whole match and the three groups of the entry pattern.
using ManifestCaptures = std::array<EFI_REGEX_CAPTURE, 4>;

/// Searches Text for the entry pattern; false when there is no match.
using ManifestMatcher = FunctionRef<Result<bool>(const CHAR16* Text, ManifestCaptures& Captures)>;

/// The number after "agent_version=": 0 when the text is missing, 0xFFFF when the number does not
/// parse.
UINT16 ReadAgentVersion(Bytes Manifest);

/// The manifest as terminated text of at most ManifestCharacterLimit characters, so that no search
/// runs past its end. EFI_INVALID_PARAMETER when it is shorter than 16 bytes.
Result<String> ManifestText(Bytes Manifest);

/// The text after the header line; EFI_INVALID_PARAMETER when there is no line feed.
Result<const CHAR16*> FirstEntryLine(const String& Text);

struct ParsedManifestLine {
  MANIFEST_ENTRY Entry;
  const CHAR16* End;  ///< Where the match ended: the search for the next entry starts here.
};

/// The first entry from Text on. EFI_NOT_FOUND when none matches, EFI_BUFFER_TOO_SMALL for a
/// digest of more than 64 digits.
Result<ParsedManifestLine> ParseManifestLine(const CHAR16* Text, ManifestMatcher Match);

/// A size of decimal digits: all ones when it overflows or has more than a million digits.
UINT64 ParseEntrySize(StringView Digits);
