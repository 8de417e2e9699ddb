// A file system in memory, installed on a handle of its own, with the limits of a real one: a
// capacity, a read-only medium and a medium that fails to read.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/uefi/file.h"
#include "framework/uefi/tables.h"

namespace Fake {

class Volume {
 public:
  /// Installs the file system on a new handle.
  explicit Volume(std::u16string Label = u"FAKE", UINT64 Capacity = 64 << 20);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  EFI_HANDLE Handle() const { return mHandle; }

  /// For tests: files by path from the root, such as u"\\EFI\\BOOT\\A.EFI"; folders are made.
  void Put(std::u16string_view Path, std::vector<UINT8> Data);
  std::optional<std::vector<UINT8>> Get(std::u16string_view Path) const;
  bool Exists(std::u16string_view Path) const;

  bool ReadOnly = false;
  bool ReadsFail = false;

  struct Node {
    std::u16string Name;
    bool Directory = false;
    std::vector<UINT8> Data;
    std::vector<std::unique_ptr<Node>> Children;
    Node* Parent = nullptr;
  };

 private:
  struct OpenFile;
  friend struct OpenFile;

  Node* Walk(Node* From, std::u16string_view Path, bool MakeFolders);
  const Node* Walk(std::u16string_view Path) const;
  UINT64 Used() const;

  struct FileSystem : EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    Volume* Owner;
  };
  FileSystem mFileSystem{};
  EFI_HANDLE mHandle = nullptr;
  Node mRoot{.Directory = true};
  std::u16string mLabel;
  UINT64 mCapacity;
  /// The bytes of all files, kept as they change, so that a write costs the same in a full tree.
  UINT64 mUsed = 0;
  std::vector<OpenFile*> mOpen;
};

}  // namespace Fake
