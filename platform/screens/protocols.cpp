// The screen protocols: each turns its arguments into a View.
#include "framework/hii.h"
#include "platform/log.h"
#include "platform/screens/font.h"
#include "platform/screens/interaction.h"
#include "platform/services.h"

namespace {

constexpr EFI_GUID FontPackageListGuid = "38FA10C1-062F-453F-A645-CBF70FF8777A"_guid;

// Lines ends with a null pointer, and a null array means no lines. The View borrows the caller's
// texts and bitmap, so it must not outlive the call.
Result<View> ViewOfLines(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                         ScreenLineArray Lines) {
  View Screen{.Title = ViewOf(Title)};
  if (Image != nullptr && Image->Bitmap != nullptr) {
    Screen.Bitmap = {static_cast<const UINT8*>(Image->Bitmap), Image->BitmapSize};
  }
  for (; Lines != nullptr && *Lines != nullptr; Lines++) {
    const SCREEN_TEXT_LINE Line = **Lines;
    TRY(Screen.Lines.Append({ViewOf(Line.Text), Line.Kind == SCREEN_LINE_HINT ||
                                                    Line.Attribute == SCREEN_ATTRIBUTE_LEAD_IN}));
  }
  return Screen;
}

Result<View> ViewOfTexts(const CHAR16* Title, UINT8 Count, const CHAR16* const* Texts) {
  View Screen{.Title = ViewOf(Title)};
  // A null array counts as empty whatever Count says, and null entries are skipped.
  for (const CHAR16* Text : std::span(Texts, Texts != nullptr ? Count : 0)) {
    if (Text != nullptr) {
      TRY(Screen.Lines.Append({Text}));
    }
  }
  return Screen;
}

// Buttons ends with a null pointer. With no buttons Choose gives EFI_INVALID_PARAMETER, and the
// caller's Selected is written only when a choice was made.
EFI_STATUS AskForButton(View Screen, DialogButtonArray Buttons, bool AsList, UINT16 DefaultIndex,
                        std::optional<UINTN> Timeout, UINT64* Selected,
                        const DIALOG_KEY_RECORD* Shortcut = nullptr) {
  if (Buttons == nullptr || Selected == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *Buttons != nullptr; Buttons++) {
    TRY(Screen.Choices.Append({ViewOf((*Buttons)->Caption), (*Buttons)->Value}));
  }
  Screen.ChoicesAsList = AsList;
  // An index past the last button is turned into 0 by Choose.
  Screen.Selected = DefaultIndex;
  Screen.SecondsLeft = Timeout;
  *Selected = TRY(Choose(Screen, Shortcut));
  return EFI_SUCCESS;
}

EFI_STATUS AskForText(View Screen, bool Masked, UINT16 MaxLength, UINT16* Length, CHAR16** Text) {
  if (Length == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Length = 0;
  *Text = nullptr;
  // The outputs are cleared before this, so the caller finds no text after Esc or a failure.
  auto Typed = TRY(ReadText(Screen, MaxLength, Masked));
  // An empty entry is a success with length 0 and a null text. Otherwise Release hands the buffer
  // over to the caller, and the length must be read before that.
  if (!Typed.IsEmpty()) {
    *Length = static_cast<UINT16>(Typed.Text().size());
    *Text = Typed.Release();
  }
  return EFI_SUCCESS;
}

// Keeps no timeout apart from a timeout of 0, which makes Choose give EFI_TIMEOUT as soon as the
// screen is drawn.
std::optional<UINTN> TimeoutIf(bool Used, UINTN Count) {
  return Used ? std::optional(Count) : std::nullopt;
}

EFI_STATUS ShowScreen(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                      ProgressItemArray Items) {
  auto Screen = TRY(ViewOfLines(Title, Image, Lines));
  // Only the first item is shown, and its percentage is held to 100 because the bar's width is
  // worked out from it.
  if (Items != nullptr && *Items != nullptr) {
    const SCREEN_PROGRESS_ITEM Item = **Items;
    Screen.Bar = {ViewOf(Item.Text), std::min<UINT8>(Item.Percent, 100)};
  }
  return Show(Screen);
}

// The unnamed flag is ignored, and no shortcut key is passed on.
EFI_STATUS ShowMenu(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                    DialogButtonArray Items, BOOLEAN ListFlag, BOOLEAN, UINT16 DefaultIndex,
                    UINT64* Selected, BOOLEAN UseTimeout, UINT8 TimeoutSeconds) {
  return AskForButton(TRY(ViewOfLines(Title, Image, Lines)), Items, ListFlag, DefaultIndex,
                      TimeoutIf(UseTimeout, TimeoutSeconds), Selected);
}

EFI_STATUS InputText(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                     const void*, UINT16 MaxLength, UINT16* Length, CHAR16** Text) {
  return AskForText(TRY(ViewOfLines(Title, Image, Lines)), /*Masked=*/false, MaxLength, Length,
                    Text);
}

// KeyRecord goes to Choose as the shortcut: that key picks the first button, whichever is
// selected.
EFI_STATUS ShowList(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                    DialogButtonArray Buttons, const DIALOG_KEY_RECORD* KeyRecord, UINT8 ListFlag,
                    UINT8, UINT16 DefaultIndex, UINT64* Selected, BOOLEAN UseTimeout,
                    UINT8 TimeoutSeconds) {
  return AskForButton(TRY(ViewOfLines(Title, Image, Lines)), Buttons, ListFlag, DefaultIndex,
                      TimeoutIf(UseTimeout, TimeoutSeconds), Selected, KeyRecord);
}

// The three unnamed arguments have no effect. The timeout has 16 bits here, so it can exceed 255
// seconds.
EFI_STATUS ShowDialog(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                      DialogButtonArray Buttons, UINT64, UINT8, UINT8 ListFlag, UINT16 DefaultIndex,
                      UINT64* Selected, UINT8 TimerFlag, UINT16 TimeoutSeconds, UINT8) {
  return AskForButton(TRY(ViewOfLines(Title, Image, Lines)), Buttons, ListFlag, DefaultIndex,
                      TimeoutIf(TimerFlag, TimeoutSeconds), Selected);
}

EFI_STATUS InputBox(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                    BOOLEAN Masked, UINT16 MaxLength, UINT16* Length, CHAR16** Text) {
  return AskForText(TRY(ViewOfTexts(Title, LineCount, Lines)), Masked, MaxLength, Length, Text);
}

EFI_STATUS MessageBox(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                      UINT8 ButtonCount, const CHAR16* const* Captions, UINT16 DefaultButton,
                      UINT64* Selected) {
  auto Screen = TRY(ViewOfTexts(Title, LineCount, Lines));
  for (UINTN Index = 0; Captions != nullptr && Index < ButtonCount; Index++) {
    if (Captions[Index] != nullptr) {
      // Null captions leave no choice, so position and index can differ. With a null caption, then
      // Yes and No, and DefaultButton 2, the selection is 1, while the value of No is still 2.
      // This must run before Append, when size() is the position that the new choice will take.
      Screen.Selected = Index == DefaultButton ? Screen.Choices.size() : Screen.Selected;
      TRY(Screen.Choices.Append({Captions[Index], Index}));
    }
  }
  // A box without buttons is a notice that stays up while its caller works or halts.
  if (Screen.Choices.empty()) {
    return Show(Screen);
  }
  const UINT64 Chosen = TRY(Choose(Screen));
  if (Selected != nullptr) {
    *Selected = Chosen;
  }
  return EFI_SUCCESS;
}

// Scopes only leave marks in the log; no state is kept.
void BeginScope(const EFI_GUID* Module) { Log(u"[scope] begin %g", *Module); }

void EndScope(const EFI_GUID* Module) { Log(u"[scope] end %g", *Module); }

}  // namespace

// Each step returns on failure, so the protocols are published only once the font is registered.
EFI_STATUS StartScreenServices() {
  // The firmware's console, and so its form browser, draws what its own font lacks from the simple
  // fonts in the HII database.
  TRY(HiiAddPackages(FontPackageListGuid, nullptr, {FontPackage()})).Release();
  TRY(Provide<QZ_SCREEN_LIST_PROTOCOL>({.ShowScreen = ShowScreen,
                                        .ShowMenu = ShowMenu,
                                        .InputText = InputText,
                                        .ShowList = ShowList,
                                        .ShowDialog = ShowDialog}));
  TRY(Provide<QZ_POPUP_DIALOG_PROTOCOL>({InputBox, MessageBox}));
  return Provide<QZ_UI_SCOPE_PROTOCOL>({BeginScope, EndScope});
}
