#include "os-recovery/driver/file_tree.h"

#include "common/files.h"
#include "framework/print.h"

namespace {

constexpr bool IsSeparator(CHAR16 C) { return C == '/' || C == '\\'; }

constexpr CHAR16 Lower(CHAR16 C) { return C >= 'A' && C <= 'Z' ? C + ('a' - 'A') : C; }

bool IsDotEntry(StringView Name) { return Name == u"." || Name == u".."; }

/// What the FAT driver keeps of a component: it ignores leading blanks, and trailing dots and
/// blanks.
StringView TrimComponent(StringView Component) {
  while (!Component.empty() && Component.front() == ' ') {
    Component.remove_prefix(1);
  }
  while (!Component.empty() && (Component.back() == '.' || Component.back() == ' ')) {
    Component.remove_suffix(1);
  }
  return Component;
}

/// Calls Visit for each entry of Directory but "." and "..".
EFI_STATUS ForEachEntry(const File& Directory, FunctionRef<EFI_STATUS(const FileInfo&)> Visit) {
  TRY(Directory.SetPosition(0));
  while (true) {
    const auto Entry = Directory.ReadEntry();
    if (Entry.Status() == EFI_END_OF_FILE) {
      return EFI_SUCCESS;
    }
    TRY(Entry.Status());
    if (!IsDotEntry(Entry->Name.Text())) {
      TRY(Visit(*Entry));
    }
  }
}

EFI_STATUS WriteWholeFile(const File& Directory, const CHAR16* Name, Bytes Data) {
  const File Target = TRY(Directory.Open(Name, File::Create));
  TRY(Target.SetPosition(0));
  TRY(Target.Write(Data));
  return Target.Flush();
}

}  // namespace

Result<String> ResolveVolumePath(StringView Path) {
  StringBuilder Resolved;
  bool Empty = true;
  while (!Path.empty()) {
    const UINTN End = std::ranges::find_if(Path, IsSeparator) - Path.begin();
    const StringView Component = Path.substr(0, End);
    Path.remove_prefix(std::min(Path.size(), End + 1));
    if (Component.empty() || Component == u".") {
      continue;
    }
    if (Component == u"..") {
      return EFI_SECURITY_VIOLATION;
    }
    const StringView Kept = TrimComponent(Component);
    if (Kept.empty() || Kept.size() >= PathComponentLimit) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Empty) {
      Resolved.Append(u'\\');
    }
    Resolved.Append(Kept);
    Empty = false;
  }
  if (Empty) {
    return EFI_INVALID_PARAMETER;
  }
  return Resolved.Finish();
}

Result<String> ComparablePath(StringView ResolvedPath) {
  auto Copy = TRY(String::From(ResolvedPath));
  for (CHAR16& C : Copy.Data()) {
    C = Lower(C == '\\' ? '/' : C);
  }
  return Copy;
}

bool IsPathUnder(StringView Path, StringView Prefix) {
  const UINTN Shorter = std::min(Path.size(), Prefix.size());
  if (Path.substr(0, Shorter) != Prefix.substr(0, Shorter)) {
    return false;
  }
  if (Path.size() == Prefix.size()) {
    return true;
  }
  const StringView Longer = Path.size() > Shorter ? Path : Prefix;
  return (Shorter > 0 && IsSeparator(Longer[Shorter - 1])) || IsSeparator(Longer[Shorter]);
}

bool IsProtectedPath(StringView Path, std::span<const StringView> Protected) {
  if (Protected.empty()) {
    return false;
  }
  const auto Comparable = ComparablePath(Path);
  if (!Comparable) {
    // Without memory to judge it, a path counts as protected: it is kept, not lost.
    return true;
  }
  return std::ranges::any_of(
      Protected, [&](StringView Entry) { return IsPathUnder(Comparable->Text(), Entry); });
}

void ConvertSeparators(std::span<CHAR16> Text, Separator Direction) {
  const CHAR16 From = Direction == Separator::ToSlash ? '\\' : '/';
  const CHAR16 To = Direction == Separator::ToSlash ? '/' : '\\';
  std::ranges::replace(Text, From, To);
}

Result<String> JoinPath(StringView Base, StringView Name) {
  if ((!Base.empty() && IsSeparator(Base.back())) || (!Name.empty() && IsSeparator(Name.front()))) {
    return Format(u"%s%s", Base, Name);
  }
  return Format(u"%s%s%s", Base, u"/", Name);
}

EFI_STATUS CreateDirectoryPath(StringView Path, const File& Directory) {
  if (!Path.empty() && IsSeparator(Path.front())) {
    Path.remove_prefix(1);
  }
  const UINTN End = std::ranges::find_if(Path, IsSeparator) - Path.begin();
  if (End == Path.size()) {
    return EFI_SUCCESS;
  }
  if (End >= PathComponentLimit) {
    return EFI_INVALID_PARAMETER;
  }
  const FixedString<PathComponentLimit> Component(Path.substr(0, End));
  auto Opened = Directory.Open(Component.CStr(), File::ReadOnly);
  if (Opened.Status() == EFI_NOT_FOUND) {
    Opened = Directory.Open(Component.CStr(), File::Create, EFI_FILE_DIRECTORY);
  }
  const File Child = TRY(std::move(Opened));
  return CreateDirectoryPath(Path.substr(End + 1), Child);
}

EFI_STATUS DeleteTree(const File& Directory, StringView Path,
                      std::span<const StringView> Protected) {
  return ForEachEntry(Directory, [&](const FileInfo& Entry) -> EFI_STATUS {
    auto ChildPath = Path.empty() ? String::From(Entry.Name.Text()) : JoinPath(Path, Entry.Name);
    String Child = TRY(std::move(ChildPath));
    ConvertSeparators(Child.Data(), Separator::ToSlash);
    File Opened = TRY(Directory.Open(Entry.Name.CStr(), File::ReadWrite));
    if (Entry.IsDirectory()) {
      TRY(DeleteTree(Opened, Child, Protected));
    }
    if (IsProtectedPath(Child, Protected)) {
      return EFI_SUCCESS;
    }
    TRY(std::move(Opened).Delete());
    // The entries after the deleted one have moved up.
    return Directory.SetPosition(0);
  });
}

EFI_STATUS CopyTree(const File& Source, const File& Target) {
  return ForEachEntry(Source, [&](const FileInfo& Entry) -> EFI_STATUS {
    if (!Entry.IsDirectory()) {
      const Buffer Data = TRY(ReadFileFromDirectory(Source, Entry.Name.CStr()));
      return WriteFileToDirectory(Target, Entry.Name.CStr(), Data);
    }
    const File From = TRY(Source.Open(Entry.Name.CStr(), File::ReadOnly));
    const File To = TRY(Target.Open(Entry.Name.CStr(), File::Create, EFI_FILE_DIRECTORY));
    return CopyTree(From, To);
  });
}

EFI_STATUS RefreshVolumeTree(const File& RamDiskRoot, const File& TargetRoot,
                             std::span<const StringView> Protected) {
  TRY(DeleteTree(TargetRoot, u"", Protected));
  return ForEachEntry(RamDiskRoot, [&](const FileInfo& Entry) -> EFI_STATUS {
    if (Entry.IsDirectory()) {
      const File From = TRY(RamDiskRoot.Open(Entry.Name.CStr(), File::ReadOnly));
      const File To = TRY(TargetRoot.Open(Entry.Name.CStr(), File::Create, EFI_FILE_DIRECTORY));
      return CopyTree(From, To);
    }
    const Buffer Data = TRY(ReadFileFromDirectory(RamDiskRoot, Entry.Name.CStr()));
    return WriteWholeFile(TargetRoot, Entry.Name.CStr(), Data);
  });
}
