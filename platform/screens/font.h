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

/// The marks that tell the form browser where a text changes between narrow and wide glyphs. They
/// take no column.
inline bool IsWidthMark(CHAR16 Character) { return Character == 0xFFF0 || Character == 0xFFF1; }

/// A question mark for a character that the font lacks.
Glyph FindGlyph(CHAR16 Character);

UINTN TextColumns(StringView Text);

/// Takes one row of at most Columns from Text. Breaks at a line feed, else after the last blank or
/// between the last wide characters that fit, else in the middle of a word.
StringView TakeRow(StringView& Text, UINTN Columns);
