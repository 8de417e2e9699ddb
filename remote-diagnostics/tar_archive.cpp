#include "remote-diagnostics/tar_archive.h"

#include "common/files.h"

namespace {

constexpr UINTN NameOffset = 0;
constexpr UINTN NameSize = 100;
constexpr UINTN SizeOffset = 124;
constexpr UINTN SizeSize = 12;
constexpr UINTN ChecksumOffset = 148;
constexpr UINTN ChecksumSize = 8;
constexpr UINTN TypeOffset = 156;
constexpr CHAR8 DirectoryType = '5';

bool IsBlank(UINT8 Character) { return Character == ' ' || Character == 0; }

/// The header sum with the checksum field counted as blanks, as the format defines it.
UINT64 HeaderSum(Bytes Header) {
  UINT64 Sum = 0;
  for (UINTN Index = 0; Index < TarBlockSize; Index++) {
    const bool InChecksum = Index >= ChecksumOffset && Index < ChecksumOffset + ChecksumSize;
    Sum += InChecksum ? UINT8{' '} : Header[Index];
  }
  return Sum;
}

/// Opens a folder below Root, creating it when it is not there.
Result<File> OpenOrCreateFolder(const File& Root, const CHAR16* Path) {
  if (auto Existing = Root.Open(Path, File::ReadOnly)) {
    return Existing;
  }
  return Root.Open(Path, File::Create, EFI_FILE_DIRECTORY);
}

/// Creates the folders that lead to Path, for archives that list a file before its folder.
EFI_STATUS CreateParentFolders(const File& Root, StringView Path) {
  for (UINTN End = Path.find(u'\\'); End != StringView::npos; End = Path.find(u'\\', End + 1)) {
    const String Parent = TRY(String::From(Path.substr(0, End)));
    Ignore(TRY(OpenOrCreateFolder(Root, Parent.CStr())));
  }
  return EFI_SUCCESS;
}

}  // namespace

Result<UINT64> ParseOctalField(Bytes Field) {
  UINTN Index = 0;
  while (Index < Field.size() && Field[Index] == ' ') {
    Index++;
  }
  const UINTN First = Index;
  UINT64 Value = 0;
  for (; Index < Field.size() && Field[Index] >= '0' && Field[Index] <= '7'; Index++) {
    if (Value >> 61 != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Value = Value * 8 + (Field[Index] - '0');
  }
  if (Index == First || !std::all_of(Field.begin() + Index, Field.end(), IsBlank)) {
    return EFI_INVALID_PARAMETER;
  }
  return Value;
}

Result<String> CleanTarPath(AsciiView Name) {
  // The kept elements, each as its start and length in Name.
  Vector<std::pair<UINTN, UINTN>> Elements;
  UINTN Start = 0;
  while (Start <= Name.size()) {
    UINTN End = Name.find_first_of("/\\", Start);
    if (End == AsciiView::npos) {
      End = Name.size();
    }
    const AsciiView Element = Name.substr(Start, End - Start);
    if (Element == "..") {
      if (Elements.empty()) {
        return EFI_INVALID_PARAMETER;
      }
      Elements.RemoveAt(Elements.size() - 1);
    } else if (!Element.empty() && Element != ".") {
      TRY(Elements.Append({Start, Element.size()}));
    }
    Start = End + 1;
  }
  StringBuilder Path;
  for (UINTN Index = 0; Index < Elements.size(); Index++) {
    if (Index != 0) {
      Path.Append(u'\\');
    }
    const auto [Offset, Length] = Elements[Index];
    for (const CHAR8 Character : Name.substr(Offset, Length)) {
      Path.Append(ConvertCharacter<CHAR16>(Character));
    }
  }
  return Path.Finish();
}

Result<Vector<TarEntry>> ParseTarArchive(Bytes Archive) {
  Vector<TarEntry> Entries;
  UINT64 Offset = 0;
  while (Offset < Archive.size()) {
    if (Archive.size() - Offset < TarBlockSize) {
      return EFI_INVALID_PARAMETER;  // The archive ends inside a header.
    }
    const Bytes Header = Archive.subspan(Offset, TarBlockSize);
    if (Header[NameOffset] == 0) {
      break;
    }
    const UINT64 Size = TRY(ParseOctalField(Header.subspan(SizeOffset, SizeSize)));
    if (Size > Archive.size() - Offset - TarBlockSize) {
      return EFI_INVALID_PARAMETER;
    }
    if (TRY(ParseOctalField(Header.subspan(ChecksumOffset, ChecksumSize))) != HeaderSum(Header)) {
      return EFI_INVALID_PARAMETER;
    }
    // A name of all 100 characters has no terminator.
    const AsciiView Name = FieldText(AsAscii(Header.subspan(NameOffset, NameSize)));
    TRY(Entries.Append({.Name = TRY(CleanTarPath(Name)),
                        .Data = Archive.subspan(Offset + TarBlockSize, Size),
                        .IsDirectory = Header[TypeOffset] == DirectoryType}));
    Offset += TarBlockSize + (Size + TarBlockSize - 1) / TarBlockSize * TarBlockSize;
  }
  return Entries;
}

EFI_STATUS ExtractTarArchive(EFI_HANDLE Volume, Bytes Archive, DIAGNOSTICS_PROGRESS Progress) {
  const Vector<TarEntry> Entries = TRY(ParseTarArchive(Archive));
  if (Entries.empty()) {
    return EFI_NOT_FOUND;
  }
  const File Root = TRY(OpenRootDirectory(Volume));
  UINT64 Total = 0;
  for (const TarEntry& Entry : Entries) {
    Total += Entry.Data.size();  // Parts of the archive, so no sum can overflow.
  }
  UINT64 Written = 0;
  const auto Report = [&] {
    if (Progress != nullptr) {
      Ignore(Progress(Total, Written));
    }
  };
  Report();
  for (const TarEntry& Entry : Entries) {
    if (Entry.Name.IsEmpty()) {
      continue;  // The root itself, as in the "./" of an archive of a folder's contents.
    }
    TRY(CreateParentFolders(Root, Entry.Name));
    if (Entry.IsDirectory) {
      Ignore(TRY(OpenOrCreateFolder(Root, Entry.Name.CStr())));
    } else {
      TRY(ReplaceFileInDirectory(Root, Entry.Name.CStr(), Entry.Data));
      Written += Entry.Data.size();
      Report();
    }
  }
  return EFI_SUCCESS;
}
