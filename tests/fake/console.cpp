/*
 * Fills the text input and output protocols with functions that act on the fake machine. They are
 * plain function pointers without captures, so they reach the scripted user and the transcript
 * through Machine(). Keystrokes are taken from the user, and output is added to one transcript as
 * UTF-8. The protocols are set up once by the constructor, while Start has to run for each boot to
 * make the event that key waits use.
 */
#include "tests/fake/console.h"

#include "tests/fake/events.h"
#include "tests/fake/firmware.h"

namespace Fake {

Console::Console() {
  mMode = {.MaxMode = 1, .Mode = 0, .Attribute = EFI_LIGHTGRAY};
  mOutput.Mode = &mMode;
  mInput.Reset = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; };
  mInput.ReadKeyStroke = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    if (Key == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const auto Next = Machine().Person().NextKey();
    // Reading never waits: with no key queued the caller gets EFI_NOT_READY and is expected to
    // wait on WaitForKey.
    if (!Next) {
      return EFI_NOT_READY;
    }
    *Key = *Next;
    return EFI_SUCCESS;
  };
  mOutput.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
    if (Text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Machine().Screen().mTranscript += Utf8(Text);
    return EFI_SUCCESS;
  };
  mOutput.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Width,
                         UINTN* Height) {
    if (Mode != 0 || Width == nullptr || Height == nullptr) {
      return EFI_UNSUPPORTED;
    }
    *Width = Columns;
    *Height = Rows;
    return EFI_SUCCESS;
  };
  mOutput.SetMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode) {
    return Mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  };
  mOutput.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
    This->Mode->Attribute = static_cast<INT32>(Attribute);
    return EFI_SUCCESS;
  };
  mOutput.ClearScreen = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) {
    Machine().Screen().mTranscript += '\f';
    return EFI_SUCCESS;
  };
  mOutput.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
    if (Column >= Columns || Row >= Rows) {
      return EFI_UNSUPPORTED;
    }
    This->Mode->CursorColumn = static_cast<INT32>(Column);
    This->Mode->CursorRow = static_cast<INT32>(Row);
    return EFI_SUCCESS;
  };
  mOutput.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
    This->Mode->CursorVisible = Visible;
    return EFI_SUCCESS;
  };
}

void Console::Start() {
  const auto KeyReady = [](EFI_EVENT Event, void*) {
    // Act is called only when no key is queued, so that the scripted user can do its next step
    // while the program waits. The event stays unsignaled if neither yields anything.
    if (Machine().Person().HasKey() || Machine().Person().Act()) {
      static_cast<void>(Machine().Timing().Signal(Event));
    }
  };
  mInput.WaitForKey = nullptr;
  // With EVT_NOTIFY_WAIT the function runs when the event is checked or waited on, so key state is
  // looked up on demand and nothing has to signal the event when a key arrives.
  static_cast<void>(Machine().Timing().Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, KeyReady, nullptr,
                                              nullptr, &mInput.WaitForKey));
}

}  // namespace Fake
