/*
 * Works out, in text columns rather than pixels, how lines, choices and a typed entry fit a given
 * width.
 */
#include "platform/screens/layout.h"

#include "platform/screens/font.h"

Result<Vector<View::Line>> WrapLines(const View& Screen, UINTN Columns) {
  Vector<View::Line> Rows;
  for (const View::Line& Line : Screen.Lines) {
    StringView Rest = Line.Text;
    // The test comes last, so that an empty line still gives one row.
    do {
      TRY(Rows.Append({TakeRow(Rest, Columns), Line.Muted}));
    } while (!Rest.empty());
  }
  return Rows;
}

bool ChoicesFitInRow(const View& Screen, UINTN Columns, UINTN Padding) {
  UINTN Needed = 0;
  for (const View::Choice& Choice : Screen.Choices) {
    Needed += TextColumns(Choice.Caption) + Padding;
  }
  return !Screen.ChoicesAsList && Needed <= Columns;
}

Result<String> EntryText(const View::Entry& Input, UINTN Columns) {
  // One column is kept for the cursor, so Columns must be at least 1: with 10, the last 9
  // characters show.
  const UINTN Visible = std::min(Input.Typed.size(), Columns - 1);
  StringBuilder Shown;
  for (const CHAR16 Character : Input.Typed.substr(Input.Typed.size() - Visible)) {
    Shown.Append(Input.Masked ? u'*' : Character);
  }
  Shown.Append(u'_');
  return Shown.Finish();
}
