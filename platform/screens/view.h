// What a screen shows, apart from how it is drawn. It owns none of its texts.
#pragma once

#include "framework/text.h"

struct View {
  struct Line {
    StringView Text;
    bool Muted = false;
  };

  struct Choice {
    StringView Caption;
    UINT64 Value;
  };

  struct Entry {
    StringView Typed;
    UINTN MaxLength;
    bool Masked;
  };

  struct Progress {
    StringView Label;
    UINT8 Percent;
  };

  StringView Title;
  Vector<Line> Lines;
  Bytes Bitmap;
  std::optional<Progress> Bar;
  std::optional<Entry> Input;

  Vector<Choice> Choices;
  bool ChoicesAsList = false;
  UINTN Selected = 0;
  std::optional<UINTN> SecondsLeft;

  /// The bottom line: which keys work, or the countdown.
  StringView Footer;
};

enum class Redraw : UINT8 {
  Everything,
  Controls,  ///< Only the selection, the typed text or the footer differs from what is shown.
};

EFI_STATUS DrawOnGraphics(const View& Screen, Redraw What);
EFI_STATUS DrawOnConsole(const View& Screen, Redraw What);

/// Writes the screen's text to the log. What the user types is never part of it.
void MirrorToLog(const View& Screen);
