#include "framework/text.h"

Result<UINT64> ParseUnsigned(AsciiView Digits, unsigned Base) {
  if (Digits.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Value = 0;
  for (const CHAR8 Character : Digits) {
    const bool IsUpperCase = Character >= 'A' && Character <= 'Z';
    const UINTN Digit =
        AsciiView("0123456789abcdef")
            .find(IsUpperCase ? static_cast<CHAR8>(Character - 'A' + 'a') : Character);
    if (Digit >= Base || __builtin_mul_overflow(Value, Base, &Value) ||
        __builtin_add_overflow(Value, Digit, &Value)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Value;
}

void StringBuilder::Append(CHAR16 Character) {
  mFailed = mFailed || EFI_ERROR(mCharacters.Append(Character));
}

void StringBuilder::Append(StringView Text) {
  for (const CHAR16 Character : Text) {
    Append(Character);
  }
}

Result<String> StringBuilder::Finish() const {
  if (mFailed) {
    return EFI_OUT_OF_RESOURCES;
  }
  return String::From(StringView(mCharacters.data(), mCharacters.size()));
}
