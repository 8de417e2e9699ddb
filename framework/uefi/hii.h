// The human interface infrastructure: package lists and strings.
#pragma once

#include "framework/uefi/types.h"

enum : UINT8 {
  EFI_HII_PACKAGE_TYPE_ALL = 0x00,
  EFI_HII_PACKAGE_FORMS = 0x02,
  EFI_HII_PACKAGE_STRINGS = 0x04,
  EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07,
  EFI_HII_PACKAGE_END = 0xDF,
};

struct [[gnu::packed]] EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

struct [[gnu::packed]] EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

inline constexpr UINTN EFI_GLYPH_WIDTH = 8;
inline constexpr UINTN EFI_GLYPH_HEIGHT = 19;

/// Followed by the narrow glyphs, then the wide ones.
struct [[gnu::packed]] EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};

struct [[gnu::packed]] EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

struct [[gnu::packed]] EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);

struct EFI_HII_DATABASE_PROTOCOL {
  static constexpr EFI_GUID Guid = "EF9FC172-A1B2-4693-B327-6D32FC416042"_guid;

  EFI_STATUS (*NewPackageList)(EFI_HII_DATABASE_PROTOCOL* This,
                               const EFI_HII_PACKAGE_LIST_HEADER* List, EFI_HANDLE Driver,
                               EFI_HII_HANDLE* Handle);
  EFI_STATUS (*RemovePackageList)(EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle);
  EFI_STATUS (*UpdatePackageList)(EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                  const EFI_HII_PACKAGE_LIST_HEADER* List);
  EFI_STATUS (*ListPackageLists)(EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                 const EFI_GUID* PackageGuid, UINTN* Size, EFI_HII_HANDLE* Handles);
  EFI_STATUS (*ExportPackageLists)(EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                   UINTN* Size, void* Buffer);
  UNUSED_SLOT RegisterPackageNotify;
  UNUSED_SLOT UnregisterPackageNotify;
  UNUSED_SLOT FindKeyboardLayouts;
  UNUSED_SLOT GetKeyboardLayout;
  UNUSED_SLOT SetKeyboardLayout;
  EFI_STATUS (*GetPackageListHandle)(EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                     EFI_HANDLE* Driver);
};

struct EFI_HII_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = "0FD96974-23AA-4CDC-B9CB-98D17750322A"_guid;

  EFI_STATUS (*NewString)(EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_STRING_ID* Id,
                          const CHAR8* Language, const CHAR16* LanguageName, const CHAR16* Text,
                          const void* FontInfo);
  EFI_STATUS (*GetString)(EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                          EFI_HII_HANDLE Handle, EFI_STRING_ID Id, CHAR16* Text, UINTN* Size,
                          void** FontInfo);
  EFI_STATUS (*SetString)(EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                          const CHAR8* Language, const CHAR16* Text, const void* FontInfo);
  EFI_STATUS (*GetLanguages)(EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE Handle, CHAR8* Languages,
                             UINTN* Size);
  UNUSED_SLOT GetSecondaryLanguages;
};

using EFI_QUESTION_ID = UINT16;
using EFI_BROWSER_ACTION = UINTN;
using EFI_BROWSER_ACTION_REQUEST = UINTN;
using EFI_FORM_ID = UINT16;

enum : EFI_BROWSER_ACTION {
  EFI_BROWSER_ACTION_CHANGING = 0,
  EFI_BROWSER_ACTION_CHANGED = 1,
  EFI_BROWSER_ACTION_RETRIEVE = 2,
  EFI_BROWSER_ACTION_FORM_OPEN = 3,
  EFI_BROWSER_ACTION_FORM_CLOSE = 4,
  EFI_BROWSER_ACTION_SUBMITTED = 5,
  EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000,
  EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING = 0x1001,
};

enum : EFI_BROWSER_ACTION_REQUEST {
  EFI_BROWSER_ACTION_REQUEST_NONE = 0,
  EFI_BROWSER_ACTION_REQUEST_RESET = 1,
  EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2,
  EFI_BROWSER_ACTION_REQUEST_EXIT = 3,
};

/// The type of a question's value that the browser passes with a callback: a reference's.
inline constexpr UINT8 EFI_IFR_TYPE_REF = 0x0C;

/// The value of a question as the browser passes it; its size depends on the value's type.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_STRING_ID string;
  UINT8 Bytes[24];
};

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  static constexpr EFI_GUID Guid = "330D4706-F2A0-4E4F-A369-B66FA8D54385"_guid;

  EFI_STATUS (*ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                              CHAR16** Progress, CHAR16** Results);
  EFI_STATUS (*RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                            CHAR16** Progress);
  EFI_STATUS (*Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                         EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                         EFI_BROWSER_ACTION_REQUEST* ActionRequest);
};

/// Converts between configuration strings and the bytes of buffer stores.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  static constexpr EFI_GUID Guid = "587E72D7-CC50-4F79-8209-CA291FC1A10F"_guid;

  UNUSED_SLOT ExtractConfig;
  UNUSED_SLOT ExportConfig;
  UNUSED_SLOT RouteConfig;
  EFI_STATUS (*BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This,
                              const CHAR16* ConfigRequest, const UINT8* Block, UINTN BlockSize,
                              CHAR16** Config, CHAR16** Progress);
  EFI_STATUS (*ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This, const CHAR16* ConfigResp,
                              UINT8* Block, UINTN* BlockSize, CHAR16** Progress);
  UNUSED_SLOT GetAltConfig;
};

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

/// The firmware's form browser.
struct EFI_FORM_BROWSER2_PROTOCOL {
  static constexpr EFI_GUID Guid = "B9D4C360-BCFB-4F9B-9298-53C136982258"_guid;

  EFI_STATUS (*SendForm)(const EFI_FORM_BROWSER2_PROTOCOL* This, EFI_HII_HANDLE* Handles,
                         UINTN HandleCount, const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                         const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                         EFI_BROWSER_ACTION_REQUEST* ActionRequest);
  EFI_STATUS (*BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL* This, UINTN* ResultsDataSize,
                                CHAR16* ResultsData, BOOLEAN RetrieveData,
                                const EFI_GUID* VariableGuid, const CHAR16* VariableName);
};
