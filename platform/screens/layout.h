// The decisions that the graphics and the console form of a screen share.
#pragma once

#include "platform/screens/view.h"

/// The screen's lines, wrapped to rows of at most Columns.
Result<Vector<View::Line>> WrapLines(const View& Screen, UINTN Columns);

/// Whether the choices stand side by side, each with Padding columns around its caption.
bool ChoicesFitInRow(const View& Screen, UINTN Columns, UINTN Padding);

/// The first choice of a list that has room for Rows of them: the page with the selected one.
inline UINTN FirstVisibleChoice(const View& Screen, UINTN Rows) {
  return Screen.Selected / Rows * Rows;
}

/// What an entry field of Columns shows: the end of the typed text, or its mask, and a cursor.
Result<String> EntryText(const View::Entry& Input, UINTN Columns);
