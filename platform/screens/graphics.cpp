// Draws a screen on the graphics output: a title bar, a column of content and a footer.
#include "framework/print.h"
#include "framework/protocol.h"
#include "platform/screens/bitmap.h"
#include "platform/screens/font.h"
#include "platform/screens/layout.h"

namespace {

/// 0xRRGGBB, which is also how a pixel lies in memory.
using Colour = UINT32;
constexpr Colour Paper = 0xF4F6F8;
constexpr Colour Ink = 0x1A2330;
constexpr Colour MutedInk = 0x566272;
constexpr Colour Banner = 0x14304F;
constexpr Colour Accent = 0x0B62C4;
constexpr Colour Control = 0xDCE2E9;
constexpr Colour White = 0xFFFFFF;

constexpr UINTN BannerHeight = 72;
constexpr UINTN FooterHeight = 40;
constexpr UINTN RowHeight = 22;
constexpr UINTN ControlHeight = 34;
constexpr UINTN Gap = 16;
constexpr UINTN ListGap = 4;
constexpr UINTN ButtonPadding = 8;  // Columns around a caption, with the gap to the next button.
// On a smaller mode DrawOnGraphics gives EFI_UNSUPPORTED and Draw turns to the console. The
// unsigned subtractions of the layout count on this minimum.
constexpr UINTN SmallestWidth = 640;
constexpr UINTN SmallestHeight = 480;

struct Box {
  UINTN X;
  UINTN Y;
  UINTN Width;
  UINTN Height;
};

/// The picture is composed in memory and shown at once, so that a redraw does not flicker.
class Canvas {
 public:
  // The size is set only after the allocation has succeeded, so it never exceeds the buffer. A
  // mode with as many pixels reuses the buffer, old picture included, which Paint covers first.
  EFI_STATUS Resize(UINTN Width, UINTN Height) {
    if (Width * Height != mPixels.size()) {
      mPixels = TRY(PoolArray<Colour>::Allocate(Width * Height));
    }
    mWidth = Width;
    mHeight = Height;
    return EFI_SUCCESS;
  }

  UINTN Width() const { return mWidth; }
  UINTN Height() const { return mHeight; }

  // Clips at the right and bottom edges of the canvas. The early return keeps mWidth - Area.X from
  // wrapping round, as UINTN is unsigned.
  void Fill(Box Area, Colour Paint) {
    if (Area.X >= mWidth) {
      return;
    }
    for (UINTN Y = Area.Y; Y < std::min(Area.Y + Area.Height, mHeight); Y++) {
      std::fill_n(&mPixels[Y * mWidth + Area.X], std::min(Area.Width, mWidth - Area.X), Paint);
    }
  }

  /// Centred in the height of Area, and cut off at its right edge.
  void Write(Box Area, StringView Text, Colour Paint, UINTN Scale = 1) {
    UINTN X = Area.X;
    // Area must be at least as high as the scaled glyph, else the unsigned difference wraps. In a
    // row of 22 pixels a glyph of 19 starts 1 pixel down.
    const UINTN Y = Area.Y + (Area.Height - EFI_GLYPH_HEIGHT * Scale) / 2;
    for (const CHAR16 Character : Text) {
      const Glyph Shape = FindGlyph(Character);
      if (X + Shape.Columns * EFI_GLYPH_WIDTH * Scale > Area.X + Area.Width) {
        return;
      }
      for (UINTN Column = 0; Column < Shape.Columns; Column++, X += EFI_GLYPH_WIDTH * Scale) {
        Stamp(X, Y, Shape.Rows.subspan(Column * EFI_GLYPH_HEIGHT, EFI_GLYPH_HEIGHT), Paint, Scale);
      }
    }
  }

  /// Shows the rows from Top down.
  EFI_STATUS Present(EFI_GRAPHICS_OUTPUT_PROTOCOL& Output, UINTN Top) {
    // Buffer and screen both start at row Top, so the picture keeps its place. Blt needs the
    // length of a buffer row in bytes to copy only a part.
    return Output.Blt(&Output, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(mPixels.data()),
                      EfiBltBufferToVideo, 0, Top, 0, Top, mWidth, mHeight - Top,
                      mWidth * sizeof(Colour));
  }

 private:
  // The highest bit is the leftmost pixel: 0x80 paints only the first of a row's eight. Each set
  // bit becomes a square of Scale pixels a side, and clear bits leave the background as it is.
  void Stamp(UINTN X, UINTN Y, Bytes Rows, Colour Paint, UINTN Scale) {
    for (UINTN Row = 0; Row < Rows.size(); Row++) {
      for (unsigned Bit = 0; Rows[Row] != 0 && Bit < EFI_GLYPH_WIDTH; Bit++) {
        if (HasBit(Rows[Row], 7 - Bit)) {
          Fill({X + Bit * Scale, Y + Row * Scale, Scale, Scale}, Paint);
        }
      }
    }
  }

  PoolArray<Colour> mPixels;
  UINTN mWidth = 0;
  UINTN mHeight = 0;
};

/// Lays one screen out from the top down.
class Painter {
 public:
  // Members are initialised in the order of their declaration, so mLeft must stay ahead of mWidth.
  // On a canvas of 640 by 480, mLeft is 53, mWidth 534 and mBottom 424.
  Painter(Canvas& Target, const View& Screen)
      : mCanvas(Target),
        mScreen(Screen),
        mLeft(Target.Width() / 12),
        mWidth(Target.Width() - 2 * mLeft),
        mBottom(Target.Height() - FooterHeight - Gap) {}

  /// Gives the row at which the controls start.
  Result<UINTN> Paint() {
    mCanvas.Fill({0, 0, mCanvas.Width(), mCanvas.Height()}, Paper);
    PaintBanner();
    // PaintImage runs first and leaves mY alone, so text and image start at the same height and
    // the text gets the width that remains.
    TRY(PaintText(mWidth - PaintImage()));
    const UINTN ControlsTop = mY;
    PaintProgress();
    TRY(PaintInput());
    if (ChoicesFitInRow(mScreen, mWidth / EFI_GLYPH_WIDTH, ButtonPadding)) {
      PaintButtons();
    } else {
      PaintList();
    }
    PaintFooter();
    return ControlsTop;
  }

 private:
  /// The next stretch of the content column.
  Box Take(UINTN Height, UINTN GapAfter = 0) {
    // std::exchange gives the old mY and moves it past the box and the gap, so calls must come in
    // the order of the screen from top to bottom. From mY 104, Take(34, 16) gives a box at 104 and
    // leaves mY at 154.
    return {mLeft, std::exchange(mY, mY + Height + GapAfter), mWidth, Height};
  }

  static Box Indented(Box Area) {
    return {Area.X + Gap, Area.Y, Area.Width - 2 * Gap, Area.Height};
  }

  void PaintBanner() {
    mCanvas.Fill({0, 0, mCanvas.Width(), BannerHeight}, Banner);
    const bool FitsLarge = TextColumns(mScreen.Title) * EFI_GLYPH_WIDTH * 2 <= mWidth;
    mCanvas.Write({mLeft, 0, mWidth, BannerHeight}, mScreen.Title, White, FitsLarge ? 2 : 1);
  }

  /// At the right of the text. Gives the width that it takes.
  UINTN PaintImage() {
    const auto Image = Bitmap::Parse(mScreen.Bitmap);
    // An image that is unreadable, wider than half the column or too high is left out rather than
    // scaled, and the text then has the full width.
    if (!Image || Image->Width() > mWidth / 2 || Image->Height() > mBottom - mY) {
      return 0;
    }
    for (UINTN Y = 0; Y < Image->Height(); Y++) {
      for (UINTN X = 0; X < Image->Width(); X++) {
        mCanvas.Fill({mLeft + mWidth - Image->Width() + X, mY + Y, 1, 1},
                     std::bit_cast<Colour>(Image->At(X, Y)));
      }
    }
    return Image->Width() + Gap;
  }

  /// Rows close up, and in the end are dropped, rather than push the controls off the screen.
  EFI_STATUS PaintText(UINTN Width) {
    const auto Rows = TRY(WrapLines(mScreen, Width / EFI_GLYPH_WIDTH));
    const bool HasControls = mScreen.Bar || mScreen.Input || !mScreen.Choices.empty();
    // With controls, 2 * 34 + 16 = 84 pixels stay free below the text. On a canvas 480 high that
    // makes Limit 340, so from mY 104 there is room for 10 rows of 22 pixels or 12 of 19, and a
    // 13th is dropped.
    const UINTN Limit = mBottom - (HasControls ? 2 * ControlHeight + Gap : 0);
    const UINTN Height = Rows.size() * RowHeight <= Limit - mY ? RowHeight : EFI_GLYPH_HEIGHT;
    for (const View::Line& Row : Rows | std::views::take((Limit - mY) / Height)) {
      mCanvas.Write(Take(Height), Row.Text, Row.Muted ? MutedInk : Ink);
    }
    mY += Rows.empty() ? 0 : Gap;
    return EFI_SUCCESS;
  }

  void PaintProgress() {
    if (!mScreen.Bar) {
      return;
    }
    const Box Track = Take(RowHeight, ListGap);
    mCanvas.Fill(Track, Control);
    // Multiplying before dividing keeps the precision: 37 percent of 534 is 197. Percent must not
    // exceed 100, or the bar runs past its track.
    mCanvas.Fill({Track.X, Track.Y, Track.Width * mScreen.Bar->Percent / 100, Track.Height},
                 Accent);
    mCanvas.Write(Take(RowHeight, Gap),
                  FormatFixed<120>(u"%d%%  %s", mScreen.Bar->Percent, mScreen.Bar->Label),
                  MutedInk);
  }

  EFI_STATUS PaintInput() {
    if (mScreen.Input) {
      const Box Field = Take(ControlHeight, Gap);
      mCanvas.Fill(Field, Accent);
      mCanvas.Fill({Field.X + 2, Field.Y + 2, Field.Width - 4, Field.Height - 4}, White);
      mCanvas.Write(Indented(Field),
                    TRY(EntryText(*mScreen.Input, Indented(Field).Width / EFI_GLYPH_WIDTH)), Ink);
    }
    return EFI_SUCCESS;
  }

  void PaintChoice(UINTN Index, Box Area, Box Caption) {
    const bool Selected = Index == mScreen.Selected;
    mCanvas.Fill(Area, Selected ? Accent : Control);
    mCanvas.Write(Caption, mScreen.Choices[Index].Caption, Selected ? White : Ink);
  }

  void PaintButtons() {
    Box Button = Take(ControlHeight);
    for (UINTN Index = 0; Index < mScreen.Choices.size(); Index++) {
      const UINTN CaptionWidth = TextColumns(mScreen.Choices[Index].Caption) * EFI_GLYPH_WIDTH;
      // A caption of 10 columns gives 80 + 64 - 16 = 128 pixels, and the next button starts 144
      // further on. That is 18 columns, the 10 + 8 that ChoicesFitInRow counted.
      Button.Width = CaptionWidth + ButtonPadding * EFI_GLYPH_WIDTH - Gap;
      PaintChoice(
          Index, Button,
          {Button.X + (Button.Width - CaptionWidth) / 2, Button.Y, CaptionWidth, Button.Height});
      Button.X += Button.Width + Gap;
    }
  }

  void PaintList() {
    const UINTN Count = mScreen.Choices.size();
    // One text row is kept for the counter below the list. The min keeps the subtraction from
    // wrapping, and the max gives at least one row, since FirstVisibleChoice divides by it. With 7
    // rows and choice 9 selected, the page starts at 9 / 7 * 7 = 7.
    const UINTN Rows = std::max<UINTN>(
        (mBottom - std::min(mBottom, mY + RowHeight)) / (ControlHeight + ListGap), 1);
    const UINTN First = FirstVisibleChoice(mScreen, Rows);
    for (UINTN Index = First; Index < std::min(Count, First + Rows); Index++) {
      const Box Row = Take(ControlHeight, ListGap);
      PaintChoice(Index, Row, Indented(Row));
    }
    if (Count > Rows) {
      mCanvas.Write(Take(RowHeight), FormatFixed<20>(u"%d / %d", mScreen.Selected + 1, Count),
                    MutedInk);
    }
  }

  void PaintFooter() {
    const UINTN Top = mCanvas.Height() - FooterHeight;
    mCanvas.Fill({0, Top, mCanvas.Width(), FooterHeight}, Control);
    mCanvas.Write({mLeft, Top, mWidth, FooterHeight}, mScreen.Footer, MutedInk);
  }

  Canvas& mCanvas;
  const View& mScreen;
  UINTN mLeft;
  UINTN mWidth;
  UINTN mBottom;
  UINTN mY = BannerHeight + 2 * Gap;
};

}  // namespace

EFI_STATUS DrawOnGraphics(const View& Screen, Redraw What) {
  auto& Output = *TRY(ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(gST->ConsoleOutHandle));
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Mode = *Output.Mode->Info;
  if (Mode.HorizontalResolution < SmallestWidth || Mode.VerticalResolution < SmallestHeight) {
    return EFI_UNSUPPORTED;
  }
  Canvas& Picture = ImageState<Canvas>();
  TRY(Picture.Resize(Mode.HorizontalResolution, Mode.VerticalResolution));
  // The whole picture is composed even for Redraw::Controls; only the copy to the screen is cut
  // down to the rows from ControlsTop. The title and lines must then be those already shown.
  const UINTN ControlsTop = TRY(Painter(Picture, Screen).Paint());
  return Picture.Present(Output, What == Redraw::Everything ? 0 : ControlsTop);
}
