// The system table's console: keys come from the scripted user, text goes to a transcript.
#pragma once

#include <string>

#include "framework/uefi/console.h"

namespace Fake {

class Console {
 public:
  Console();

  /// Makes the key event of a new boot.
  void Start();

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL& Input() { return mInput; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output() { return mOutput; }

  /// All that was written to the console, in UTF-8, with ClearScreen as a form feed.
  const std::string& Transcript() const { return mTranscript; }

  static constexpr UINTN Columns = 100;
  static constexpr UINTN Rows = 31;

 private:
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL mInput{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mOutput{};
  SIMPLE_TEXT_OUTPUT_MODE mMode{};
  std::string mTranscript;
};

}  // namespace Fake
