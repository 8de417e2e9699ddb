// The images of the host build: shared modules that export the UEFI entry point. Each loads once
// per test program and starts afresh on every boot.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "framework/uefi/tables.h"

namespace Fake {

class Images {
 public:
  /// Starts the image with this name, as the dispatcher or StartImage would.
  EFI_STATUS Start(std::string_view Name, EFI_HANDLE Parent = nullptr);

  /// The name of the image whose file GUID this is; empty when none is built.
  std::string NameOf(const EFI_GUID& FileGuid);

  EFI_STATUS LoadImage(EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE* Image);
  EFI_STATUS StartImage(EFI_HANDLE Image);
  EFI_STATUS UnloadImage(EFI_HANDLE Image);

  /// Ends the state of every image started in this boot: destroyed at a shutdown, abandoned at a
  /// reset, when what it owned is gone already.
  void EndAll(bool Destroy);

  /// Where the modules are: beside the test program.
  static std::string Folder();

 private:
  struct Module {
    void* Library;
    EFI_STATUS (*Entry)(EFI_HANDLE, EFI_SYSTEM_TABLE*);
    void (*EndState)(bool Destroy);
    const EFI_GUID* FileGuid;
  };
  struct Loaded {
    std::string Name;
    EFI_LOADED_IMAGE_PROTOCOL Information;
    EFI_HANDLE Handle = nullptr;
    bool Started = false;
  };

  Module& Open(std::string_view Name);
  Result<EFI_HANDLE> Load(std::string_view Name, EFI_HANDLE Parent);

  std::map<std::string, Module, std::less<>> mModules;
  std::vector<std::unique_ptr<Loaded>> mLoaded;
  std::vector<std::string> mStarted;
};

}  // namespace Fake
