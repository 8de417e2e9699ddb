// Booting load options in the fake firmware: the filter's verdicts, the options that reach the
// started image, and the variables that a boot leaves.
#include "boot-options/lib/boot.h"

#include "boot-options/lib/boot_filter.h"
#include "boot-options/lib/path_expansion.h"
#include "boot-options/tests/options_probe.h"
#include "framework/uefi/storage.h"
#include "tests/fake/test.h"

namespace {

/// A firmware volume of the fake machine, on a handle of its own.
struct TestVolume {
  VENDOR_DEVICE_PATH Node{.Guid = "8A3C1F2E-5D4B-4E6A-9F70-1B2C3D4E5F60"_guid};
  PathNode End = EndNode;
  EFI_HANDLE Handle = nullptr;
};

class BootTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    mVolume.Handle = nullptr;
    InMachine([&] {
      ASSERT_EQ(
          Fw().Handles().Install(&mVolume.Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &mVolume.Node),
          EFI_SUCCESS);
      ASSERT_EQ(
          Fw().Handles().Install(&mVolume.Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, nullptr),
          EFI_SUCCESS);
    });
    SetSwitches(/*Cdrom=*/0, /*Usb=*/0);
  }

  void SetSwitches(UINT8 Cdrom, UINT8 Usb, std::vector<std::pair<UINT16, UINT8>> Entries = {}) {
    QZ_UEFI_BOOT_ORDER Order{};
    for (const auto& [Number, Enabled] : Entries) {
      Order.Order[Order.Count] = static_cast<UINT8>(Order.Count + 1);
      std::memcpy(reinterpret_cast<UINT8*>(&Order) + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber) +
                      Order.Count * sizeof(UINT16),
                  &Number, sizeof(Number));
      Order.Enabled[Order.Count++] = Enabled;
    }
    Fw().Store().Put(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     Fake::BytesOf(Order));
    Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     {0, 0, 0, 0, Cdrom, Usb});
  }

  /// An option of the probe image in the test volume, with a node in front of its file.
  void MakeOption(LoadOption& Option, UINTN Number, std::vector<UINT8> Data,
                  std::vector<UINT8> ExtraNode = {}, UINT32 Flags = 0) {
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = OPTIONS_PROBE_FILE_GUID};
    const auto Path =
        *DevicePath::Join({NodeBytes(mVolume.Node.Header), ExtraNode, NodeBytes(File.Header)});
    const LOAD_OPTION_TRAILER Trailer{Flags, 0};
    ASSERT_EQ(EfiBootManagerInitializeLoadOption(
                  Option, Number, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Probe", Path.Get(),
                  Data.empty() ? nullptr : Data.data(), static_cast<UINT32>(Data.size()), &Trailer),
              EFI_SUCCESS);
  }

  TestVolume mVolume;
};

bool SamePathBytes(const DevicePath& Left, const DevicePath& Right) {
  return SameBytes(PathBytes(Left.Get()), PathBytes(Right.Get()));
}

std::vector<UINT8> Join(std::vector<UINT8> Left, const std::vector<UINT8>& Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

const std::vector<UINT8> UsbNode{0x03, 0x05, 0x06, 0x00, 0x01, 0x00};
const std::vector<UINT8> Ipv4Node = [] {
  std::vector<UINT8> Node(27);
  Node[0] = 0x03;
  Node[1] = 0x0C;
  Node[2] = 27;
  return Node;
}();

TEST_F(BootTest, TheFilterFollowsThePlatformOrderAndTheSwitches) {
  struct Case {
    const char* Name;
    std::vector<UINT8> Extra;
    UINT32 Flags;
    UINT8 Cdrom, Usb;
    UINT8 Enabled;
    bool Allowed;
  };
  const Case Cases[] = {
      {"plain", {}, 0, 0, 0, 1, true},
      {"disabled", {}, 0, 0, 0, 0, false},
      {"refused by its trailer", {}, TRAILER_REFUSED, 0, 0, 1, false},
      {"USB storage while off", UsbNode, 0, 0, 0, 1, false},
      {"USB storage while on", UsbNode, 0, 0, 1, 1, true},
      {"USB network while off", Join(UsbNode, Ipv4Node), 0, 0, 0, 1, true},
      {"CD-ROM while off", {}, TRAILER_DEVICE_CLASS_CDROM, 0, 0, 1, false},
      {"CD-ROM while on", {}, TRAILER_DEVICE_CLASS_CDROM, 1, 0, 1, true},
      {"CD-ROM on USB judged by the USB switch", UsbNode, TRAILER_DEVICE_CLASS_CDROM, 1, 0, 1,
       false},
  };
  for (const Case& Each : Cases) {
    Fw().PowerCycle();
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    SetSwitches(Each.Cdrom, Each.Usb, {{3, Each.Enabled}});
    InMachine([&] {
      LoadOption Option;
      MakeOption(Option, 3, {}, Each.Extra, Each.Flags);
      EXPECT_EQ(IsBootOptionAllowed(&Option), Each.Allowed) << Each.Name;
    });
  }
}

TEST_F(BootTest, AnOptionWithoutANumberIsNotJudgedByTheEntryOfBoot0000) {
  SetSwitches(0, 0, {{0, 0}});
  InMachine([&] {
    LoadOption Option;
    MakeOption(Option, LOAD_OPTION_NUMBER_UNASSIGNED, {});
    EXPECT_TRUE(IsBootOptionAllowed(&Option));
  });
}

TEST_F(BootTest, OptionalDataReachesTheImage) {
  struct Case {
    std::vector<UINT8> Data;
    std::string Arrived;
  };
  const Case Cases[] = {
      {{0xF0, 0x00}, "F000" + std::string(64, '0')},
      {{0xF0, 0x00, 0x00}, "F00000"},
      {{0x11, 0x0F}, "110F" + std::string(64, '0')},
      {{'h', 'i'}, "6869"},
  };
  for (const Case& Each : Cases) {
    InMachine([&] {
      LoadOption Option;
      MakeOption(Option, 7, Each.Data);
      EfiBootManagerBoot(&Option);
      EXPECT_EQ(Option.Status, EFI_SUCCESS);
    });
    EXPECT_NE(Fw().Screen().Transcript().find("[options-probe] " + Each.Arrived + "\r"),
              std::string::npos)
        << Fw().Screen().Transcript();
    Fw().PowerCycle();
    SetUp();
  }
}

// Booting a full path, or a short-form path that the partition cache knows, connects the
// controllers on that path only: nothing recursively, nothing beside it.
TEST_F(BootTest, AFullOrCachedPathConnectsOnlyItsOwnControllers) {
  struct {
    PCI_DEVICE_PATH Node{.Device = 0x1F};
    PathNode End = EndNode;
  } Elsewhere;
  EFI_HANDLE Unrelated = nullptr;
  InMachine([&] {
    ASSERT_EQ(Fw().Handles().Install(&Unrelated, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Elsewhere),
              EFI_SUCCESS);
  });
  const auto OnlyOwn = [&](std::initializer_list<EFI_HANDLE> Own) {
    EXPECT_FALSE(Fw().Connections().empty());
    for (const auto& [Controller, Recursive] : Fw().Connections()) {
      EXPECT_FALSE(Recursive);
      EXPECT_NE(Controller, Unrelated);
      EXPECT_NE(std::ranges::find(Own, Controller), Own.end());
    }
    Fw().Connections().clear();
  };

  Fw().Connections().clear();
  InMachine([&] {
    LoadOption Option;
    MakeOption(Option, 7, {});
    EfiBootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
  });
  OnlyOwn({mVolume.Handle});

  // A partition whose full path the cache holds, with the file on its file system.
  Fake::Volume Disk;
  Disk.Put(u"\\EFI\\A.EFI", {'M', 'Z'});
  const HARDDRIVE_DEVICE_PATH Partition{.PartitionNumber = 1,
                                        .PartitionStart = 2048,
                                        .PartitionSize = 65536,
                                        .Signature = {7},
                                        .MBRType = 2,
                                        .SignatureType = 2};
  const VENDOR_DEVICE_PATH Controller{.Guid = "5E1D0C3B-2A49-4F86-8D7E-6C5B4A392817"_guid};
  const auto DiskPath =
      *DevicePath::Join({NodeBytes(Controller.Header), NodeBytes(Partition.Header)});
  EFI_HANDLE DiskHandle = Disk.Handle();
  InMachine([&] {
    ASSERT_EQ(Fw().Handles().Install(&DiskHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                     const_cast<PathNode*>(DiskPath.Get())),
              EFI_SUCCESS);
  });
  // The cache holds whole instances, each with its end node.
  const auto Cached = PathBytes(DiskPath.Get());
  std::vector<UINT8> Cache(Cached.begin(), Cached.end());
  Cache.insert(Cache.end(), {0x7F, 0xFF, 0x04, 0x00});
  Fw().Store().Put(u"HDDP", HD_BOOT_DEVICE_PATH_VARIABLE_GUID, VARIABLE_NV_BS, Cache);
  Fw().Connections().clear();
  InMachine([&] {
    const auto PartitionOnly = *DevicePath::Join({NodeBytes(Partition.Header)});
    const auto ShortForm = *DevicePath::OfFile(PartitionOnly.Get(), u"\\EFI\\A.EFI");
    const auto Expected = *DevicePath::OfFile(DiskPath.Get(), u"\\EFI\\A.EFI");
    const auto Full = BmExpandPartitionDevicePath(ShortForm.Get());
    ASSERT_TRUE(Full);
    EXPECT_TRUE(SameBytes(PathBytes(Full->Get()), PathBytes(Expected.Get())));
  });
  OnlyOwn({DiskHandle});
}

/// A network loader whose files are disk images: like a real one, it registers each image that it
/// loads as a RAM disk below itself, with a file system on it.
struct DiskImageLoader {
  static constexpr UINTN ImageSize = 8192;

  struct RamDisk {
    std::vector<UINT8> Path;
    UINT64 Start = 0;
    EFI_HANDLE Handle = nullptr;
  };
  static inline std::vector<std::unique_ptr<RamDisk>> Registered;
  static inline std::vector<UINT64> Unregistered;

  explicit DiskImageLoader(UINT8 Tag) { Node.Guid.Data4[7] = Tag; }

  static EFI_STATUS Load(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN,
                         UINTN* Size, void* Buffer) {
    if (Buffer == nullptr) {
      *Size = ImageSize;
      return EFI_WARN_FILE_SYSTEM;
    }
    const auto* Loader = reinterpret_cast<const DiskImageLoader*>(This);
    const auto Start = reinterpret_cast<UINTN>(Buffer);
    const MEDIA_RAM_DISK_DEVICE_PATH Node{.StartingAddress = Start,
                                          .EndingAddress = Start + ImageSize - 1};
    auto Disk = std::make_unique<RamDisk>();
    const auto Path = *DevicePath::Join({NodeBytes(Loader->Node.Header), NodeBytes(Node.Header)});
    Disk->Path.assign(PathBytes(Path.Get()).begin(), PathBytes(Path.Get()).end());
    Disk->Path.insert(Disk->Path.end(), {0x7F, 0xFF, 0x04, 0x00});
    Disk->Start = Start;
    for (const EFI_GUID* Guid : Protocols) {
      EXPECT_EQ(gBS->InstallProtocolInterface(&Disk->Handle, Guid, EFI_NATIVE_INTERFACE,
                                              InterfaceOf(*Disk, Guid)),
                EFI_SUCCESS);
    }
    Registered.push_back(std::move(Disk));
    return EFI_SUCCESS;
  }

  /// The disk's handle goes with it.
  static EFI_STATUS Unregister(EFI_DEVICE_PATH_PROTOCOL* Path) {
    const Bytes Wanted = PathBytes(Path);
    for (const auto& Disk : Registered) {
      if (Disk->Handle == nullptr ||
          !SameBytes(PathBytes(reinterpret_cast<const PathNode*>(Disk->Path.data())), Wanted)) {
        continue;
      }
      for (const EFI_GUID* Guid : Protocols) {
        EXPECT_EQ(gBS->UninstallProtocolInterface(Disk->Handle, Guid, InterfaceOf(*Disk, Guid)),
                  EFI_SUCCESS);
      }
      Disk->Handle = nullptr;
      Unregistered.push_back(Disk->Start);
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  static inline const EFI_GUID* const Protocols[] = {&EFI_DEVICE_PATH_PROTOCOL::Guid,
                                                     &EFI_BLOCK_IO_PROTOCOL::Guid,
                                                     &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid};
  static void* InterfaceOf(RamDisk& Disk, const EFI_GUID* Guid) {
    return Guid == &EFI_DEVICE_PATH_PROTOCOL::Guid ? Disk.Path.data() : nullptr;
  }

  EFI_LOAD_FILE_PROTOCOL Protocol{.LoadFile = Load};
  VENDOR_DEVICE_PATH Node{.Guid = "3B8E5C71-0D2A-4F69-A4B3-7C1E9D0F2A50"_guid};
  PathNode End = EndNode;
  EFI_HANDLE Handle = nullptr;
};

TEST_F(BootTest, DiskImagesPassedOverByAUriExpansionAreGivenBack) {
  DiskImageLoader::Registered.clear();
  DiskImageLoader::Unregistered.clear();
  DiskImageLoader First(1);
  DiskImageLoader Second(2);
  EFI_RAM_DISK_PROTOCOL RamDisks{.Unregister = DiskImageLoader::Unregister};
  InMachine([&] {
    EFI_HANDLE Service = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Service, &EFI_RAM_DISK_PROTOCOL::Guid, &RamDisks),
              EFI_SUCCESS);
    for (DiskImageLoader* Loader : {&First, &Second}) {
      ASSERT_EQ(
          Fw().Handles().Install(&Loader->Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Loader->Node),
          EFI_SUCCESS);
      ASSERT_EQ(
          Fw().Handles().Install(&Loader->Handle, &EFI_LOAD_FILE_PROTOCOL::Guid, &Loader->Protocol),
          EFI_SUCCESS);
    }
    const UINT8 Address[] = {'h', 't', 't', 'p', ':', '/', '/', 'x', '/', 'd'};
    const PathNode Uri{URI_NODE, sizeof(PathNode) + sizeof(Address)};
    const auto ShortForm = *DevicePath::Join({AsBytes(Uri), Address});

    const auto Taken = BmGetNextLoadOptionDevicePath(ShortForm.Get(), nullptr);
    ASSERT_TRUE(Taken);
    EXPECT_TRUE(PathStartsWith(Taken->Get(), reinterpret_cast<const PathNode*>(&First.Node)));
    EXPECT_TRUE(DiskImageLoader::Unregistered.empty()) << "the first image is the answer";
    const auto Kept = BmGetRamDiskDevicePath(Taken->Get());
    ASSERT_TRUE(Kept);
    BmDestroyRamDisk(Kept->Get());

    // Asked for the one after a path that no loader gives, both images are passed over.
    const auto Elsewhere = *DevicePath::Join({NodeBytes(mVolume.Node.Header)});
    EXPECT_FALSE(BmGetNextLoadOptionDevicePath(ShortForm.Get(), Elsewhere.Get()));
    ASSERT_EQ(DiskImageLoader::Registered.size(), 3U);
    EXPECT_EQ(DiskImageLoader::Unregistered.size(), 3U);
  });
}

// An image whose options all hold full paths boots without the expansions: its path is the only
// candidate, even when it looks like a short form, and a broken path is refused.
TEST_F(BootTest, AFullPathAsGivenIsItsOwnAndOnlyExpansion) {
  InMachine([&] {
    const HARDDRIVE_DEVICE_PATH Partition{.PartitionNumber = 1, .MBRType = 2, .SignatureType = 2};
    const auto ShortForm = *DevicePath::Join({NodeBytes(Partition.Header)});
    const auto Given = BmFullPathAsGiven(ShortForm.Get(), nullptr);
    ASSERT_TRUE(Given);
    EXPECT_TRUE(SamePathBytes(*Given, ShortForm));
    EXPECT_EQ(BmFullPathAsGiven(ShortForm.Get(), Given->Get()).Status(), EFI_NOT_FOUND);

    const PathNode ShorterThanItsHeader{{HARDWARE_DEVICE_PATH, 0x01}, 2};
    EXPECT_EQ(BmFullPathAsGiven(&ShorterThanItsHeader, nullptr).Status(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(BmFullPathAsGiven(nullptr, nullptr).Status(), EFI_INVALID_PARAMETER);
  });
}

TEST_F(BootTest, ConnectingAllReachesControllersWithoutADevicePath) {
  EFI_HANDLE Bare = nullptr;
  Fw().Connections().clear();
  InMachine([&] {
    ASSERT_EQ(Fw().Handles().Install(&Bare, &EFI_LOAD_FILE_PROTOCOL::Guid, nullptr), EFI_SUCCESS);
    EfiBootManagerConnectAll();
  });
  const auto Connected = [&](EFI_HANDLE Handle) {
    return std::ranges::any_of(Fw().Connections(), [&](const auto& Connection) {
      return Connection.Controller == Handle && Connection.Recursive;
    });
  };
  EXPECT_TRUE(Connected(Bare));
  EXPECT_TRUE(Connected(mVolume.Handle));
}

/// A disk of empty blocks, for the probe that a media expansion reads.
struct BlankDisk {
  static EFI_STATUS Read(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN Size, void* Buffer) {
    std::memset(Buffer, 0, Size);
    return EFI_SUCCESS;
  }

  EFI_BLOCK_IO_MEDIA Media{.RemovableMedia = true, .MediaPresent = true, .BlockSize = 512};
  EFI_BLOCK_IO_PROTOCOL BlockIo{.Media = &Media, .ReadBlocks = Read};
  VENDOR_DEVICE_PATH Node{.Guid = "9C2D4E61-7A3B-4C58-8E9F-0A1B2C3D4E5F"_guid};
  PathNode End = EndNode;
};

TEST_F(BootTest, AMediaExpansionSkipsVolumesWhoseLabelsThePlatformFilters) {
  BlankDisk Disk;
  Fake::Volume Recovery(u"QZRECOVERY");
  Fake::Volume Data(u"DATA");
  std::vector<DevicePath> Paths;
  InMachine([&] {
    EFI_HANDLE DiskHandle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&DiskHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Disk.Node),
              EFI_SUCCESS);
    ASSERT_EQ(Fw().Handles().Install(&DiskHandle, &EFI_BLOCK_IO_PROTOCOL::Guid, &Disk.BlockIo),
              EFI_SUCCESS);
    for (const UINT32 Number : {1, 2}) {
      const HARDDRIVE_DEVICE_PATH Partition{.PartitionNumber = Number};
      Paths.push_back(
          *DevicePath::Join({NodeBytes(Disk.Node.Header), NodeBytes(Partition.Header)}));
      EFI_HANDLE Handle = (Number == 1 ? Recovery : Data).Handle();
      ASSERT_EQ(Fw().Handles().Install(&Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                       const_cast<PathNode*>(Paths.back().Get())),
                EFI_SUCCESS);
    }
    const auto DiskPath = *DevicePath::Join({NodeBytes(Disk.Node.Header)});
    const auto BootFileOn = [](const DevicePath& Volume) {
      return *DevicePath::OfFile(Volume.Get(), RemovableMediaBootFile);
    };
    const auto Expanded = [&] { return BmExpandMediaDevicePath(DiskPath.Get(), nullptr); };

    auto First = Expanded();
    ASSERT_TRUE(First);
    EXPECT_TRUE(SamePathBytes(*First, BootFileOn(Paths[0]))) << "nothing is filtered yet";

    const auto Filter = Locate<QZ_VOLUME_LABEL_FILTER_PROTOCOL>();
    ASSERT_TRUE(Filter);
    ASSERT_EQ((*Filter)->Register(u"QZRECOVERY", 11), EFI_SUCCESS);
    First = Expanded();
    ASSERT_TRUE(First);
    EXPECT_TRUE(SamePathBytes(*First, BootFileOn(Paths[1])));
    EXPECT_FALSE(BmExpandMediaDevicePath(DiskPath.Get(), First->Get())) << "no third volume";

    String Label;
    EXPECT_EQ(GetVolumeLabel(Data.Handle(), Label), EFI_SUCCESS);
    EXPECT_TRUE(Label.Text() == u"DATA");
    EXPECT_EQ(GetVolumeLabel(Data.Handle(), Label), EFI_INVALID_PARAMETER) << "a label given";
    String None;
    EXPECT_EQ(GetVolumeLabel(DiskHandle, None), EFI_INVALID_PARAMETER) << "no file system";
  });
}

// A short-form path of a firmware file, whose memory-mapped node no volume has, boots the file
// from a volume that holds it.
TEST_F(BootTest, AFirmwareFileBehindAMemoryMappedNodeBootsFromItsVolume) {
  InMachine([&] {
    const PathNode Memory{MEMORY_MAPPED_NODE, 24};
    const UINT8 Range[20]{};
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = OPTIONS_PROBE_FILE_GUID};
    const auto Path = *DevicePath::Join({AsBytes(Memory), Range, NodeBytes(File.Header)});
    LoadOption Option;
    ASSERT_EQ(EfiBootManagerInitializeLoadOption(Option, 6, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                                 u"Built in", Path.Get(), nullptr, 0),
              EFI_SUCCESS);
    EfiBootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
  });
  EXPECT_NE(Fw().Screen().Transcript().find("[options-probe]"), std::string::npos);
}

TEST_F(BootTest, AnUnsavedOptionTakesTheLowestFreeNumberAndBootCurrentGoes) {
  Fw().Store().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, {0, 0, 2, 0});
  InMachine([&] {
    for (const UINTN Number : {0, 2}) {
      LoadOption Other;
      MakeOption(Other, Number, {'x'});
      ASSERT_EQ(EfiBootManagerLoadOptionToVariable(Other), EFI_SUCCESS);
    }
    LoadOption Option;
    MakeOption(Option, LOAD_OPTION_NUMBER_UNASSIGNED, {});
    EfiBootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_SUCCESS);
    EXPECT_EQ(Option.OptionNumber, LOAD_OPTION_NUMBER_UNASSIGNED);
  });
  EXPECT_TRUE(Fw().Store().Read(u"Boot0001", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(Fw().Store().Read(u"BootCurrent", EFI_GLOBAL_VARIABLE));
}

TEST_F(BootTest, ARefusedOptionIsNeitherWrittenNorStarted) {
  SetSwitches(0, 0, {{4, 0}});
  InMachine([&] {
    LoadOption Option;
    MakeOption(Option, 4, {});
    EfiBootManagerBoot(&Option);
    EXPECT_EQ(Option.Status, EFI_UNSUPPORTED);
  });
  EXPECT_FALSE(Fw().Store().Read(u"Boot0004", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(Fw().Store().Read(u"BootCurrent", EFI_GLOBAL_VARIABLE));
  EXPECT_EQ(Fw().Screen().Transcript().find("[options-probe]"), std::string::npos);
}

TEST_F(BootTest, EveryLegacyOptionIsUnsupported) {
  for (const UINT8 SubType : {0x01, 0x02, 0x7F}) {
    InMachine([&] {
      const PathNode Bbs{{BBS_DEVICE_PATH, SubType}, 8};
      const UINT8 Rest[4]{};
      const auto Path = *DevicePath::Join({AsBytes(Bbs), Rest});
      LoadOption Option;
      ASSERT_EQ(
          EfiBootManagerInitializeLoadOption(Option, 9, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                             u"Legacy", Path.Get(), nullptr, 0),
          EFI_SUCCESS);
      EfiBootManagerBoot(&Option);
      EXPECT_EQ(Option.Status, EFI_UNSUPPORTED);
    });
  }
}

}  // namespace
