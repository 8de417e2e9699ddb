/*
 * Serves HII package lists and strings to images through two protocol tables whose entries forward
 * to the machine's one Hii object. A registered list is copied as raw bytes, and its string
 * packages are only noted by language and offset. The first request for a language decodes its
 * packages into a table of ids, and later reads and changes work on that table. String changes do
 * not reach the bytes, so an export gives the packages as registered or last updated. Package
 * offsets hold only while the bytes stay as they are, so an update decodes what is pending first.
 */
#include "tests/fake/hii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

namespace Fake {

namespace {

// String package blocks.
constexpr UINT8 BlockEnd = 0x00;
constexpr UINT8 BlockUcs2 = 0x14;
constexpr UINT8 BlockSkip1 = 0x20;
constexpr UINT8 BlockSkip2 = 0x21;
// The string package header: its size at 4, the language name's id at 44, the tag from 46.
constexpr UINTN HeaderSizeOffset = 4;
constexpr UINTN LanguageTagOffset = 46;

// Copies the value out, as package fields may lie at unaligned addresses. A read that would pass
// the end gives zero, which the callers' length and header checks then refuse.
template <class T>
T Read(std::span<const UINT8> Bytes, UINTN Offset) {
  T Value{};
  if (Offset + sizeof(T) <= Bytes.size()) {
    std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  }
  return Value;
}

// The usual two-call exchange: a caller with too small a size gets the needed one in Size and
// calls again. A null Buffer with a size that would do is an invalid parameter instead, and Size
// is still set.
EFI_STATUS CopyOut(std::span<const UINT8> Data, UINTN* Size, void* Buffer) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Size < Data.size() || Buffer == nullptr) {
    // Compared before Size is overwritten; afterwards the two would be equal and the answer lost.
    const bool TooSmall = *Size < Data.size();
    *Size = Data.size();
    return TooSmall ? EFI_BUFFER_TOO_SMALL : EFI_INVALID_PARAMETER;
  }
  *Size = Data.size();
  std::memcpy(Buffer, Data.data(), Data.size());
  return EFI_SUCCESS;
}

}  // namespace

// The tables need plain function pointers, so the lambdas capture nothing and find the object
// through Machine(). The protocol pointer that the caller passes is ignored.
Hii::Hii() {
  mDatabase.NewPackageList = [](EFI_HII_DATABASE_PROTOCOL*, const EFI_HII_PACKAGE_LIST_HEADER* List,
                                EFI_HANDLE Driver, EFI_HII_HANDLE* Handle) {
    return Machine().HiiDatabase().NewPackageList(List, Driver, Handle);
  };
  mDatabase.RemovePackageList = [](EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle) {
    return Machine().HiiDatabase().RemovePackageList(Handle);
  };
  mDatabase.UpdatePackageList = [](EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle,
                                   const EFI_HII_PACKAGE_LIST_HEADER* Update) {
    return Machine().HiiDatabase().UpdatePackageList(Handle, Update);
  };
  mDatabase.ListPackageLists = [](EFI_HII_DATABASE_PROTOCOL*, UINT8 Type, const EFI_GUID* Guid,
                                  UINTN* Size, EFI_HII_HANDLE* Handles) {
    return Machine().HiiDatabase().ListPackageLists(Type, Guid, Size, Handles);
  };
  mDatabase.ExportPackageLists = [](EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle, UINTN* Size,
                                    void* Buffer) {
    return Machine().HiiDatabase().ExportPackageLists(Handle, Size, Buffer);
  };
  mDatabase.GetPackageListHandle = [](EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE Handle,
                                      EFI_HANDLE* Driver) {
    return Machine().HiiDatabase().GetPackageListHandle(Handle, Driver);
  };
  mStrings.GetString = [](EFI_HII_STRING_PROTOCOL*, const CHAR8* Language, EFI_HII_HANDLE Handle,
                          EFI_STRING_ID Id, CHAR16* Text, UINTN* Size, void**) {
    return Machine().HiiDatabase().GetString(Language, Handle, Id, Text, Size);
  };
  mStrings.SetString = [](EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                          const CHAR8* Language, const CHAR16* Text, const void*) {
    return Machine().HiiDatabase().SetString(Handle, Id, Language, Text);
  };
  mStrings.NewString = [](EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE Handle, EFI_STRING_ID* Id,
                          const CHAR8* Language, const CHAR16*, const CHAR16* Text, const void*) {
    return Machine().HiiDatabase().NewString(Handle, Id, Language, Text);
  };
  mStrings.GetLanguages = [](EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE Handle, CHAR8* Languages,
                             UINTN* Size) {
    return Machine().HiiDatabase().GetLanguages(Handle, Languages, Size);
  };
}

// The pointer stays good until the list is removed or cleared, since the map holds each record by
// unique_ptr.
Hii::List* Hii::Find(EFI_HII_HANDLE Handle) {
  const auto Found = mLists.find(Handle);
  return Found == mLists.end() ? nullptr : Found->second.get();
}

namespace {

/// The language tag of a string package; none when its header is malformed.
std::optional<std::string> LanguageOf(std::span<const UINT8> Package) {
  const auto HeaderSize = Read<UINT32>(Package, HeaderSizeOffset);
  // A header must reach past the start of the tag and end within the package. A package too short
  // to hold the size field reads as zero and fails here too.
  if (HeaderSize <= LanguageTagOffset || HeaderSize > Package.size()) {
    return std::nullopt;
  }
  const auto* Tag = reinterpret_cast<const char*>(Package.data() + LanguageTagOffset);
  // The tag ends at its NUL or at the header's end, whichever comes first: a header of 52 bytes
  // leaves six for it, enough for "en-US" and its NUL.
  return std::string(Tag, strnlen(Tag, HeaderSize - LanguageTagOffset));
}

}  // namespace

// Ids are not stored in the package but counted from 1 as the blocks go by. A string, a skip of 3
// and another string give ids 1 and 5. Only an end block makes the result true; on failure, the
// strings read so far stay in Into.
bool Hii::ReadStringPackage(std::span<const UINT8> Package, StringTable& Into) {
  EFI_STRING_ID Id = 1;
  const UINT8* Bytes = Package.data();
  // The blocks begin where the header ends. NewPackageList has checked that size through
  // LanguageOf before it noted the package.
  for (UINTN Offset = Read<UINT32>(Package, HeaderSizeOffset); Offset < Package.size();) {
    switch (Bytes[Offset]) {
      case BlockEnd:
        return true;
      case BlockUcs2: {
        const UINTN Start = ++Offset;
        // Looks for the zero pair that ends the text. If there is none, the loop stops at the
        // package's end, the outer loop ends too and the package counts as malformed.
        while (Offset + 1 < Package.size() && (Bytes[Offset] | Bytes[Offset + 1]) != 0) {
          Offset += 2;
        }
        std::u16string Text((Offset - Start) / sizeof(CHAR16), u'\0');
        // The text follows a one-byte block type and may start at an odd address, so it is copied
        // as bytes.
        std::memcpy(Text.data(), Bytes + Start, Text.size() * sizeof(CHAR16));
        Offset += 2;
        // When a language has several packages, a later one replaces strings with the same id.
        Into[Id++] = std::move(Text);
        break;
      }
      case BlockSkip1:
        Id += Read<UINT8>(Package, Offset + 1);
        Offset += 2;
        break;
      case BlockSkip2:
        Id += Read<UINT16>(Package, Offset + 1);
        Offset += 3;
        break;
      default:
        return false;  // No image here writes the other block kinds.
    }
  }
  return false;
}

// Decodes the language's pending packages once, then answers from the table. A malformed package
// fails the test, but what was read from it is still served.
Hii::StringTable* Hii::StringsOf(List& Record, const std::string& Language) {
  if (const auto Pending = Record.Unread.find(Language); Pending != Record.Unread.end()) {
    // Makes the table even when the packages hold no strings, so that the language is still known
    // and the result is not null.
    StringTable& Strings = Record.Strings[Language];
    for (const UINTN Offset : Pending->second) {
      // The low 24 bits of a package's first word are its length, and the high 8 its type.
      const std::span<const UINT8> Package(Record.Data.get() + Offset,
                                           Read<UINT32>(Record.Bytes(), Offset) & 0xFFFFFF);
      if (!ReadStringPackage(Package, Strings)) {
        ADD_FAILURE() << "a malformed string package";
      }
    }
    // Without this the next call would decode again and undo what SetString changed.
    Record.Unread.erase(Pending);
  }
  const auto Found = Record.Strings.find(Language);
  return Found == Record.Strings.end() ? nullptr : &Found->second;
}

void Hii::ReadAll(List& Record) {
  while (!Record.Unread.empty()) {
    // A copy, because StringsOf erases the entry that holds this key and uses the name afterwards.
    // That erasure is also what ends the loop.
    const std::string Language = Record.Unread.begin()->first;
    StringsOf(Record, Language);
  }
}

// Registers a copy of the list, so the caller's buffer is not needed afterwards. On failure
// nothing is registered and Handle is left alone.
EFI_STATUS Hii::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER* Header, EFI_HANDLE Driver,
                               EFI_HII_HANDLE* Handle) {
  if (Header == nullptr || Handle == nullptr || Header->PackageLength < sizeof(*Header)) {
    return EFI_INVALID_PARAMETER;
  }
  // One driver may not register the same GUID twice. Lists without a driver are exempt, so several
  // can share a GUID.
  for (const auto& [Existing, Record] : mLists) {
    if (Read<EFI_GUID>(Record->Bytes(), 0) == Header->PackageListGuid && Record->Driver == Driver &&
        Driver != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Made = std::make_unique<List>();
  const auto* Start = reinterpret_cast<const UINT8*>(Header);
  Made->Hold({Start, Header->PackageLength});
  Made->Driver = Driver;
  const std::span<const UINT8> All = Made->Bytes();
  for (UINTN Offset = sizeof(*Header); Offset + 4 <= All.size();) {
    const auto PackageHeader = Read<UINT32>(All, Offset);
    // A first word of 0x04000010 means type 4 and a length of 16 bytes, header included.
    const UINTN Length = PackageHeader & 0xFFFFFF;
    const UINT8 Type = PackageHeader >> 24;
    // A length below 4 cannot cover the package's own header, and a length of 0 would keep the
    // loop in place forever.
    if (Length < 4 || Offset + Length > All.size()) {
      ADD_FAILURE() << "a package list with a malformed package";
      return EFI_INVALID_PARAMETER;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Type == EFI_HII_PACKAGE_STRINGS) {
      const auto Language = LanguageOf(All.subspan(Offset, Length));
      if (!Language) {
        ADD_FAILURE() << "a malformed string package";
        return EFI_INVALID_PARAMETER;
      }
      // A language may come in several packages but is listed once, at the place of its first.
      if (std::ranges::find(Made->Languages, *Language) == Made->Languages.end()) {
        Made->Languages.push_back(*Language);
      }
      Made->Unread[*Language].push_back(Offset);
    }
    Offset += Length;
  }
  *Handle = reinterpret_cast<EFI_HII_HANDLE>(Made.get());
  // The record's heap address serves as the handle, which had to be taken before this move empties
  // Made. It does not change as the map grows.
  mLists[*Handle] = std::move(Made);
  return EFI_SUCCESS;
}

EFI_STATUS Hii::RemovePackageList(EFI_HII_HANDLE Handle) {
  return mLists.erase(Handle) == 1 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Builds the new bytes in a separate buffer: the old header, the old packages of types that the
// update lacks, the update's packages, and one end package. With old types A and B and an update
// of B, the result is the old A, the new B and the end. The record stays the same, so its handle
// remains valid.
EFI_STATUS Hii::UpdatePackageList(EFI_HII_HANDLE Handle,
                                  const EFI_HII_PACKAGE_LIST_HEADER* Update) {
  List* Record = Find(Handle);
  if (Record == nullptr || Update == nullptr || Update->PackageLength < sizeof(*Update)) {
    return Record == nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  // The packages of a list, without its end package; empty when one is malformed.
  const auto Packages = [](std::span<const UINT8> All) {
    std::vector<std::span<const UINT8>> Found;
    for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= All.size();) {
      const UINTN Length = Read<UINT32>(All, Offset) & 0xFFFFFF;
      if (Length < 4 || Offset + Length > All.size()) {
        ADD_FAILURE() << "a package list with a malformed package";
        return std::vector<std::span<const UINT8>>();
      }
      // The type is the top byte of a little-endian word, hence the fourth byte.
      if (All[Offset + 3] != EFI_HII_PACKAGE_END) {
        Found.push_back(All.subspan(Offset, Length));
      }
      Offset += Length;
    }
    return Found;
  };
  // The packages move within the list's bytes.
  ReadAll(*Record);
  const std::span<const UINT8> New(reinterpret_cast<const UINT8*>(Update), Update->PackageLength);
  const auto Fresh = Packages(New);
  std::set<UINT8> Types;
  for (const auto Package : Fresh) {
    // Refused before anything is rebuilt, since the decoded tables would no longer match the
    // bytes.
    if (Package[3] == EFI_HII_PACKAGE_STRINGS) {
      ADD_FAILURE() << "the fake takes no string packages in an update";
      return EFI_UNSUPPORTED;
    }
    Types.insert(Package[3]);
  }
  // Keeping the old header keeps the list's GUID, by which Lookup and NewPackageList know it,
  // whatever GUID the update carries.
  std::vector<UINT8> Bytes(Record->Data.get(),
                           Record->Data.get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  for (const auto Package : Packages(Record->Bytes())) {
    if (!Types.contains(Package[3])) {
      Bytes.insert(Bytes.end(), Package.begin(), Package.end());
    }
  }
  for (const auto Package : Fresh) {
    Bytes.insert(Bytes.end(), Package.begin(), Package.end());
  }
  // The end package is a bare header, so its length is 4.
  const UINT32 End = UINT32{EFI_HII_PACKAGE_END} << 24 | 4;
  Bytes.insert(Bytes.end(), reinterpret_cast<const UINT8*>(&End),
               reinterpret_cast<const UINT8*>(&End) + 4);
  // Taken once the end package is in, as PackageLength counts the whole list.
  const UINT32 Length = static_cast<UINT32>(Bytes.size());
  std::memcpy(Bytes.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, 4);
  // Comes last, because it frees the old bytes that the kept packages were copied from.
  Record->Hold(Bytes);
  return EFI_SUCCESS;
}

// Only two types find anything: all packages, and strings. Size is in bytes, so two handles need
// 16 where a handle has 8.
EFI_STATUS Hii::ListPackageLists(UINT8 Type, const EFI_GUID* Guid, UINTN* Size,
                                 EFI_HII_HANDLE* Handles) {
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto& [Handle, Record] : mLists) {
    // Decoding moves a language from Unread to Strings, so both must be looked at.
    const bool HasStrings = !Record->Strings.empty() || !Record->Unread.empty();
    if (Type == EFI_HII_PACKAGE_TYPE_ALL || (Type == EFI_HII_PACKAGE_STRINGS && HasStrings)) {
      Found.push_back(Handle);
    }
  }
  if (Guid != nullptr && Type != EFI_HII_PACKAGE_TYPE_ALL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  return CopyOut({reinterpret_cast<const UINT8*>(Found.data()), Found.size() * sizeof(Found[0])},
                 Size, Handles);
}

EFI_STATUS Hii::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN* Size, void* Buffer) {
  List* Record = Find(Handle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  return CopyOut(Record->Bytes(), Size, Buffer);
}

EFI_STATUS Hii::GetPackageListHandle(EFI_HII_HANDLE Handle, EFI_HANDLE* Driver) {
  List* Record = Find(Handle);
  if (Record == nullptr || Driver == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Driver = Record->Driver;
  return EFI_SUCCESS;
}

EFI_STATUS Hii::GetString(const CHAR8* Language, EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                          CHAR16* Text, UINTN* Size) {
  List* Record = Find(Handle);
  if (Record == nullptr || Language == nullptr || Size == nullptr || Id == 0) {
    // An unknown handle is reported ahead of any bad argument.
    return Record == nullptr ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  const StringTable* Strings = StringsOf(*Record, Language);
  if (Strings == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  const auto Found = Strings->find(Id);
  if (Found == Strings->end()) {
    return EFI_NOT_FOUND;
  }
  const std::u16string& Value = Found->second;
  // The size counts bytes and includes the terminator: "Boot" needs (4 + 1) * 2 = 10.
  const UINTN Needed = (Value.size() + 1) * sizeof(CHAR16);
  // Refused before the sizes are compared, so a caller who wants only the size must pass a real
  // pointer with a small Size.
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Text, Value.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

// Replaces a string that exists in this one language; it adds neither ids nor languages.
EFI_STATUS Hii::SetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language,
                          const CHAR16* Text) {
  List* Record = Find(Handle);
  if (Record == nullptr || Language == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Decoding comes before the change, so the package's text cannot overwrite it later.
  StringTable* Strings = StringsOf(*Record, Language);
  if (Strings == nullptr || !Strings->contains(Id)) {
    return EFI_NOT_FOUND;
  }
  (*Strings)[Id] = Text;
  return EFI_SUCCESS;
}

EFI_STATUS Hii::NewString(EFI_HII_HANDLE Handle, EFI_STRING_ID* Id, const CHAR8* Language,
                          const CHAR16* Text) {
  List* Record = Find(Handle);
  if (Record == nullptr || Id == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An undecoded language would be left out of both loops below: its ids could be given again, and
  // it would miss the new string.
  ReadAll(*Record);
  EFI_STRING_ID Next = 1;
  for (const auto& [Tag, Strings] : Record->Strings) {
    if (!Strings.empty()) {
      // The map is ordered by id, so its last entry has the highest. With ids up to 7 in one
      // language and 5 in another, the new id is 8 in both.
      Next = std::max<EFI_STRING_ID>(Next, Strings.rbegin()->first + 1);
    }
  }
  // As the firmware does: the new string joins every language, to be translated by SetString.
  for (auto& [Tag, Strings] : Record->Strings) {
    Strings[Next] = Text;
  }
  static_cast<void>(Language);
  *Id = Next;
  return EFI_SUCCESS;
}

EFI_STATUS Hii::GetLanguages(EFI_HII_HANDLE Handle, CHAR8* Languages, UINTN* Size) {
  List* Record = Find(Handle);
  if (Record == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::string All;
  for (const std::string& Tag : Record->Languages) {
    All += (All.empty() ? "" : ";") + Tag;
  }
  // The size includes the NUL: "en-US;fr-FR" takes 12 bytes.
  return CopyOut({reinterpret_cast<const UINT8*>(All.c_str()), All.size() + 1}, Size, Languages);
}

// Goes on to the next list when one with this GUID lacks the language or the id, as several lists
// can share a GUID. Like GetString, it decodes the language if need be.
std::optional<std::u16string> Hii::Lookup(const EFI_GUID& ListGuid, EFI_STRING_ID Id,
                                          const std::string& Language) {
  for (const auto& [Handle, Record] : mLists) {
    if (Read<EFI_GUID>(Record->Bytes(), 0) != ListGuid) {
      continue;
    }
    const StringTable* Strings = StringsOf(*Record, Language);
    if (Strings != nullptr && Strings->contains(Id)) {
      return Strings->at(Id);
    }
  }
  return std::nullopt;
}

// Every handle given out so far becomes unknown; the protocol tables stay usable.
void Hii::Clear() { mLists.clear(); }

}  // namespace Fake
