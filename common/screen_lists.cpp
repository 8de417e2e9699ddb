#include "common/screen_lists.h"

#include "framework/protocol.h"

EFI_STATUS ScreenLines::Add(Result<String> Text, UINT32 Attribute, UINT8 Kind) {
  TRY(Text.Status());
  const SCREEN_TEXT_LINE Line{Kind, Attribute, Text->CStr()};
  return AddItem(Line, *std::move(Text));
}

EFI_STATUS ScreenLines::AddByIds(std::initializer_list<EFI_STRING_ID> Ids) {
  for (const EFI_STRING_ID Id : Ids) {
    TRY(Add(GetModuleString(Id)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS DialogButtons::Add(Result<String> Caption, UINT64 Value) {
  TRY(Caption.Status());
  const DIALOG_BUTTON Button{Caption->CStr(), Value};
  return AddItem(Button, *std::move(Caption));
}

EFI_STATUS StringList::Add(Result<String> Text) {
  TRY(Text.Status());
  if (Count() == std::numeric_limits<UINT8>::max()) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The spare slot is zeroed memory, and closes the array.
  TRY(mPointers.Reserve(std::bit_ceil(mPointers.size() + 2)));
  const CHAR16* Pointer = Text->CStr();
  TRY(mTexts.Append(*std::move(Text)));
  return mPointers.Append(Pointer);
}

EFI_STATUS StringList::AddByIds(std::initializer_list<EFI_STRING_ID> Ids) {
  for (const EFI_STRING_ID Id : Ids) {
    TRY(Add(GetModuleString(Id)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShowLines(const CHAR16* Title, const ScreenLines& Lines, std::optional<UINT8> Percent) {
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  const SCREEN_PROGRESS_ITEM Bar{.Text = u"", .Percent = Percent.value_or(0)};
  const SCREEN_PROGRESS_ITEM* const Items[] = {&Bar, nullptr};
  return Screens->ShowScreen(Title, nullptr, Lines.Array(), Percent ? Items : nullptr);
}

Result<SecretString> ShowInputBox(const CHAR16* Title, const StringList& Lines, bool Masked,
                                  UINT16 MaxLength) {
  const auto* Popups = TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>());
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status =
      Popups->InputBox(Title, Lines.Count(), Lines.Array(), Masked, MaxLength, &Length, &Typed);
  auto Text = SecretString::Adopt(Typed);
  TRY(Status);
  return Text;
}

Result<UINT64> ShowPopupBox(const CHAR16* Title, const StringList& Lines,
                            const StringList& Captions, UINT16 DefaultButton) {
  const auto* Popups = TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>());
  UINT64 Selected = DefaultButton;
  TRY(Popups->MessageBox(Title, Lines.Count(), Lines.Array(), Captions.Count(), Captions.Array(),
                         DefaultButton, &Selected));
  return Selected;
}
