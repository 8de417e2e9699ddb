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
union EFI_IFR_TYPE_VALUE;
struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
