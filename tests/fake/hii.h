// The HII database and string services: package lists as the images give them, and their strings
// read from the real string package format.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
    // Not a vector: unoptimised, a vector's destructor visits each byte, and a sweep of faults
    // drops the lists of a whole machine for each fault.
    std::unique_ptr<UINT8[]> Data;
    UINTN Size = 0;
    std::span<const UINT8> Bytes() const { return {Data.get(), Size}; }
    void Hold(std::span<const UINT8> Copied) {
      Data = std::make_unique_for_overwrite<UINT8[]>(Copied.size());
      std::memcpy(Data.get(), Copied.data(), Copied.size());
      Size = Copied.size();
    }
    EFI_HANDLE Driver;
    /// Strings by language and id, read from the packages and changed by SetString.
    std::map<std::string, std::map<EFI_STRING_ID, std::u16string>> Strings;
    /// The string packages of each language that nothing asked for yet, as offsets in Bytes. A
    /// language is read when first asked for: images bring a dozen that tests seldom read.
    std::map<std::string, std::vector<UINTN>> Unread;
    /// The languages in the order of their packages.
    std::vector<std::string> Languages;
  };

  using StringTable = std::map<EFI_STRING_ID, std::u16string>;

  List* Find(EFI_HII_HANDLE Handle);
  /// The list's strings in Language, read first if need be; null when it has none in it.
  static StringTable* StringsOf(List& Record, const std::string& Language);
  static void ReadAll(List& Record);
  static bool ReadStringPackage(std::span<const UINT8> Package, StringTable& Into);

  EFI_HII_DATABASE_PROTOCOL mDatabase{};
  EFI_HII_STRING_PROTOCOL mStrings{};
  std::map<EFI_HII_HANDLE, std::unique_ptr<List>> mLists;
};

}  // namespace Fake
