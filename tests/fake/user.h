// The person at the keyboard, as a script: each step waits for a screen that shows a text, then
// answers it. The screens are read from the platform's log, as a person reads them off the display.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "framework/uefi/console.h"

namespace Fake {

/// One screen as the log told it.
struct ScreenRecord {
  std::string Title;
  std::vector<std::string> Lines;
  std::vector<std::string> Choices;
  UINTN Default = 0;
  bool AsksText = false;
  bool AsksSecret = false;
  std::optional<UINTN> Countdown;

  bool Shows(std::string_view Text) const;
};

class User {
 public:
  /// On a screen that shows Text, selects the first choice whose caption holds Caption.
  User& Choose(std::string Text, std::string Caption);
  /// On a screen that shows Text, types Typed and presses Enter.
  User& Type(std::string Text, std::string Typed);
  /// On a screen that shows Text, presses these keys.
  User& Press(std::string Text, std::vector<EFI_INPUT_KEY> Keys);
  /// On any screen that shows Text and that no step waits for, presses these keys.
  User& Always(std::string Text, std::vector<EFI_INPUT_KEY> Keys);
  /// Keys that are pressed before anything asks for them.
  void PressNow(std::vector<EFI_INPUT_KEY> Keys);

  /// Takes the next step if the screen shows what it waits for. True when it pressed keys.
  bool Act();
  bool Finished() const { return mSteps.empty(); }

  std::optional<EFI_INPUT_KEY> NextKey();
  bool HasKey() const { return !mKeys.empty(); }

  /// Follows the log: a line of the platform's screen mirror.
  void Read(const std::string& LogLine);
  const std::vector<ScreenRecord>& Screens() const { return mScreens; }
  /// The screen and the step that waits, for a failure message.
  std::string Describe() const;

  void Forget();

 private:
  struct Step {
    std::string Text;
    std::string Caption;              // Choose
    std::vector<EFI_INPUT_KEY> Keys;  // Type and Press
  };

  std::deque<Step> mSteps;
  std::vector<Step> mStanding;
  std::deque<EFI_INPUT_KEY> mKeys;
  std::vector<ScreenRecord> mScreens;
  ScreenRecord mDrawing;
  bool mAnswered = true;  // Whether the last shown screen had its step already.
};

inline constexpr EFI_INPUT_KEY Enter{SCAN_NULL, CHAR_CARRIAGE_RETURN};
inline constexpr EFI_INPUT_KEY Escape{SCAN_ESC, 0};
inline constexpr EFI_INPUT_KEY Down{SCAN_DOWN, 0};
inline constexpr EFI_INPUT_KEY Up{SCAN_UP, 0};
inline constexpr EFI_INPUT_KEY FunctionKey(UINT16 Number) {
  return {static_cast<UINT16>(SCAN_F1 + Number - 1), 0};
}

}  // namespace Fake
