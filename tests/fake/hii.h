// The HII database and string services: package lists as the images give them, and their strings
// read from the real string package format.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/uefi/hii.h"
#include "tests/fake/firmware.h"

namespace Fake {

class Hii {
 public:
  Hii();

  EFI_HII_DATABASE_PROTOCOL& Database() { return mDatabase; }
  EFI_HII_STRING_PROTOCOL& Strings() { return mStrings; }

  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* List, EFI_HANDLE Driver,
                            EFI_HII_HANDLE* Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  /// Replaces the list's packages of each type that the update holds; string packages stay.
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER* Update);
  EFI_STATUS ListPackageLists(UINT8 Type, const EFI_GUID* Guid, UINTN* Size,
                              EFI_HII_HANDLE* Handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN* Size, void* Buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE* Driver);

  EFI_STATUS GetString(const CHAR8* Language, EFI_HII_HANDLE Handle, EFI_STRING_ID Id, CHAR16* Text,
                       UINTN* Size);
  EFI_STATUS SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language,
                       const CHAR16* Text);
  EFI_STATUS NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID* Id, const CHAR8* Language,
                       const CHAR16* Text);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE Handle, CHAR8* Languages, UINTN* Size);

  /// For tests: the string as an image would get it in Language.
  std::optional<std::u16string> Lookup(const EFI_GUID& List, EFI_STRING_ID Id,
                                       const std::string& Language);

  void Clear();

 private:
  struct List {
    std::vector<UINT8> Bytes;
    EFI_HANDLE Driver;
    /// Strings by language and id, read from the packages and changed by SetString.
    std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> Strings;
    /// The languages in the order of their packages.
    std::vector<std::string> Languages;
  };

  List* Find(EFI_HII_HANDLE Handle);
  static bool ReadStringPackage(std::span<const UINT8> Package, List& Into);

  EFI_HII_DATABASE_PROTOCOL mDatabase{};
  EFI_HII_STRING_PROTOCOL mStrings{};
  std::map<EFI_HII_HANDLE, std::unique_ptr<List>> mLists;
};

}  // namespace Fake
