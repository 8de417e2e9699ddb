/*
 * Puts a View on the display and turns keys into a choice or a text. Choose and ReadText set the
 * footer, show the whole screen and log it once through Show, then wait for a key, change the
 * caller's View and redraw its controls through Draw until a key or the countdown ends the loop.
 * Draw falls back to the console when the graphics output is ruled out or fails.
 */
#include "platform/screens/interaction.h"

#include "common/strings.h"
#include "include/machine_description.h"
#include "platform/screens/keyboard.h"
#include "strings/platform.h"

namespace {

struct DisplayForm {
  bool TextOnly = MachineDescription().Flag("text_console");
};

EFI_STATUS Draw(const View& Screen, Redraw What) {
  if (!ImageState<DisplayForm>().TextOnly && !EFI_ERROR(DrawOnGraphics(Screen, What))) {
    return EFI_SUCCESS;
  }
  return DrawOnConsole(Screen, What);
}

Result<String> ChoiceFooter(const View& Screen) {
  auto Keys = TRY(GetModuleString(PlatformStr::ChoiceKeys));
  if (!Screen.SecondsLeft) {
    return Keys;
  }
  return Format(u"%s    %s", Keys,
                TRY(Format(TRY(GetModuleString(PlatformStr::Countdown)), *Screen.SecondsLeft)));
}

// Count must not be zero, which Choose ensures. Adding Count before taking one away avoids
// wrapping below zero: from 0 of 3, up gives (0 + 3 - 1) % 3 = 2.
UINTN MoveSelection(EFI_INPUT_KEY Key, UINTN Selected, UINTN Count) {
  switch (Key.ScanCode) {
    case SCAN_UP:
    case SCAN_LEFT:
      return (Selected + Count - 1) % Count;
    case SCAN_DOWN:
    case SCAN_RIGHT:
      return (Selected + 1) % Count;
    case SCAN_HOME:
      return 0;
    case SCAN_END:
      return Count - 1;
    default:
      return Key.UnicodeChar == CHAR_TAB ? (Selected + 1) % Count : Selected;
  }
}

bool IsShortcut(EFI_INPUT_KEY Key, const DIALOG_KEY_RECORD* Shortcut) {
  return Shortcut != nullptr && Key == EFI_INPUT_KEY{Shortcut->ScanCode, Shortcut->UnicodeChar};
}

}  // namespace

EFI_STATUS Show(const View& Screen) {
  TRY(Draw(Screen, Redraw::Everything));
  MirrorToLog(Screen);
  return EFI_SUCCESS;
}

Result<UINT64> Choose(View& Screen, const DIALOG_KEY_RECORD* Shortcut) {
  if (Screen.Choices.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  Screen.Selected = Screen.Selected < Screen.Choices.size() ? Screen.Selected : 0;
  auto Footer = TRY(ChoiceFooter(Screen));
  Screen.Footer = Footer;
  TRY(Show(Screen));

  // An empty optional also differs from 0, so without a countdown the loop goes on. A countdown of
  // 0 shows the screen and times out at once.
  while (Screen.SecondsLeft != 0) {
    if (const auto Key = WaitForKey(Screen.SecondsLeft ? std::optional(Seconds(1)) : std::nullopt);
        !Key) {
      Screen.SecondsLeft = Screen.SecondsLeft.value_or(1) - 1;
    } else if (*Key == EscapeKey) {
      return EFI_ABORTED;
    } else if (*Key == EnterKey || IsShortcut(*Key, Shortcut)) {
      return Screen.Choices[*Key == EnterKey ? Screen.Selected : 0].Value;
    } else {
      Screen.SecondsLeft.reset();
      Screen.Selected = MoveSelection(*Key, Screen.Selected, Screen.Choices.size());
    }
    Footer = TRY(ChoiceFooter(Screen));
    // Screen.Footer only borrows the text, so it must be set again whenever Footer is replaced.
    Screen.Footer = Footer;
    TRY(Draw(Screen, Redraw::Controls));
  }
  return EFI_TIMEOUT;
}

Result<SecretString> ReadText(View& Screen, UINTN MaxLength, bool Masked) {
  auto Typed = TRY(SecretString::Allocate(MaxLength));
  const auto Footer = TRY(GetModuleString(PlatformStr::InputKeys));
  Screen.Footer = Footer;
  Screen.Input = {{}, MaxLength, Masked};
  TRY(Show(Screen));

  for (UINTN Length = 0;;) {
    // A wait that ends without a key counts as Esc.
    const EFI_INPUT_KEY Key = WaitForKey().value_or(EscapeKey);
    if (Key == EscapeKey) {
      return EFI_ABORTED;
    }
    if (Key == EnterKey) {
      return Typed;
    }
    // At Length 0 a backspace goes on to the next test, which drops it because its code is below
    // the blank's.
    if (Key.UnicodeChar == CHAR_BACKSPACE && Length > 0) {
      Typed.Data()[--Length] = 0;
    } else if (Key.UnicodeChar >= u' ' && Length < MaxLength) {
      Typed.Data()[Length++] = Key.UnicodeChar;
    }
    Screen.Input = {Typed, MaxLength, Masked};
    TRY(Draw(Screen, Redraw::Controls));
  }
}
