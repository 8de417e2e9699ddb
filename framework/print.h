// Formatted text. A pattern may come from a string package, so arguments carry their own types:
// one that does not suit its specifier prints as "?", and nothing is read that was not passed.
//
//   %[-][0][width][.precision][l]kind
//
//   s, a   a UTF-16 or ASCII text     d, u   decimal     x, X   lower, upper case hexadecimal
//   c      a character                g      a GUID      %      a percent sign
#pragma once

#include "framework/text.h"

namespace Detail {

/// A text, or the text of a pointer that may be null.
template <class View, class T>
constexpr View TextOf(const T& Text) {
  if constexpr (std::is_pointer_v<T>) {
    return ViewOf(Text);
  } else {
    return Text;
  }
}

}  // namespace Detail

class FormatArgument {
 public:
  enum class Type : UINT8 { Signed, Unsigned, Wide, Ascii, Guid };

  template <std::integral T>
  FormatArgument(T Value)
      : Kind(std::is_signed_v<T> ? Type::Signed : Type::Unsigned),
        Number(static_cast<UINT64>(Value)) {}

  template <class T>
    requires std::is_enum_v<T>
  FormatArgument(T Value) : FormatArgument(std::to_underlying(Value)) {}

  template <std::convertible_to<StringView> T>
  FormatArgument(const T& Text) : Kind(Type::Wide), Wide(Detail::TextOf<StringView>(Text)) {}

  template <std::convertible_to<AsciiView> T>
  FormatArgument(const T& Text) : Kind(Type::Ascii), Ascii(Detail::TextOf<AsciiView>(Text)) {}

  FormatArgument(const EFI_GUID& Value) : Kind(Type::Guid), Guid(Value) {}

  Type Kind;
  union {
    UINT64 Number;
    StringView Wide;
    AsciiView Ascii;
    EFI_GUID Guid;
  };
};

using CharacterSink = FunctionRef<void(CHAR16)>;

void FormatToSink(CharacterSink Put, StringView Pattern,
                  std::initializer_list<FormatArgument> Arguments);
Result<String> FormatToString(StringView Pattern, std::initializer_list<FormatArgument> Arguments);

template <class... Arguments>
Result<String> Format(StringView Pattern, const Arguments&... Values) {
  return FormatToString(Pattern, {FormatArgument(Values)...});
}

template <class... Arguments>
void AppendFormat(StringBuilder& Text, StringView Pattern, const Arguments&... Values) {
  FormatToSink([&](CHAR16 Character) { Text.Append(Character); }, Pattern,
               {FormatArgument(Values)...});
}

/// Formats without allocating, cutting off after Capacity characters.
template <UINTN Capacity, class Char = CHAR16, class... Arguments>
BasicFixedString<Char, Capacity> FormatFixed(StringView Pattern, const Arguments&... Values) {
  BasicFixedString<Char, Capacity> Text;
  FormatToSink([&](CHAR16 Character) { Text.Append(ConvertCharacter<Char>(Character)); }, Pattern,
               {FormatArgument(Values)...});
  return Text;
}
