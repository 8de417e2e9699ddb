#include "platform/screens/font.h"

/// The build sorts each kind of glyph by character.
template <class T>
static std::optional<Glyph> Search(std::span<const T> Glyphs, CHAR16 Character, UINTN Columns) {
  const auto Found = std::ranges::lower_bound(Glyphs, Character, {},
                                              [](const T& Entry) { return Entry.UnicodeWeight; });
  if (Found == Glyphs.end() || Found->UnicodeWeight != Character) {
    return std::nullopt;
  }
  return Glyph{Columns,
               AsBytes(*Found).subspan(offsetof(T, GlyphCol1), Columns * EFI_GLYPH_HEIGHT)};
}

Glyph FindGlyph(CHAR16 Character) {
  if (IsWidthMark(Character)) {
    return {0, {}};
  }
  const auto* Header =
      reinterpret_cast<const EFI_HII_SIMPLE_FONT_PACKAGE_HDR*>(FontPackage().data());
  const std::span Narrow(reinterpret_cast<const EFI_NARROW_GLYPH*>(Header + 1),
                         Header->NumberOfNarrowGlyphs);
  const std::span Wide(reinterpret_cast<const EFI_WIDE_GLYPH*>(Narrow.data() + Narrow.size()),
                       Header->NumberOfWideGlyphs);
  const auto Found = Search(Narrow, std::max(Character, u' '), 1).or_else([&] {
    return Search(Wide, Character, 2);
  });
  return Found ? *Found : FindGlyph(u'?');
}

UINTN TextColumns(StringView Text) {
  UINTN Columns = 0;
  for (const CHAR16 Character : Text) {
    Columns += FindGlyph(Character).Columns;
  }
  return Columns;
}

// Chinese and Japanese have no blanks: a row may end between two characters of which one is wide,
// but a row never starts with closing punctuation, a small kana or a prolonged sound mark, and
// never ends with opening punctuation, whichever their width. Latin words within stay whole.
constexpr StringView NeverStartsRow =
    u"、。，．・：；！？）］｝〕〉》」』】〙〗〟’”ー々ゝゞヽヾ"
    u"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ％)]},.:;!?%";
constexpr StringView NeverEndsRow = u"（［｛〔〈《「『【〘〖〝‘“([{";

static bool MayBreakBetween(CHAR16 Before, CHAR16 After) {
  if (Before == u' ' || After == u' ') {
    return true;
  }
  const bool Wide = FindGlyph(Before).Columns == 2 || FindGlyph(After).Columns == 2;
  return Wide && !NeverStartsRow.contains(After) && !NeverEndsRow.contains(Before);
}

StringView TakeRow(StringView& Text, UINTN Columns) {
  const StringView Paragraph = Text.substr(0, Text.find(u'\n'));
  UINTN Break = 0;
  UINTN Used = 0;
  CHAR16 Previous = 0;  // The last character that takes columns.
  for (UINTN Index = 0; Index < Paragraph.size(); Index++) {
    const CHAR16 Character = Paragraph[Index];
    if (IsWidthMark(Character)) {
      continue;
    }
    // A filler goes with the character after it.
    const UINTN Start = Index > 0 && IsWidthMark(Paragraph[Index - 1]) ? Index - 1 : Index;
    if (Previous != 0 && MayBreakBetween(Previous, Character)) {
      Break = Start;
    }
    Previous = Character;
    Used += FindGlyph(Character).Columns;
    if (Used > Columns && Start > 0) {
      const StringView Row = Paragraph.substr(0, Break != 0 ? Break : Start);
      Text.remove_prefix(std::min(Text.size(), Text.find_first_not_of(u' ', Row.size())));
      return TrimPadding(Row);
    }
  }
  return TakeUntil(Text, u'\n');
}
