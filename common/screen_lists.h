// Builds the arrays that the screen services take, and owns their texts.
#pragma once

#include "common/strings.h"
#include "include/screens.h"

/// Records that each point to a text, and an array of pointers to them that is closed by null.
template <Record Item>
class ScreenList {
 public:
  /// Valid until the next Add.
  const Item* const* Array() const { return mPointers.empty() ? NoItems : mPointers.data(); }
  UINTN Count() const { return mEntries.size(); }

 protected:
  EFI_STATUS AddItem(const Item& Fields, String Text) {
    if (mPointers.empty()) {
      TRY(mPointers.Append(nullptr));
    }
    auto Added = TRY(MakePool<Entry>(Fields, std::move(Text)));
    const Item* Pointer = &Added->Fields;
    TRY(mEntries.Append(std::move(Added)));
    TRY(mPointers.Append(nullptr));
    mPointers[mPointers.size() - 2] = Pointer;
    return EFI_SUCCESS;
  }

 private:
  struct Entry {
    Item Fields;
    String Text;
  };

  static constexpr const Item* NoItems[] = {nullptr};

  Vector<PoolPtr<Entry>> mEntries;
  Vector<const Item*> mPointers;
};

// Each Add takes a Result and passes its failure on: TRY(Lines.Add(Format(...))).

class ScreenLines : public ScreenList<SCREEN_TEXT_LINE> {
 public:
  EFI_STATUS Add(Result<String> Text, UINT32 Attribute = 0, UINT8 Kind = SCREEN_LINE_TEXT);
  EFI_STATUS Add(StringView Text) { return Add(String::From(Text)); }

  /// Adds the image's own strings.
  EFI_STATUS AddByIds(std::initializer_list<EFI_STRING_ID> Ids);
};

class DialogButtons : public ScreenList<DIALOG_BUTTON> {
 public:
  EFI_STATUS Add(Result<String> Caption, UINT64 Value);
};

/// The plain lines or captions of a pop-up.
class StringList {
 public:
  EFI_STATUS Add(Result<String> Text);
  EFI_STATUS Add(StringView Text) { return Add(String::From(Text)); }

  /// Adds the image's own strings.
  EFI_STATUS AddByIds(std::initializer_list<EFI_STRING_ID> Ids);

  std::span<const CHAR16* const> Texts() const { return mPointers; }

  /// Closed by null, which Count leaves out.
  const CHAR16* const* Array() const { return mPointers.data(); }
  UINT8 Count() const { return static_cast<UINT8>(mPointers.size()); }

 private:
  Vector<String> mTexts;
  Vector<const CHAR16*> mPointers;
};

/// Draws a text screen, with a progress bar when Percent is given, and returns at once.
EFI_STATUS ShowLines(const CHAR16* Title, const ScreenLines& Lines,
                     std::optional<UINT8> Percent = {});

/// Asks the pop-up service for a text. It is empty when the user typed nothing.
Result<SecretString> ShowInputBox(const CHAR16* Title, const StringList& Lines, bool Masked,
                                  UINT16 MaxLength);

/// Shows the pop-up service's message box and gives the index of the chosen caption.
Result<UINT64> ShowPopupBox(const CHAR16* Title, const StringList& Lines,
                            const StringList& Captions, UINT16 DefaultButton = 0);
