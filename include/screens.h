// The platform's screen services. The images never draw by themselves.
// Lines, buttons and items are passed as arrays of pointers closed by null.
#pragma once

#include "framework/uefi/console.h"

enum : UINT8 { SCREEN_LINE_TEXT = 0, SCREEN_LINE_HINT = 1 };

/// The attribute of the lines that lead up to a text entry.
inline constexpr UINT32 SCREEN_ATTRIBUTE_LEAD_IN = 0xFF414141;

struct [[gnu::packed]] SCREEN_TEXT_LINE {
  UINT8 Kind;
  UINT32 Attribute;
  const CHAR16* Text;
};
static_assert(sizeof(SCREEN_TEXT_LINE) == 13 && offsetof(SCREEN_TEXT_LINE, Text) == 5);

struct DIALOG_BUTTON {
  const CHAR16* Caption;
  UINT64 Value;  ///< Given back as the selection.
};
static_assert(sizeof(DIALOG_BUTTON) == 16);

struct [[gnu::packed]] SCREEN_PROGRESS_ITEM {
  UINT8 Kind;
  const CHAR16* Text;
  UINT8 Percent;
};
static_assert(sizeof(SCREEN_PROGRESS_ITEM) == 10 && offsetof(SCREEN_PROGRESS_ITEM, Percent) == 9);

inline constexpr UINT32 SCREEN_IMAGE_BMP = 2;

/// All zero when there is no image.
struct SCREEN_IMAGE_RECORD {
  UINT32 Reserved;
  UINT32 Format;
  const void* Bitmap;
  UINTN BitmapSize;
};
static_assert(sizeof(SCREEN_IMAGE_RECORD) == 24);

/// Keys that stand for a dialog's first button.
struct DIALOG_KEY_RECORD {
  CHAR16 UnicodeChar;
  UINT16 ScanCode;
};
static_assert(sizeof(DIALOG_KEY_RECORD) == 4);

using ScreenLineArray = const SCREEN_TEXT_LINE* const*;
using DialogButtonArray = const DIALOG_BUTTON* const*;
using ProgressItemArray = const SCREEN_PROGRESS_ITEM* const*;

/// The slots that wait give EFI_ABORTED for Esc and EFI_TIMEOUT when their time runs out.
struct QZ_SCREEN_LIST_PROTOCOL {
  static constexpr EFI_GUID Guid = "B8C7206A-9ADC-4D4B-9B53-CCAF641A565D"_guid;

  /// Draws and returns at once.
  EFI_STATUS (*ShowScreen)(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                           ScreenLineArray Lines, ProgressItemArray Items);
  UNUSED_SLOT Slots1To3[3];
  EFI_STATUS (*ShowMenu)(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                         ScreenLineArray Lines, DialogButtonArray Items, BOOLEAN ListFlag,
                         BOOLEAN AllowEscape, UINT16 DefaultIndex, UINT64* Selected,
                         BOOLEAN UseTimeout, UINT8 TimeoutSeconds);

  /// *Text is a new pool string, or null when nothing was typed.
  EFI_STATUS (*InputText)(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                          ScreenLineArray Lines, const void* Reserved, UINT16 MaxLength,
                          UINT16* Length, CHAR16** Text);
  UNUSED_SLOT Slots6To9[4];
  EFI_STATUS (*ShowList)(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                         ScreenLineArray Lines, DialogButtonArray Buttons,
                         const DIALOG_KEY_RECORD* KeyRecord, UINT8 ListFlag, UINT8 AllowEscape,
                         UINT16 DefaultIndex, UINT64* Selected, BOOLEAN UseTimeout,
                         UINT8 TimeoutSeconds);
  UNUSED_SLOT Slots11To15[5];
  EFI_STATUS (*ShowDialog)(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                           ScreenLineArray Lines, DialogButtonArray Buttons, UINT64 Reserved,
                           UINT8 AllowEscape, UINT8 ListFlag, UINT16 DefaultIndex, UINT64* Selected,
                           UINT8 TimerFlag, UINT16 TimeoutSeconds, UINT8 Flag);
};
static_assert(offsetof(QZ_SCREEN_LIST_PROTOCOL, ShowMenu) == 4 * sizeof(void*));
static_assert(offsetof(QZ_SCREEN_LIST_PROTOCOL, ShowList) == 10 * sizeof(void*));
static_assert(offsetof(QZ_SCREEN_LIST_PROTOCOL, ShowDialog) == 16 * sizeof(void*));

/// Here the counts give the number of array slots, and a null slot shows nothing.
struct QZ_POPUP_DIALOG_PROTOCOL {
  static constexpr EFI_GUID Guid = "6CFCB09A-A74D-4CC2-B580-50E5687988CF"_guid;

  /// *Text is a new pool string, or null when nothing was typed.
  EFI_STATUS (*InputBox)(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                         BOOLEAN Masked, UINT16 MaxLength, UINT16* Length, CHAR16** Text);

  /// *Selected, when given, receives the index of the chosen caption.
  EFI_STATUS (*MessageBox)(const CHAR16* Title, UINT8 LineCount, const CHAR16* const* Lines,
                           UINT8 ButtonCount, const CHAR16* const* Captions, UINT16 DefaultButton,
                           UINT64* Selected);
};

/// Brackets an image's screens.
struct QZ_UI_SCOPE_PROTOCOL {
  static constexpr EFI_GUID Guid = "73C12846-1516-4EF7-B003-E0693324902E"_guid;

  void (*Begin)(const EFI_GUID* Module);
  void (*End)(const EFI_GUID* Module);
};
