// Texts: views, owned strings in the pool, and fixed strings that need no allocation.
// An owned or fixed string always has a terminator.
#pragma once

#include "framework/memory.h"

using StringView = std::u16string_view;
using AsciiView = std::string_view;

/// The text of a pointer that may be null.
template <class Char>
constexpr std::basic_string_view<Char> ViewOf(const Char* Text) {
  return Text != nullptr ? std::basic_string_view<Char>(Text) : std::basic_string_view<Char>();
}

/// The text in a field of fixed size: up to its terminator, or all of it when there is none.
template <std::ranges::contiguous_range Field>
constexpr auto FieldText(const Field& Characters) {
  using Char = std::ranges::range_value_t<Field>;
  const std::basic_string_view<Char> Whole(std::ranges::data(Characters),
                                           std::ranges::size(Characters));
  return Whole.substr(0, Whole.find(Char{}));
}

inline AsciiView AsAscii(Bytes Data) {
  return {reinterpret_cast<const CHAR8*>(Data.data()), Data.size()};
}

/// Without the blanks and zeros that pad a field.
template <class Char>
constexpr std::basic_string_view<Char> TrimPadding(std::basic_string_view<Char> Text) {
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == 0)) {
    Text.remove_suffix(1);
  }
  return Text;
}

/// Removes the text up to the first Separator, and the separator, from Text and returns that text.
template <class Char>
constexpr std::basic_string_view<Char> TakeUntil(std::basic_string_view<Char>& Text,
                                                 std::type_identity_t<Char> Separator) {
  const auto Piece = Text.substr(0, Text.find(Separator));
  Text.remove_prefix(std::min(Text.size(), Piece.size() + 1));
  return Piece;
}

/// A text that is all digits of Base (at most 16); EFI_INVALID_PARAMETER when it is not, or
/// overflows.
Result<UINT64> ParseUnsigned(AsciiView Digits, unsigned Base = 10);

/// Widens a byte as Latin-1; narrows a character to its low byte.
template <class To, class From>
constexpr To ConvertCharacter(From Character) {
  return static_cast<To>(static_cast<std::make_unsigned_t<From>>(Character));
}

template <class Char, Secrecy Kind = Secrecy::Plain>
class BasicString {
 public:
  using View = std::basic_string_view<Char>;

  BasicString() = default;

  /// Length zero characters and a terminator, to be filled through Data().
  static Result<BasicString> Allocate(UINTN Length) {
    const auto Count = CheckedAdd(Length, 1);
    if (!Count) {
      return EFI_OUT_OF_RESOURCES;
    }
    return BasicString(TRY(Storage::Allocate(*Count)));
  }

  static Result<BasicString> From(StringView Text) { return Convert(Text); }
  static Result<BasicString> From(AsciiView Text) { return Convert(Text); }

  /// Takes over a pool string that another image handed out. It may be null.
  static BasicString Adopt(Char* Text) {
    return BasicString(Storage::Adopt(Text, ViewOf(Text).size() + 1));
  }

  /// Hands the string to another image, which frees it.
  [[nodiscard]] Char* Release() { return mCharacters.Release(); }

  /// Never null.
  const Char* CStr() const { return mCharacters.empty() ? Empty : mCharacters.data(); }
  View Text() const { return CStr(); }
  operator View() const { return Text(); }
  bool IsEmpty() const { return *CStr() == 0; }

  /// The room before the last terminator.
  std::span<Char> Data() {
    return {mCharacters.data(), mCharacters.empty() ? 0 : mCharacters.size() - 1};
  }

 private:
  using Storage = PoolArray<Char, Kind>;
  static constexpr Char Empty[1] = {};

  explicit BasicString(Storage Characters) : mCharacters(std::move(Characters)) {}

  template <class Other>
  static Result<BasicString> Convert(std::basic_string_view<Other> Text) {
    auto Copy = TRY(Allocate(Text.size()));
    std::ranges::transform(Text, Copy.Data().begin(), ConvertCharacter<Char, Other>);
    return Copy;
  }

  Storage mCharacters;
};

using String = BasicString<CHAR16>;
using AsciiString = BasicString<CHAR8>;
using SecretString = BasicString<CHAR16, Secrecy::Secret>;

/// At most Capacity characters; what does not fit is cut off.
template <class Char, UINTN Capacity>
class BasicFixedString {
 public:
  using View = std::basic_string_view<Char>;

  constexpr BasicFixedString() = default;
  constexpr explicit BasicFixedString(StringView Text) { Append(Text); }
  constexpr explicit BasicFixedString(AsciiView Text) { Append(Text); }

  constexpr void Append(Char Character) {
    if (mLength < Capacity) {
      mCharacters[mLength++] = Character;
    }
  }

  constexpr void Append(StringView Text) { AppendEach(Text); }
  constexpr void Append(AsciiView Text) { AppendEach(Text); }

  constexpr const Char* CStr() const { return mCharacters.data(); }
  constexpr View Text() const { return {CStr(), mLength}; }
  constexpr operator View() const { return Text(); }
  constexpr bool IsEmpty() const { return mLength == 0; }

 private:
  constexpr void AppendEach(auto Text) {
    for (const auto Character : Text) {
      Append(ConvertCharacter<Char>(Character));
    }
  }

  std::array<Char, Capacity + 1> mCharacters{};
  UINTN mLength = 0;
};

template <UINTN Capacity>
using FixedString = BasicFixedString<CHAR16, Capacity>;
template <UINTN Capacity>
using FixedAscii = BasicFixedString<CHAR8, Capacity>;

/// Collects a text of unknown length. A failed allocation shows when it is finished.
class StringBuilder {
 public:
  void Append(CHAR16 Character);
  void Append(StringView Text);
  Result<String> Finish() const;

 private:
  Vector<CHAR16> mCharacters;
  bool mFailed = false;
};
