// The regular expression service, which this firmware lacks: Perl syntax, and POSIX extended
// syntax for what the two have in common.
#include "framework/uefi/regex.h"
#include "platform/regex/regex_engine.h"
#include "platform/services.h"

namespace {

constexpr EFI_REGEX_SYNTAX_TYPE SyntaxTypes[] = {EFI_REGEX_SYNTAX_TYPE_PERL_GUID,
                                                 EFI_REGEX_SYNTAX_TYPE_POSIX_EXTENDED_GUID};

EFI_STATUS MatchString(EFI_REGULAR_EXPRESSION_PROTOCOL*, const CHAR16* String,
                       const CHAR16* Pattern, const EFI_REGEX_SYNTAX_TYPE* SyntaxType,
                       BOOLEAN* Matched, EFI_REGEX_CAPTURE** Captures, UINTN* CapturesCount) {
  if (String == nullptr || Pattern == nullptr || Matched == nullptr ||
      (Captures == nullptr) != (CapturesCount == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (SyntaxType != nullptr &&
      std::ranges::find(SyntaxTypes, *SyntaxType) == std::end(SyntaxTypes)) {
    return EFI_UNSUPPORTED;
  }
  const RegexMatch Found = TRY(RegexSearch(String, Pattern));
  *Matched = Found.Found;
  if (Captures == nullptr || !Found.Found) {
    return EFI_SUCCESS;
  }
  auto Copy = TRY(
      PoolArray<EFI_REGEX_CAPTURE>::CopyOf(std::span(Found.Captures.data(), Found.CaptureCount)));
  *CapturesCount = Found.CaptureCount;
  *Captures = Copy.Release();
  return EFI_SUCCESS;
}

EFI_STATUS GetInfo(EFI_REGULAR_EXPRESSION_PROTOCOL*, UINTN* ListSize, EFI_REGEX_SYNTAX_TYPE* List) {
  if (ListSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Needed = sizeof(SyntaxTypes);
  const UINTN Room = *ListSize;
  *ListSize = Needed;
  if (Room < Needed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::ranges::copy(SyntaxTypes, List);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartRegularExpressions() {
  return Provide<EFI_REGULAR_EXPRESSION_PROTOCOL>({MatchString, GetInfo});
}
