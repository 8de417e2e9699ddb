// Booting load options in the fake firmware: the filter's verdicts, the options that reach the
// started image, and the variables that a boot leaves.
#include "boot-options/boot.h"

#include "boot-options/boot_filter.h"
#include "boot-options/path_expansion.h"
#include "boot-options/tests/options_probe.h"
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
