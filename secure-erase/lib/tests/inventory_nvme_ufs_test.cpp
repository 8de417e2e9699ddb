// The NVMe and UFS inventories over small doubles of the drivers that own those devices, with the
// Opal drive model behind the storage security protocol; the UFS descriptor strings, and the
// string-id pop-ups through the platform's screens.
#include <deque>

#include "common/strings.h"
#include "emulation/opal/opal_device.h"
#include "framework/device_path.h"
#include "framework/uefi/pci.h"
#include "secure-erase/lib/inventory.h"
#include "secure-erase/lib/opal_link.h"
#include "secure-erase/lib/popups.h"
#include "secure-erase/lib/tests/nvme_double.h"
#include "secure-erase/lib/tests/opal_drive.h"
#include "secure-erase/lib/ufs_strings.h"
#include "strings/test_strings.h"
#include "tests/fake/test.h"

namespace {

using Path = std::vector<UINT8>;

template <class T>
void Append(Path& Into, const T& Node) {
  const auto* Start = reinterpret_cast<const UINT8*>(&Node);
  Into.insert(Into.end(), Start, Start + sizeof(Node));
}

Path PciPath(UINT8 Device, UINT8 Function) {
  Path Made;
  Append(Made, ACPI_HID_DEVICE_PATH{.HID = 0x0A0341D0, .UID = 0});
  Append(Made, PCI_DEVICE_PATH{.Function = Function, .Device = Device});
  return Made;
}

Path Ended(Path Nodes) {
  Append(Nodes, EndNode);
  return Nodes;
}

class PciLocation : public EFI_PCI_IO_PROTOCOL {
 public:
  PciLocation(UINT8 Device, UINT8 Function)
      : EFI_PCI_IO_PROTOCOL(), mDevice(Device), mFunction(Function) {
    GetLocation = [](EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                     UINTN* Function) {
      auto* Self = static_cast<PciLocation*>(This);
      *Segment = 0;
      *Bus = 0;
      *Device = Self->mDevice;
      *Function = Self->mFunction;
      return EFI_SUCCESS;
    };
  }

 private:
  UINT8 mDevice;
  UINT8 mFunction;
};

class TinyDisk : public EFI_BLOCK_IO_PROTOCOL {
 public:
  TinyDisk() : EFI_BLOCK_IO_PROTOCOL() {
    MediaData = {.MediaId = 0x51, .MediaPresent = 1, .BlockSize = 512, .LastBlock = 2047};
    Media = &MediaData;
  }
  EFI_BLOCK_IO_MEDIA MediaData;
};

/// Handles that stay for the test, with the interfaces on them.
class Handles {
 public:
  EFI_HANDLE Add(std::initializer_list<std::pair<const EFI_GUID*, void*>> Interfaces) {
    EFI_HANDLE Handle = nullptr;
    for (const auto& [Guid, Interface] : Interfaces) {
      EXPECT_EQ(Fake::Machine().Handles().Install(&Handle, Guid, Interface), EFI_SUCCESS);
    }
    return Handle;
  }
  void* Keep(Path Bytes) { return mPaths.emplace_back(std::move(Bytes)).data(); }

 private:
  std::deque<Path> mPaths;
};

/// The storage security protocol of a namespace whose security subsystem is a device model. It
/// answers only the Block I/O's media id.
struct SecurityPort : EFI_STORAGE_SECURITY_COMMAND_PROTOCOL {
  explicit SecurityPort(UINT32 MediaId)
      : EFI_STORAGE_SECURITY_COMMAND_PROTOCOL(), MediaId(MediaId) {
    ReceiveData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 Media, UINT64, UINT8 Id,
                     UINT16 Specific, UINTN Size, void* Payload, UINTN* Transferred) {
      auto& Self = *static_cast<SecurityPort*>(This);
      return Media != Self.MediaId
                 ? EFI_MEDIA_CHANGED
                 : Self.Device->Receive(Id, Specific, {static_cast<UINT8*>(Payload), Size},
                                        *Transferred);
    };
    SendData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 Media, UINT64, UINT8 Id,
                  UINT16 Specific, UINTN Size, const void* Payload) {
      auto& Self = *static_cast<SecurityPort*>(This);
      return Media != Self.MediaId
                 ? EFI_MEDIA_CHANGED
                 : Self.Device->Send(Id, Specific, {static_cast<const UINT8*>(Payload), Size});
    };
  }

  UINT32 MediaId;
  SecurityDevice* Device = nullptr;
};

/// What the namespace's security subsystem is, and the state its owner left it in.
enum class OpalState { None, Factory, Unlocked, Locked };

/// One NVMe controller with one namespace.
struct NvmeSetup {
  UINT8 PciDevice = 0x1D;
  UINT16 Oacs = 0x0002;
  UINT32 Sanicap = 0;
  UINT8 Fna = 0;
  OpalState Opal = OpalState::Factory;
  bool BlockIo = true;
};

class InventoryTest : public Fake::FirmwareTest {
 protected:
  void AddNvme(const NvmeSetup& Setup) {
    auto& Nvme = mControllers.emplace_back();
    Nvme.Set<UINT16>(NvmeIdentifyOacs, Setup.Oacs);
    Nvme.Set<UINT32>(NvmeIdentifySanicap, Setup.Sanicap);
    Nvme.Set<UINT8>(NvmeIdentifyFna, Setup.Fna);
    std::string Names = "S1234567890123456789QZ NVMe 1TB";
    Names.resize(60, ' ');
    std::memcpy(Nvme.IdentifyData.data() + 4, Names.data(), Names.size());
    auto& Pci = mPci.emplace_back(Setup.PciDevice, 0);
    const Path Controller = PciPath(Setup.PciDevice, 0);
    mHandles.Add({{&EFI_DEVICE_PATH_PROTOCOL::Guid, mHandles.Keep(Ended(Controller))},
                  {&EFI_PCI_IO_PROTOCOL::Guid, &Pci},
                  {&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL::Guid, &Nvme}});
    Path Namespace = Controller;
    Append(Namespace, NVME_NAMESPACE_DEVICE_PATH{.NamespaceId = 1, .NamespaceUuid = 0x1122});
    EFI_HANDLE Handle =
        mHandles.Add({{&EFI_DEVICE_PATH_PROTOCOL::Guid, mHandles.Keep(Ended(Namespace))},
                      {&EFI_STORAGE_SECURITY_COMMAND_PROTOCOL::Guid, &mSecurity}});
    if (Setup.BlockIo) {
      EXPECT_EQ(Fw().Handles().Install(&Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, &mDisk), EFI_SUCCESS);
    }
    mOpalState = Setup.Opal;
    mOpal.emplace(OpalModel::Ssc::Opal2, AsBytes(OpalDrive::Msid));
    mSecurity.Device =
        Setup.Opal == OpalState::None ? static_cast<SecurityDevice*>(&mNoSecurity) : &*mOpal;
  }

  /// The owner's steps for the state of the setup, in the machine.
  void PrepareOpal() {
    if (mOpalState == OpalState::None || mOpalState == OpalState::Factory) {
      return;
    }
    const OPAL_SESSION Session = OpalDrive::SessionOn(mSecurity, mSecurity.MediaId);
    OpalDrive::EnableLocking(Session);
    if (mOpalState == OpalState::Locked) {
      ASSERT_EQ(OpalUtilUpdateGlobalLockingRange(Session, AsBytes(OpalDrive::User), true, true),
                EFI_SUCCESS);
    }
  }

  std::vector<ERASE_DRIVE_RECORD> ScanNvme() {
    std::vector<ERASE_DRIVE_RECORD> Found;
    InMachine([&] {
      PrepareOpal();
      EraseDriveList List;
      ScanNvmeNamespaces(List, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
      List.ForEach([&](ERASE_DRIVE_RECORD& Record) {
        Found.push_back(Record);
        Models.push_back(Fake::Utf8(std::u16string_view(Record.Model, 40)));
      });
    });
    return Found;
  }

  Handles mHandles;
  std::deque<NvmeDouble::Controller> mControllers;
  std::deque<PciLocation> mPci;
  TinyDisk mDisk;
  SecurityPort mSecurity{mDisk.MediaData.MediaId};
  std::optional<OpalModel::OpalDevice> mOpal;
  NoSecurityDevice mNoSecurity;
  OpalState mOpalState = OpalState::None;
  std::vector<std::string> Models;
};

TEST_F(InventoryTest, NvmeFlagsFollowTheControllersIdentifyData) {
  struct Case {
    const char* Name;
    NvmeSetup Setup;
    bool Sanitize, BlockErase, Crypto, CryptoFormat, Raid, Locked, Opal;
  };
  const Case Cases[] = {
      {"format only", {}, false, false, false, false, false, false, true},
      {"every ability", {.Sanicap = 0x3, .Fna = 0x4}, true, true, true, true, false, false, true},
      {"overwrite only", {.Sanicap = 0x4}, true, false, false, false, false, false, true},
      {"behind the RAID controller",
       {.PciDevice = 14, .Sanicap = 0x3, .Fna = 0x4},
       false,
       false,
       false,
       true,
       true,
       false,
       true},
      {"Opal, a range locked",
       {.Opal = OpalState::Locked},
       false,
       false,
       false,
       false,
       false,
       true,
       true},
      {"Opal, locking enabled but unlocked",
       {.Opal = OpalState::Unlocked},
       false,
       false,
       false,
       false,
       false,
       false,
       true},
      {"no Opal", {.Opal = OpalState::None}, false, false, false, false, false, false, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Fw().PowerCycle();
    AddNvme(Each.Setup);
    const auto Found = ScanNvme();
    ASSERT_EQ(Found.size(), 1U);
    const ERASE_DRIVE_RECORD& Record = Found[0];
    EXPECT_EQ(Record.Kind, EraseDeviceNvme);
    EXPECT_EQ(Record.NamespaceId, 1U);
    EXPECT_TRUE(Record.FormatSupported);
    EXPECT_EQ(Record.SanitizeSupported, Each.Sanitize);
    EXPECT_EQ(Record.CapBlockErase, Each.BlockErase);
    EXPECT_EQ(Record.CapCrypto, Each.Crypto);
    EXPECT_FALSE(Record.CapOverwrite);
    EXPECT_EQ(Record.CapEnhancedOrCryptoFormat, Each.CryptoFormat);
    EXPECT_EQ(Record.BehindRaidController, Each.Raid);
    EXPECT_EQ(Record.Locked, Each.Locked);
    const bool Owned =
        Each.Setup.Opal == OpalState::Unlocked || Each.Setup.Opal == OpalState::Locked;
    EXPECT_EQ(HasBit(Record.LockingFeature[OpalLink::OpalLockingFlagsByte],
                     OpalLink::OpalLockingEnabledBit),
              Owned);
    EXPECT_EQ(Record.StorageSecurity != nullptr, Each.Opal);
    EXPECT_EQ(Record.BlockIo, &mDisk);
    EXPECT_EQ(Record.MediaId, Each.Opal ? 0x51U : 0U);
    EXPECT_EQ(Record.OpalBaseComId, Each.Opal ? 0x07FE : 0);
  }
  EXPECT_EQ(Models.back(), "QZ NVMe 1TB                             ") << "all forty characters";
}

TEST_F(InventoryTest, NvmeWithoutFormatOrBlockIoIsNotListed) {
  AddNvme({.Oacs = 0x0001});
  EXPECT_TRUE(ScanNvme().empty());
  Fw().PowerCycle();
  AddNvme({.BlockIo = false});
  EXPECT_TRUE(ScanNvme().empty());
}

// --- UFS

/// A UFS controller's descriptors: the device descriptor points at three string descriptors.
class UfsConfig : public EFI_UFS_DEVICE_CONFIG_PROTOCOL {
 public:
  UfsConfig() : EFI_UFS_DEVICE_CONFIG_PROTOCOL() {
    RwUfsDescriptor = [](EFI_UFS_DEVICE_CONFIG_PROTOCOL* This, BOOLEAN Read, UINT8 Id, UINT8 Index,
                         UINT8, UINT8* Data, UINT32* Size) {
      return static_cast<UfsConfig*>(This)->Serve(Read, Id, Index, Data, *Size);
    };
  }

  EFI_STATUS Serve(BOOLEAN Read, UINT8 Id, UINT8 Index, UINT8* Data, UINT32& Size) {
    if (!Read) {
      return EFI_UNSUPPORTED;
    }
    std::vector<UINT8> Descriptor(Id == 0 ? 0x40 : 2);
    if (Id == 0) {
      Descriptor[0x14] = 1;
      Descriptor[0x15] = 2;
      Descriptor[0x16] = 3;
    } else {
      const auto Found = Strings.find(Index);
      if (Found == Strings.end()) {
        return EFI_DEVICE_ERROR;
      }
      for (const char16_t Character : Found->second) {
        Descriptor.push_back(static_cast<UINT8>(Character >> 8));
        Descriptor.push_back(static_cast<UINT8>(Character));
      }
      Descriptor[0] = static_cast<UINT8>(Descriptor.size());
      Descriptor[1] = 0x05;
    }
    Size = std::min<UINT32>(Size, static_cast<UINT32>(Descriptor.size()));
    std::memcpy(Data, Descriptor.data(), Size);
    return EFI_SUCCESS;
  }

  std::map<UINT8, std::u16string> Strings{
      {1, u"QZMEM"}, {2, u"UFS 3.1 Storage   "}, {3, u"UFS-SERIAL-77  "}};
};

class UfsTest : public InventoryTest {
 protected:
  Path ControllerPath = PciPath(0x1A, 0);

  void AddController() {
    mHandles.Add({{&EFI_DEVICE_PATH_PROTOCOL::Guid, mHandles.Keep(Ended(ControllerPath))},
                  {&EFI_UFS_DEVICE_CONFIG_PROTOCOL::Guid, &Config}});
  }

  EFI_HANDLE AddUnit(UINT8 Lun, const EFI_GUID& Interface = EFI_DISK_INFO_UFS_INTERFACE_GUID) {
    Path Unit = ControllerPath;
    Append(Unit, UFS_DEVICE_PATH{.Pun = 0, .Lun = Lun});
    auto& Info = mInfo.emplace_back();
    Info.Interface = Interface;
    return mHandles.Add({{&EFI_DEVICE_PATH_PROTOCOL::Guid, mHandles.Keep(Ended(Unit))},
                         {&EFI_DISK_INFO_PROTOCOL::Guid, &Info},
                         {&EFI_BLOCK_IO_PROTOCOL::Guid, &mDisk}});
  }

  UfsConfig Config;
  std::deque<EFI_DISK_INFO_PROTOCOL> mInfo;
};

TEST_F(UfsTest, EveryUnitButTheRpmbIsListedWithItsDescriptorNames) {
  AddController();
  const EFI_HANDLE First = AddUnit(0);
  AddUnit(0xC4);
  const EFI_HANDLE Third = AddUnit(1);
  AddUnit(2, EFI_DISK_INFO_NVME_INTERFACE_GUID);
  std::vector<std::pair<EFI_HANDLE, std::string>> Found;
  InMachine([&] {
    EraseDriveList List;
    ScanUfsDevices(List, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
    List.ForEach([&](ERASE_DRIVE_RECORD& Record) {
      EXPECT_EQ(Record.Kind, EraseDeviceUfs);
      EXPECT_EQ(Record.BlockIo, &mDisk);
      EXPECT_EQ(std::string_view(Record.Serial), "UFS-SERIAL-77");
      Found.emplace_back(Record.Device, Fake::Utf8(Record.Model));
    });
  });
  EXPECT_EQ(Found, (std::vector<std::pair<EFI_HANDLE, std::string>>{
                       {First, "QZMEM-UFS 3.1 Storage"}, {Third, "QZMEM-UFS 3.1 Storage"}}));
}

TEST_F(UfsTest, DescriptorStringsLoseTrailingBlanksAndAreCutToFit) {
  AddController();
  const EFI_HANDLE Unit = AddUnit(0);
  Config.Strings[1] = u"";
  InMachine([&] {
    std::array<CHAR16, 32> Wide{};
    ASSERT_EQ(ReadUfsDescriptorString(Unit, UfsSerialNumber, Wide), EFI_SUCCESS);
    EXPECT_EQ(Fake::Utf8(Wide.data()), "UFS-SERIAL-77");
    ASSERT_EQ(ReadUfsDescriptorString(Unit, 7, Wide), EFI_SUCCESS) << "reads the manufacturer";
    EXPECT_EQ(Fake::Utf8(Wide.data()), "");
    std::array<CHAR8, 6> Short{};
    ASSERT_EQ(ReadUfsDescriptorAsciiString(Unit, UfsProductName, Short), EFI_SUCCESS);
    EXPECT_EQ(std::string_view(Short.data()), "UFS 3");
    EXPECT_EQ(ReadUfsDescriptorString(nullptr, 0, Wide), EFI_INVALID_PARAMETER);
    Config.Strings.erase(3);
    EXPECT_EQ(ReadUfsDescriptorAsciiString(Unit, UfsSerialNumber, Short), EFI_DEVICE_ERROR);
  });
}

// --- Pop-ups of string ids

namespace Str = TestStringsStr;

class PopupTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  template <class Work>
  void WithStrings(Work&& Run) {
    InMachine([&] {
      ASSERT_TRUE(AddModuleStrings(Str::Packages()));
      Run();
    });
  }
};

TEST_F(PopupTest, AChoiceGivesTheValueOfTheChosenButton) {
  for (const auto& [Caption, Value] : {std::pair("OK", 0U), std::pair("Close", 1U)}) {
    Person().Choose("The drive is unlocked.", Caption);
    WithStrings([&] {
      const EFI_STRING_ID Lines[] = {Str::Unlocked, Str::Remove, Str::Empty, Str::PortOne};
      const EFI_STRING_ID Buttons[] = {Str::Ok, Str::Close};
      const auto Chosen = ShowChoicePopupByStringIds(Str::Empty, Lines, Buttons, 1);
      ASSERT_TRUE(Chosen);
      EXPECT_EQ(*Chosen, Value);
    });
    const auto& Shown = Person().Screens().back();
    EXPECT_EQ(Shown.Lines.size(), 4U);
    EXPECT_EQ(Shown.Choices, (std::vector<std::string>{"OK", "Close"}));
    EXPECT_EQ(Shown.Default, 1U);
  }
}

TEST_F(PopupTest, AMissingLineEndsTheTextAndAMissingButtonShowsNothing) {
  constexpr EFI_STRING_ID Missing = 99;
  Person().Choose("The drive is unlocked.", "OK");
  WithStrings([] {
    const EFI_STRING_ID Lines[] = {Str::Unlocked, Str::Remove, Missing, Str::PortOne};
    EXPECT_EQ(ShowPopupByStringIds(Str::Empty, {}, Str::Ok, Lines), EFI_SUCCESS);
  });
  EXPECT_EQ(Person().Screens().back().Lines,
            (std::vector<std::string>{"The drive is unlocked.", "Remove the password in setup."}));

  const UINTN Before = Person().Screens().size();
  WithStrings([] {
    const EFI_STRING_ID Lines[] = {Str::Unlocked};
    const EFI_STRING_ID Buttons[] = {Str::Ok, Missing};
    EXPECT_EQ(ShowChoicePopupByStringIds(Str::Empty, Lines, Buttons, 0).Status(), EFI_NOT_FOUND);
    EXPECT_EQ(ShowChoicePopupByStringIds(Str::Empty, Lines, {}, 0).Status(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ShowPopupByStringIds(Str::Empty, {}, Str::Ok, {}), EFI_INVALID_PARAMETER);
  });
  EXPECT_EQ(Person().Screens().size(), Before);
}

}  // namespace
