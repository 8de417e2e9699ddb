#include "tests/fake/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "framework/uefi/boot.h"
#include "tests/fake/firmware.h"
#include "tests/fake/protocols.h"

namespace Fake {

namespace {

/// As FAT compares names: without regard to case.
bool SameName(std::u16string_view Left, std::u16string_view Right) {
  return std::ranges::equal(
      Left, Right, [](CHAR16 A, CHAR16 B) { return std::towupper(A) == std::towupper(B); });
}

UINT64 SizeOf(const Volume::Node& Node) {
  UINT64 Total = Node.Data.size();
  for (const auto& Child : Node.Children) {
    Total += SizeOf(*Child);
  }
  return Total;
}

}  // namespace

struct Volume::OpenFile : EFI_FILE_PROTOCOL {
  Volume* Owner;
  Node* Target;
  UINT64 Position = 0;
  bool Writable;

  static OpenFile& Of(EFI_FILE_PROTOCOL* This) { return *static_cast<OpenFile*>(This); }

  OpenFile(Volume& Holder, Node& Opened, bool CanWrite)
      : EFI_FILE_PROTOCOL{}, Owner(&Holder), Target(&Opened), Writable(CanWrite) {
    Revision = 0x00010000;
    Open = DoOpen;
    Close = [](EFI_FILE_PROTOCOL* This) {
      auto* File = &Of(This);
      std::erase(File->Owner->mOpen, File);
      delete File;
      return EFI_SUCCESS;
    };
    Delete = [](EFI_FILE_PROTOCOL* This) {
      OpenFile& File = Of(This);
      Node* Parent = File.Target->Parent;
      const bool CanDelete = Parent != nullptr && File.Writable &&
                             std::ranges::none_of(File.Owner->mOpen, [&](OpenFile* Other) {
                               return Other != &File && Other->Target == File.Target;
                             });
      if (CanDelete) {
        File.Owner->mUsed -= SizeOf(*File.Target);
        std::erase_if(Parent->Children,
                      [&](const auto& Child) { return Child.get() == File.Target; });
      }
      static_cast<void>(File.Close(This));
      return CanDelete ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
    };
    Read = DoRead;
    Write = DoWrite;
    GetPosition = [](EFI_FILE_PROTOCOL* This, UINT64* Position) {
      *Position = Of(This).Position;
      return EFI_SUCCESS;
    };
    SetPosition = [](EFI_FILE_PROTOCOL* This, UINT64 Position) {
      OpenFile& File = Of(This);
      if (File.Target->Directory && Position != 0) {
        return EFI_UNSUPPORTED;
      }
      File.Position = Position == ~0ULL ? File.Target->Data.size() : Position;
      return EFI_SUCCESS;
    };
    GetInfo = DoGetInfo;
    SetInfo = DoSetInfo;
    Flush = [](EFI_FILE_PROTOCOL* This) {
      return Of(This).Writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
    };
  }

  static EFI_STATUS DoOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** New, const CHAR16* Name,
                           UINT64 Mode, UINT64 Attributes) {
    OpenFile& From = Of(This);
    Volume& Owner = *From.Owner;
    if (New == nullptr || Name == nullptr || !From.Target->Directory) {
      return EFI_INVALID_PARAMETER;
    }
    const bool Writes = Mode & EFI_FILE_MODE_WRITE;
    if (Writes && Owner.ReadOnly) {
      return EFI_WRITE_PROTECTED;
    }
    std::u16string_view Path(Name);
    Node* Start = From.Target;
    if (Path.starts_with(u'\\')) {
      Start = &Owner.mRoot;
    }
    Node* Found = Owner.Walk(Start, Path, false);
    if (Found == nullptr && (Mode & EFI_FILE_MODE_CREATE)) {
      const auto Split = Path.find_last_of(u'\\');
      Node* Folder = Split == std::u16string_view::npos
                         ? Start
                         : Owner.Walk(Start, Path.substr(0, Split), false);
      const auto Leaf = Split == std::u16string_view::npos ? Path : Path.substr(Split + 1);
      if (Folder == nullptr || !Folder->Directory || Leaf.empty()) {
        return EFI_NOT_FOUND;
      }
      auto Made = std::make_unique<Node>(Node{.Name = std::u16string(Leaf),
                                              .Directory = (Attributes & EFI_FILE_DIRECTORY) != 0,
                                              .Parent = Folder});
      Found = Made.get();
      Folder->Children.push_back(std::move(Made));
    }
    if (Found == nullptr) {
      return EFI_NOT_FOUND;
    }
    auto* Opened = new OpenFile(Owner, *Found, Writes);
    Owner.mOpen.push_back(Opened);
    *New = Opened;
    return EFI_SUCCESS;
  }

  static EFI_STATUS DoRead(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
    OpenFile& File = Of(This);
    if (File.Owner->ReadsFail) {
      return EFI_DEVICE_ERROR;
    }
    if (File.Target->Directory) {
      if (File.Position >= File.Target->Children.size()) {
        *Size = 0;
        return EFI_SUCCESS;
      }
      const Node& Child = *File.Target->Children[File.Position];
      std::vector<UINT8> Entry = InfoOf(Child);
      if (*Size < Entry.size()) {
        *Size = Entry.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memcpy(Buffer, Entry.data(), Entry.size());
      *Size = Entry.size();
      File.Position++;
      return EFI_SUCCESS;
    }
    const auto& Data = File.Target->Data;
    const UINTN Count =
        File.Position >= Data.size() ? 0 : std::min<UINTN>(*Size, Data.size() - File.Position);
    if (Count != 0) {
      std::memcpy(Buffer, Data.data() + File.Position, Count);
    }
    File.Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }

  static EFI_STATUS DoWrite(EFI_FILE_PROTOCOL* This, UINTN* Size, const void* Buffer) {
    OpenFile& File = Of(This);
    if (!File.Writable) {
      return EFI_ACCESS_DENIED;
    }
    if (File.Target->Directory) {
      return EFI_UNSUPPORTED;
    }
    auto& Data = File.Target->Data;
    const UINT64 End = File.Position + *Size;
    if (End > Data.size() && File.Owner->Used() + (End - Data.size()) > File.Owner->mCapacity) {
      *Size = 0;
      return EFI_VOLUME_FULL;
    }
    if (End > Data.size()) {
      File.Owner->mUsed += End - Data.size();
      Data.resize(End);
    }
    std::memcpy(Data.data() + File.Position, Buffer, *Size);
    File.Position = End;
    return EFI_SUCCESS;
  }

  static std::vector<UINT8> InfoOf(const Node& Target) {
    const UINTN NameBytes = (Target.Name.size() + 1) * sizeof(CHAR16);
    EFI_FILE_INFO Info{.Size = sizeof(EFI_FILE_INFO) + NameBytes,
                       .FileSize = Target.Data.size(),
                       .PhysicalSize = Target.Data.size(),
                       .Attribute = Target.Directory ? EFI_FILE_DIRECTORY : 0};
    std::vector<UINT8> Out(Info.Size);
    std::memcpy(Out.data(), &Info, sizeof(Info));
    std::memcpy(Out.data() + sizeof(Info), Target.Name.c_str(), NameBytes);
    return Out;
  }

  static EFI_STATUS DoGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                              void* Buffer) {
    OpenFile& File = Of(This);
    std::vector<UINT8> Out;
    if (*Type == EFI_FILE_INFO::Guid) {
      Out = InfoOf(*File.Target);
    } else if (*Type == EFI_FILE_SYSTEM_INFO::Guid) {
      const Volume& Owner = *File.Owner;
      const UINTN LabelBytes = (Owner.mLabel.size() + 1) * sizeof(CHAR16);
      EFI_FILE_SYSTEM_INFO Info{.Size = sizeof(EFI_FILE_SYSTEM_INFO) + LabelBytes,
                                .ReadOnly = Owner.ReadOnly,
                                .VolumeSize = Owner.mCapacity,
                                .FreeSpace = Owner.mCapacity - Owner.Used(),
                                .BlockSize = 512};
      Out.resize(Info.Size);
      std::memcpy(Out.data(), &Info, sizeof(Info));
      std::memcpy(Out.data() + sizeof(Info), Owner.mLabel.c_str(), LabelBytes);
    } else if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID) {
      // The bare label with its terminator, as a FAT driver gives it.
      const auto* Label = reinterpret_cast<const UINT8*>(File.Owner->mLabel.c_str());
      Out.assign(Label, Label + (File.Owner->mLabel.size() + 1) * sizeof(CHAR16));
    } else {
      return EFI_UNSUPPORTED;
    }
    if (*Size < Out.size() || Buffer == nullptr) {
      *Size = Out.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Out.data(), Out.size());
    *Size = Out.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS DoSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN Size,
                              const void* Buffer) {
    OpenFile& File = Of(This);
    if (*Type != EFI_FILE_INFO::Guid || Size < sizeof(EFI_FILE_INFO)) {
      return EFI_UNSUPPORTED;
    }
    if (!File.Writable) {
      return EFI_ACCESS_DENIED;
    }
    EFI_FILE_INFO Info;
    std::memcpy(&Info, Buffer, sizeof(Info));
    if (!File.Target->Directory) {
      File.Owner->mUsed = File.Owner->mUsed - File.Target->Data.size() + Info.FileSize;
      File.Target->Data.resize(Info.FileSize);
    }
    return EFI_SUCCESS;
  }
};

Volume::Volume(std::u16string Label, UINT64 Capacity)
    : mLabel(std::move(Label)), mCapacity(Capacity) {
  mFileSystem.Owner = this;
  mFileSystem.Revision = 0x00010000;
  mFileSystem.OpenVolume = [](EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
    Volume& Owner = *static_cast<FileSystem*>(This)->Owner;
    auto* Opened = new OpenFile(Owner, Owner.mRoot, !Owner.ReadOnly);
    Owner.mOpen.push_back(Opened);
    *Root = Opened;
    return EFI_SUCCESS;
  };
  EXPECT_EQ(
      Machine().Handles().Install(&mHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid,
                                  static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(&mFileSystem)),
      EFI_SUCCESS);
}

Volume::~Volume() {
  EXPECT_TRUE(mOpen.empty()) << mOpen.size() << " files of the volume were left open";
  for (OpenFile* File : mOpen) {
    delete File;
  }
  if (Machine().Handles().Exists(mHandle)) {
    static_cast<void>(
        Machine().Handles().Uninstall(mHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid,
                                      static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(&mFileSystem)));
  }
}

Volume::Node* Volume::Walk(Node* From, std::u16string_view Path, bool MakeFolders) {
  Node* At = From;
  while (!Path.empty()) {
    const auto Split = Path.find(u'\\');
    const auto Part = Path.substr(0, Split);
    Path = Split == std::u16string_view::npos ? std::u16string_view() : Path.substr(Split + 1);
    if (Part.empty() || Part == u".") {
      continue;
    }
    if (Part == u"..") {
      At = At->Parent != nullptr ? At->Parent : At;
      continue;
    }
    const auto Child = std::ranges::find_if(
        At->Children, [&](const auto& Each) { return SameName(Each->Name, Part); });
    if (Child != At->Children.end()) {
      At = Child->get();
    } else if (MakeFolders) {
      At->Children.push_back(std::make_unique<Node>(
          Node{.Name = std::u16string(Part), .Directory = true, .Parent = At}));
      At = At->Children.back().get();
    } else {
      return nullptr;
    }
    if (!At->Directory && !Path.empty()) {
      return nullptr;
    }
  }
  return At;
}

const Volume::Node* Volume::Walk(std::u16string_view Path) const {
  return const_cast<Volume*>(this)->Walk(const_cast<Node*>(&mRoot), Path, false);
}

void Volume::Put(std::u16string_view Path, std::vector<UINT8> Data) {
  Node* File = Walk(&mRoot, Path, true);
  File->Directory = false;
  mUsed = mUsed - File->Data.size() + Data.size();
  File->Data = std::move(Data);
}

std::optional<std::vector<UINT8>> Volume::Get(std::u16string_view Path) const {
  const Node* File = Walk(Path);
  if (File == nullptr || File->Directory) {
    return std::nullopt;
  }
  return File->Data;
}

bool Volume::Exists(std::u16string_view Path) const { return Walk(Path) != nullptr; }

UINT64 Volume::Used() const { return mUsed; }

}  // namespace Fake
