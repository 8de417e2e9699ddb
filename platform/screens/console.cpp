// Draws a screen on the text console, for a machine without graphics or used over a terminal.
#include "framework/print.h"
#include "platform/screens/font.h"
#include "platform/screens/layout.h"

namespace {

constexpr UINTN Normal = EFI_LIGHTGRAY;
constexpr UINTN Banner = EFI_WHITE | EFI_BACKGROUND_BLUE;
constexpr UINTN Highlight = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;
constexpr UINTN Margin = 2;
constexpr UINTN ButtonPadding = 6;
constexpr UINTN WidestRow = 256;

using RowText = FixedString<WidestRow>;

class ConsolePainter {
 public:
  ConsolePainter(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output, const View& Screen)
      : mOutput(Output), mScreen(Screen) {}

  EFI_STATUS Paint(Redraw What) {
    TRY(mOutput.QueryMode(&mOutput, static_cast<UINTN>(mOutput.Mode->Mode), &mWidth, &mHeight));
    mWidth = std::min(mWidth, WidestRow) - 2 * Margin;
    Ignore(mOutput.EnableCursor(&mOutput, false));

    constexpr UINTN RowsForTheRest = 6;
    const auto Rows = TRY(WrapLines(mScreen, mWidth));
    const UINTN Visible = std::min(Rows.size(), mHeight - RowsForTheRest);
    if (What == Redraw::Everything) {
      PutRow(0, FormatFixed<WidestRow>(u" %s", mScreen.Title), Banner);
      for (UINTN Row = 1; Row < mHeight - 1; Row++) {
        PutRow(Row, Row >= 2 && Row - 2 < Visible ? Rows[Row - 2].Text : u"", Normal);
      }
    }
    mRow = Visible + 3;
    TRY(PaintControls());
    PutRow(mHeight - 1, mScreen.Footer, Normal);
    return EFI_SUCCESS;
  }

 private:
  void Put(UINTN Column, UINTN Row, const RowText& Text, UINTN Attribute) {
    Ignore(mOutput.SetAttribute(&mOutput, Attribute));
    Ignore(mOutput.SetCursorPosition(&mOutput, Column, Row));
    Ignore(mOutput.OutputString(&mOutput, Text.CStr()));
  }

  /// Overwrites the whole row, which spares a terminal the flicker of clearing it.
  void PutRow(UINTN Row, StringView Text, UINTN Attribute) {
    RowText Padded;
    for (UINTN Column = 0; Column < mWidth; Column++) {
      Padded.Append(Column < Text.size() ? std::max(Text[Column], u' ') : u' ');
    }
    const RowText Blank(StringView(u"  "));
    Put(0, Row, Blank, Normal);
    Put(Margin, Row, Padded, Attribute);
  }

  EFI_STATUS PaintControls() {
    if (mScreen.Bar) {
      constexpr StringView Full = u"##################################################";
      PutRow(mRow++,
             FormatFixed<WidestRow>(u"[%-50s] %d%%  %s", Full.substr(0, mScreen.Bar->Percent / 2),
                                    mScreen.Bar->Percent, mScreen.Bar->Label),
             Normal);
    }
    if (mScreen.Input) {
      PutRow(mRow++, TRY(EntryText(*mScreen.Input, mWidth)), Highlight);
    }
    if (ChoicesFitInRow(mScreen, mWidth, ButtonPadding)) {
      PaintButtons();
    } else {
      PaintList();
    }
    return EFI_SUCCESS;
  }

  UINTN AttributeOf(UINTN Choice) const { return Choice == mScreen.Selected ? Highlight : Normal; }

  void PaintButtons() {
    UINTN Column = Margin;
    for (UINTN Index = 0; Index < mScreen.Choices.size(); Index++) {
      const StringView Caption = mScreen.Choices[Index].Caption;
      Put(Column, mRow, FormatFixed<WidestRow>(u"[ %s ]", Caption), AttributeOf(Index));
      Column += TextColumns(Caption) + ButtonPadding;
    }
  }

  void PaintList() {
    const UINTN Rows = std::max<UINTN>(mHeight - std::min(mHeight, mRow + 2), 1);
    const UINTN First = FirstVisibleChoice(mScreen, Rows);
    for (UINTN Index = First; Index < First + std::min(Rows, mScreen.Choices.size()); Index++) {
      PutRow(mRow++, Index < mScreen.Choices.size() ? mScreen.Choices[Index].Caption : u"",
             AttributeOf(Index));
    }
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& mOutput;
  const View& mScreen;
  UINTN mWidth = 0;
  UINTN mHeight = 0;
  UINTN mRow = 0;
};

}  // namespace

EFI_STATUS DrawOnConsole(const View& Screen, Redraw What) {
  return gST->ConOut != nullptr ? ConsolePainter(*gST->ConOut, Screen).Paint(What) : EFI_NOT_READY;
}
