/*
 * Loads images as shared modules, gives each load a handle with the loaded image protocol, and
 * runs their entry points. Start goes by name through Load to StartImage, while LoadImage first
 * finds the name from the file GUID in a device path. Opened modules are kept from boot to boot,
 * but the loaded records and the list of started names last for one boot, until EndAll.
 */
#include "tests/fake/images.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/result.h"
#include "tests/fake/firmware.h"
#include "tests/fake/protocols.h"

namespace Fake {

// Resolves the running program itself, so the working directory does not matter.
std::string Images::Folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Opens a module once and then answers from the map, whose entries do not move, so the reference
// stays good. A module that cannot be loaded or lacks an export throws.
Images::Module& Images::Open(std::string_view Name) {
  if (const auto Found = mModules.find(Name); Found != mModules.end()) {
    return Found->second;
  }
  const std::string Path = Folder() + "/" + std::string(Name) + ".so";
  // RTLD_LOCAL keeps the modules' exports apart, as they all use the same names. RTLD_NOW makes an
  // unresolved function fail here and not in the middle of a test.
  void* Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    throw std::runtime_error("cannot load the image " + Path + ": " + dlerror());
  }
  Module Opened{
      Library, reinterpret_cast<decltype(Module::Entry)>(dlsym(Library, "EfiMain")),
      reinterpret_cast<decltype(Module::EndState)>(dlsym(Library, "PrebootEndImageState")),
      static_cast<const EFI_GUID*>(dlsym(Library, "PrebootFileGuid"))};
  if (Opened.Entry == nullptr || Opened.EndState == nullptr || Opened.FileGuid == nullptr) {
    throw std::runtime_error(Path + " is not an image of the host build");
  }
  return mModules.emplace(std::string(Name), Opened).first->second;
}

std::string Images::NameOf(const EFI_GUID& FileGuid) {
  // images.txt in the build folder lists every image, a line each: name, kind, group, GUID name.
  std::ifstream List(Folder() + "/images.txt");
  for (std::string Line; std::getline(List, Line);) {
    std::istringstream Words(Line);
    std::string Name;
    Words >> Name;
    // Only the images that this program's tests asked to be built are there.
    const bool Built = !Name.empty() && std::filesystem::exists(Folder() + "/" + Name + ".so");
    // Reading the GUID means opening the module, so a search also loads the built images listed
    // before the match. Open would throw for one that was not built.
    if (Built && *Open(Name).FileGuid == FileGuid) {
      return Name;
    }
  }
  return {};
}

namespace {

/// The file that a firmware-volume path names.
std::optional<EFI_GUID> FileOf(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Steps from node to node by their lengths until a firmware file or the end. The fields are
  // copied out because nodes may be unaligned.
  for (auto* Node = reinterpret_cast<const UINT8*>(Path);;) {
    const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
    UINT16 Length;
    std::memcpy(&Length, &Header->Length, sizeof(Length));
    // A length shorter than the header is taken as the end; a zero would repeat the same node
    // forever.
    if (Header->Kind.Type == END_DEVICE_PATH_TYPE || Length < sizeof(*Header)) {
      return std::nullopt;
    }
    if (Header->Kind == MEDIA_FW_VOL_FILEPATH_DEVICE_PATH::Kind) {
      EFI_GUID File;
      std::memcpy(&File, Node + sizeof(*Header), sizeof(File));
      return File;
    }
    Node += Length;
  }
}

}  // namespace

Result<EFI_HANDLE> Images::Load(std::string_view Name, EFI_HANDLE Parent) {
  Module& Image = Open(Name);
  // Each record has its own allocation because the handle database is given the address of its
  // Information, which must not move when mLoaded grows.
  auto& Record = *mLoaded.emplace_back(std::make_unique<Loaded>());
  Record.Name = Name;
  Record.Information = {.Revision = 0x1000,
                        .ParentHandle = Parent,
                        .SystemTable = &Machine().SystemTable(),
                        .ImageBase = Image.Library,
                        .ImageCodeType = EfiBootServicesCode,
                        .ImageDataType = EfiBootServicesData};
  TRY(Machine().Handles().Install(&Record.Handle, &EFI_LOADED_IMAGE_PROTOCOL::Guid,
                                  &Record.Information));
  return Record.Handle;
}

EFI_STATUS Images::Start(std::string_view Name, EFI_HANDLE Parent) {
  return StartImage(TRY(Load(Name, Parent)));
}

EFI_STATUS Images::LoadImage(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL* Path,
                             EFI_HANDLE* Image) {
  if (Path == nullptr || Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto File = FileOf(Path);
  const std::string Name = File ? NameOf(*File) : std::string();
  if (Name.empty()) {
    return EFI_NOT_FOUND;
  }
  *Image = TRY(Load(Name, Parent));
  return EFI_SUCCESS;
}

// A handle can be started once; a second try finds no match and is an invalid parameter.
EFI_STATUS Images::StartImage(EFI_HANDLE Image) {
  for (auto& Record : mLoaded) {
    if (Record->Handle == Image && !Record->Started) {
      // Catches a second load of the same image under another handle. Both would share one module
      // and so its global state.
      if (std::ranges::find(mStarted, Record->Name) != mStarted.end()) {
        ADD_FAILURE() << Record->Name << " was started twice in one boot";
        return EFI_ALREADY_STARTED;
      }
      // Noted before the entry runs, as the entry may start further images. Those then come later
      // in mStarted, and EndAll ends them first.
      Record->Started = true;
      mStarted.push_back(Record->Name);
      return Open(Record->Name).Entry(Image, &Machine().SystemTable());
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS Images::UnloadImage(EFI_HANDLE Image) {
  for (auto Entry = mLoaded.begin(); Entry != mLoaded.end(); ++Entry) {
    if ((*Entry)->Handle == Image) {
      // A resident driver goes only when its own unload handler agrees.
      if ((*Entry)->Started && (*Entry)->Information.Unload != nullptr) {
        // A refusal returns here, with the image still loaded and its protocol installed.
        TRY((*Entry)->Information.Unload(Image));
      }
      static_cast<void>(Machine().Handles().Uninstall(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid,
                                                      &(*Entry)->Information));
      // The protocol is gone by now, so nothing in the handle database points into the record. The
      // name stays in mStarted: EndAll still ends the image's state, and a new start in this boot
      // counts as the second.
      mLoaded.erase(Entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void Images::EndAll(bool Destroy) {
  // The youngest first, as their state may use what older images installed.
  for (auto Name = mStarted.rbegin(); Name != mStarted.rend(); ++Name) {
    Open(*Name).EndState(Destroy);
  }
  // Lets the next boot start the same images again, from the modules that are still open.
  mStarted.clear();
  mLoaded.clear();
}

}  // namespace Fake
