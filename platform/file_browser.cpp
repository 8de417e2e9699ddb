// The file browser of "Boot from file": a volume, then one of its files with a wanted extension.
#include "common/files.h"
#include "common/screen_lists.h"
#include "common/strings.h"
#include "framework/device_path.h"
#include "framework/file.h"
#include "framework/print.h"
#include "include/boot_options.h"
#include "platform/services.h"
#include "strings/platform.h"

namespace {

// Deep enough for \EFI\VENDOR\NAME\FILE.EFI; a deeper tree is not searched.
constexpr UINTN DeepestFolder = 4;
// A menu that the screen can page through.
constexpr UINTN MostFiles = 200;

bool HasExtension(StringView Name, const FILE_BROWSER_FILTER& Filter) {
  const UINTN Dot = Name.rfind(u'.');
  if (Dot == StringView::npos) {
    return false;
  }
  for (UINTN Index = 0; Index < Filter.Count; Index++) {
    if (Filter.Extensions[Index] != nullptr && Name.substr(Dot + 1) == Filter.Extensions[Index]) {
      return true;
    }
  }
  return false;
}

EFI_STATUS CollectFiles(const File& Folder, StringView Prefix, UINTN Depth,
                        const FILE_BROWSER_FILTER& Filter, Vector<String>& Found) {
  while (Found.size() < MostFiles) {
    auto Entry = Folder.ReadEntry();
    if (Entry.Status() == EFI_END_OF_FILE) {
      return EFI_SUCCESS;
    }
    const FileInfo Info = TRY(std::move(Entry));
    const StringView Name = Info.Name.Text();
    if (Name == u"." || Name == u"..") {
      continue;
    }
    String Whole = TRY(Format(u"%s\\%s", Prefix, Name));
    if (!Info.IsDirectory()) {
      if (HasExtension(Name, Filter)) {
        TRY(Found.Append(std::move(Whole)));
      }
    } else if (Depth < DeepestFolder) {
      // A folder that cannot be opened is passed over, as an empty one would be.
      if (auto Inner = Folder.Open(Info.Name.CStr())) {
        TRY(CollectFiles(*Inner, Whole.Text(), Depth + 1, Filter, Found));
      }
    }
  }
  return EFI_SUCCESS;
}

/// The index of the chosen caption; EFI_ABORTED when the user went back.
Result<UINTN> Choose(EFI_STRING_ID Title, const Vector<String>& Captions) {
  auto* Screens = TRY(Locate<QZ_SCREEN_LIST_PROTOCOL>());
  DialogButtons Items;
  for (UINTN Index = 0; Index < Captions.size(); Index++) {
    TRY(Items.Add(String::From(Captions[Index].Text()), Index));
  }
  const String Text = TRY(GetModuleString(Title));
  UINT64 Selected = 0;
  if (EFI_ERROR(Screens->ShowMenu(Text.CStr(), nullptr, nullptr, Items.Array(), true, true, 0,
                                  &Selected, false, 0))) {
    return EFI_ABORTED;
  }
  return static_cast<UINTN>(Selected);
}

Result<String> VolumeCaption(EFI_HANDLE Volume, UINTN Index) {
  if (auto Root = OpenRootDirectory(Volume)) {
    if (auto Info = Root->Volume(); Info && !Info->Label.IsEmpty()) {
      return String::From(Info->Label.Text());
    }
  }
  return Format(TRY(GetModuleString(PlatformStr::UnnamedVolume)).Text(), Index + 1);
}

EFI_STATUS Browse(const FILE_BROWSER_FILTER* Filter, CHAR16** FileName,
                  EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (Filter == nullptr || FileName == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Volumes = TRY(HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  Vector<String> Captions;
  for (UINTN Index = 0; Index < Volumes.size(); Index++) {
    TRY(Captions.Append(TRY(VolumeCaption(Volumes[Index], Index))));
  }
  while (true) {
    const EFI_HANDLE Volume = Volumes[TRY(Choose(PlatformStr::ChooseVolume, Captions))];
    Vector<String> Files;
    TRY(CollectFiles(TRY(OpenRootDirectory(Volume)), u"", 0, *Filter, Files));
    const auto Chosen = Choose(PlatformStr::ChooseFile, Files);
    if (Chosen.Status() == EFI_ABORTED) {
      continue;  // Back to the volumes.
    }
    const String& Name = Files[TRY(Chosen)];
    auto Path = TRY(DevicePath::OfFile(DevicePathFromHandle(Volume), Name.Text()));
    auto Copy = TRY(String::From(Name.Text()));
    *DevicePath = Path.Release();
    *FileName = Copy.Release();
    return EFI_SUCCESS;
  }
}

}  // namespace

EFI_STATUS StartFileBrowser() { return Provide<QZ_FILE_BROWSER_PROTOCOL>({Browse}); }
