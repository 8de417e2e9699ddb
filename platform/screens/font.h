// The platform's font, and how text is laid out in it. A wide glyph takes two columns.
#pragma once

#include "framework/text.h"
#include "framework/uefi/hii.h"

/// An HII simple font package with the glyphs of every string, made at build time.
Bytes FontPackage();

struct Glyph {
  UINTN Columns;
  Bytes Rows;  ///< EFI_GLYPH_HEIGHT rows of the first column, then those of the second.
};

/// The filler that setup's texts carry before each wide character, so that the firmware's form
/// browser and console, which count a column for each character, give the glyph both its columns.
/// Here it takes no column.
inline constexpr CHAR16 WideFiller = 0x200B;
inline bool IsWidthMark(CHAR16 Character) { return Character == WideFiller; }

/// A question mark for a character that the font lacks.
Glyph FindGlyph(CHAR16 Character);

UINTN TextColumns(StringView Text);

/// Takes one row of at most Columns from Text. Breaks at a line feed, else after the last blank or
/// between the last wide characters that fit, else in the middle of a word.
StringView TakeRow(StringView& Text, UINTN Columns);
