// A backtracking matcher for the Perl-style patterns that firmware images search text with:
// literals and escapes, ".", bracket expressions with ranges and the POSIX classes, groups with
// alternatives, the greedy quantifiers *, +, ? and {n,m}, and the anchors ^ and $.
#pragma once

#include "framework/result.h"
#include "framework/text.h"
#include "framework/uefi/regex.h"

inline constexpr UINTN RegexMaxGroups = 9;

struct RegexMatch {
  bool Found = false;
  /// Capture 0 is the whole match. Groups that took no part have a null pointer.
  std::array<EFI_REGEX_CAPTURE, RegexMaxGroups + 1> Captures{};
  UINTN CaptureCount = 0;
};

/// The first match of Pattern in the terminated Text, searched from its start. The text is read
/// only up to its terminator, and only as far as the match needs. EFI_INVALID_PARAMETER for a
/// malformed pattern, EFI_UNSUPPORTED for one that uses what this matcher lacks.
Result<RegexMatch> RegexSearch(const CHAR16* Text, StringView Pattern);
