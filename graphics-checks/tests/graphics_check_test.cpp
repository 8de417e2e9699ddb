// GraphicsCheckDxe on the fake firmware over modelled PCI functions: the inventory, the start-up
// errors, the resource recount with its one reset, the platform's slot 41, and the dock watches
// moving the logo between the panel and an external display.
#include <format>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "emulation/display_outputs.h"
#include "emulation/pci_topology.h"
#include "framework/event.h"
#include "framework/hardware.h"
#include "framework/pcd.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/variable.h"
#include "graphics-checks/pci_config.h"
#include "include/error_messages.h"
#include "include/graphics_checks.h"
#include "include/graphics_platform.h"
#include "include/modules.h"
#include "include/platform_services.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "include/variables.h"
#include "setup-hub/tests/browser_fake.h"
#include "tests/fake/test.h"

namespace {

// Runs the driver on a fake machine whose PCI functions are models and checks what it leaves
// behind: the video device table, status codes, variables, log lines, screens and frame buffers. A
// test lists its hardware with Add, and Boot builds the models, starts the drivers and signals the
// event that triggers video initialisation. Tests of the panel and the dock go on to EndOfDxe.
// Calls to boot or runtime services have to happen inside Fw().Run. The models live in the
// machine's memory, so they are dropped and rebuilt around a power cycle or reset.
constexpr EFI_GUID RootBridgesConnected = "24A2D66F-EEDD-4086-9042-F26E4797EE69"_guid;
constexpr UINT64 WindowSize = 256ULL << 20;
constexpr UINT16 AmdHostVendor = 0x1022;

// The vendor is what the tests vary: Intel makes the table say IntelHost, and the AMD host vendor
// makes it say OtherHost.
PCI_FUNCTION_SETTINGS HostBridge(UINT16 Vendor) { return {.VendorId = Vendor, .BaseClass = 6}; }

// Secondary and Subordinate are the range of buses reached through the bridge. A Bus other than 0
// puts the bridge behind another one, whose range then has to include it.
PCI_FUNCTION_SETTINGS RootPort(UINT8 Device, UINT8 Secondary, UINT8 Subordinate, UINT8 Bus = 0) {
  return {.Bus = Bus,
          .Device = Device,
          .VendorId = 0x8086,
          .DeviceId = 0x7C00,
          .BaseClass = 6,
          .SubClass = 4,
          .SecondaryBus = Secondary,
          .SubordinateBus = Subordinate};
}

PCI_FUNCTION_SETTINGS Display(UINT8 Bus, UINT8 Device, UINT16 Vendor, UINT64 Bar0 = 0,
                              UINT64 Bar2 = 0) {
  PCI_FUNCTION_SETTINGS Settings{
      .Bus = Bus, .Device = Device, .VendorId = Vendor, .DeviceId = 0x1000, .BaseClass = 3};
  // The second size goes to BAR 2, not BAR 1, so that a test can make BAR 0 a 64-bit one, which
  // occupies both of the first two registers.
  Settings.BarSizes[0] = Bar0;
  Settings.BarSizes[2] = Bar2;
  return Settings;
}

/// An option ROM of images with these code types, one 512-byte unit each.
std::vector<UINT8> Rom(std::initializer_list<UINT8> CodeTypes) {
  std::vector<UINT8> Bytes;
  UINTN Left = CodeTypes.size();
  for (const UINT8 CodeType : CodeTypes) {
    const UINTN Start = Bytes.size();
    Bytes.resize(Start + 512);
    UINT8* Image = Bytes.data() + Start;
    // The ROM signature, then the pointer at 0x18 to the PCI data structure at 0x1C, which begins
    // with PCIR.
    Image[0] = 0x55, Image[1] = 0xAA, Image[0x18] = 0x1C;
    Image[0x1C] = 'P', Image[0x1D] = 'C', Image[0x1E] = 'I', Image[0x1F] = 'R';
    // Offsets 0x10, 0x14 and 0x15 of the data structure: the length in 512-byte units, the code
    // type (0 legacy, 3 EFI) and the last-image mark. Left counts down, so only the final image
    // carries 0x80.
    Image[0x2C] = 1, Image[0x30] = CodeType, Image[0x31] = --Left == 0 ? 0x80 : 0;
  }
  return Bytes;
}

std::vector<UINT8> Setup(UINT32 DisplayResourceSize) {
  GFX_INIT_SETUP Record{};
  Record.DisplayResourceSize = DisplayResourceSize;
  return Fake::BytesOf(Record);
}

class GraphicsMachine : public Fake::FirmwareTest {
 protected:
  explicit GraphicsMachine(std::string Description = {}) : FirmwareTest(std::move(Description)) {
    Wire();
  }

  /// The machine's PCI configuration window leads to the models.
  void Wire() {
    // The driver's callbacks lower the level for their work and always come back to it.
    Fw().Timing().RequireNotifiesKeepTpl();
    Fw().Hardware().Map({PCI_CONFIG_BASE, WindowSize,
                         [this](UINT64 Offset, UINTN Width) {
                           // The lambda looks at mPci on each access, so the one mapping follows
                           // whatever topology is current. With none, a read gives all ones, as
                           // from an absent PCI function.
                           return mPci != nullptr ? mPci->Read(Offset, Width) : 0xFFFFFFFF;
                         },
                         [this](UINT64 Offset, UINTN Width, UINT32 Value) {
                           if (mPci != nullptr) {
                             mPci->Write(Offset, Width, Value);
                           }
                         }});
  }

  // The models have to go while the machine that holds their memory still exists, hence before the
  // base class tears it down.
  void TearDown() override {
    Release();
    FirmwareTest::TearDown();
  }

  void Release() {
    // Treats a topology that is still held as live. A test whose boot ended in a reset therefore
    // has to pass through PowerCycle, which drops the pointer without running the destructor.
    Fw().Run([&] { Retire(true); });
    // The message provider's interface stays for the rest of the boot, by design.
    if (const void* Provider = Fw().Handles().Find(QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL::Guid)) {
      Fw().Pool().Retain(Provider);
    }
  }

  using Patch = std::function<void(ModelledFunction&)>;

  /// A function of the machine. The models live in the machine's memory, so each boot makes them
  /// afresh, as power brings the same devices up again.
  void Add(const PCI_FUNCTION_SETTINGS& Settings, std::vector<UINT8> RomBytes = {},
           Patch Change = {}) {
    // Only the recipe is kept here. The model is made in MakeTopology, so a second Boot gets the
    // same hardware without another call to Add.
    mFunctions.push_back({Settings, std::move(RomBytes), std::move(Change)});
  }

  // Points into the current topology. Fetch it again after a Boot or PowerCycle, since both
  // replace the models.
  ModelledFunction* Function(UINTN Bus, UINTN Device, UINTN Function = 0) {
    return mPci->At(Bus, Device, Function);
  }

  /// A reset has freed the models' memory already; only a live topology is destroyed.
  void Retire(bool Live) {
    if (mPci != nullptr && Live) {
      mPci->~PciTopology();
    }
    mPci = nullptr;
  }

  void MakeTopology() {
    Retire(mLive);
    // Each topology gets its own storage, and earlier storage is kept until the fixture is
    // destroyed.
    mStores.push_back(std::make_unique<TopologyStore>());
    // Placement new separates the storage from the object's lifetime. After a reset the destructor
    // has to be skipped, because what it would free is already gone, and an ordinary owning member
    // would run it regardless.
    mPci = new (mStores.back()->Bytes) PciTopology();
    for (const auto& [Settings, RomBytes, Change] : mFunctions) {
      ModelledFunction* Made = *mPci->Add(Settings);
      if (!RomBytes.empty()) {
        ASSERT_FALSE(EFI_ERROR(Made->SetRom(RomBytes)));
      }
      // Applied on each rebuild, after the ROM is set and before the enumeration.
      if (Change) {
        Change(*Made);
      }
    }
    ASSERT_FALSE(EFI_ERROR(mPci->Enumerate()));
    mLive = true;
  }

  void SetVariable(const VariableName& Name, const std::vector<UINT8>& Data) {
    // Stored as non-volatile, so a value set before Boot is there for the driver and outlasts
    // PowerCycle.
    Fw().Run([&] {
      ASSERT_FALSE(EFI_ERROR(
          gRT->SetVariable(Name.Name, &Name.Vendor, VARIABLE_NV_BS_RT, Data.size(), Data.data())));
    });
  }

  // An absent variable reads as an empty vector. So does one of more than 64 bytes, because the
  // call then fails for lack of room.
  std::vector<UINT8> Variable(const VariableName& Name) {
    std::vector<UINT8> Data(64);
    Fw().Run([&] {
      UINTN Size = Data.size();
      if (EFI_ERROR(gRT->GetVariable(Name.Name, &Name.Vendor, nullptr, &Size, Data.data()))) {
        Size = 0;
      }
      Data.resize(Size);
    });
    return Data;
  }

  /// Boots the platform and the driver, and runs the platform's video initialisation.
  Fake::Ending Boot() {
    // The models have to exist before the drivers start, since configuration reads would otherwise
    // find no devices. Starting the drivers must return normally. Only the signal that follows may
    // end in a reset, and its ending is what the caller gets. mLive then records whether the
    // models' memory survived.
    Fw().Run([&] { MakeTopology(); });
    EXPECT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "GraphicsCheckDxe"}),
              Fake::Ending::Returned);
    Fw().SignalGroup(RootBridgesConnected);
    mLive = Fw().LastEnding() == Fake::Ending::Returned;
    return Fw().LastEnding();
  }

  void PowerCycle() {
    // Runs the destructor only if the last run left the models intact; after a reset it just
    // forgets them. This has to precede the machine's own power cycle, which takes the memory
    // away.
    Fw().Run([&] { Retire(mLive); });
    mLive = false;
    Fw().PowerCycle();
  }

  void EndOfDxe() { Fw().SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID); }

  // This is the driver's own table, not a copy: the dock tests write a slot index through it and
  // the driver then sees it.
  VIDEO_DEVICE_TABLE& Table() {
    auto* Found = static_cast<VIDEO_DEVICE_TABLE*>(Fw().Handles().Find(VIDEO_DEVICE_TABLE::Guid));
    EXPECT_NE(Found, nullptr);
    return *Found;
  }

  /// The driver's own status code values of a type.
  std::vector<UINT32> Codes(UINT32 Type) const {
    std::vector<UINT32> Values;
    for (const auto& Code : const_cast<GraphicsMachine*>(this)->Fw().StatusCodes()) {
      // Counts only codes that carry this driver's caller id, so an equal value from another
      // module does not disturb the expected numbers.
      if (Code.Caller == QZ_GRAPHICS_CHECK_PACKAGE_GUID && Code.Type == Type) {
        Values.push_back(Code.Value);
      }
    }
    return Values;
  }

  // Status codes pile up over the whole life of the machine, PowerCycle included. Expected counts
  // after a second boot or a second docking are therefore running totals.
  UINTN Count(UINT32 Type, UINT32 Value) const { return std::ranges::count(Codes(Type), Value); }

  struct TopologyStore {
    // Placement new needs storage with the alignment of the type, which a plain byte array would
    // not promise.
    alignas(PciTopology) std::byte Bytes[sizeof(PciTopology)];
  };
  struct FunctionModel {
    PCI_FUNCTION_SETTINGS Settings;
    std::vector<UINT8> Rom;
    Patch Change;
  };

  std::vector<FunctionModel> mFunctions;
  std::vector<std::unique_ptr<TopologyStore>> mStores;
  PciTopology* mPci = nullptr;
  bool mLive = false;
  // Held in the fixture so that the notification stays registered through Boot. The tests that use
  // it close it themselves inside Run.
  Event mListener;
};

constexpr UINT32 Progress = 1;
// The low part marks an error code and the high part its severity, as in the PI status codes.
// Progress above is the type of a plain progress code.
constexpr UINT32 Unrecovered = 0x90000002;
constexpr UINT32 Minor = 0x40000002;

// --- The inventory
// --------------------------------------------------------------------------------

class InventoryTest : public GraphicsMachine {};

TEST_F(InventoryTest, ListsTheDisplayOnBus0AndTheOneBehindARootPort) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL), Rom({0}));
  Add(RootPort(0x1C, 1, 1));
  // A PCI Express capability at 0x60 that supports and enables LTR.
  Add(Display(1, 0, PCI_VENDOR_NVIDIA), Rom({0, 3}), [](ModelledFunction& Discrete) {
    auto Config = Discrete.Config();
    // Status bit 4 announces a capability list, 0x34 points to 0x60, and id 0x10 there is PCI
    // Express. Device Capabilities 2 lies at +0x24 and Device Control 2 at +0x28. LTR support is
    // bit 11 of the first, 0x08 in its second byte, and LTR enable is bit 10 of the second, 0x04.
    Config[0x06] = 0x10, Config[0x34] = 0x60, Config[0x60] = 0x10;
    Config[0x60 + 0x25] = 0x08, Config[0x60 + 0x29] = 0x04;
  });
  Boot();

  const VIDEO_DEVICE_TABLE& Found = Table();
  EXPECT_EQ(Found.IntelHost, 1);
  ASSERT_EQ(Found.Count, 2);
  const VIDEO_DEVICE_RECORD& Integrated = Found.Records[0];
  EXPECT_EQ(Integrated.SlotIndex, SLOT_ON_BUS_0);
  EXPECT_EQ(Integrated.Primary, 1);
  // 0xFF and a zero address together say that no root port leads to the controller.
  EXPECT_EQ(Integrated.RootPortDevice, 0xFF);
  EXPECT_EQ(UINT64{Integrated.RootPortConfig}, 0U);
  // A scanned ROM without an EFI image says 0, so that 83F3 can be reported.
  EXPECT_EQ(Integrated.HasLegacyImage, 1);
  EXPECT_EQ(Integrated.HasEfiImage, 0);
  EXPECT_EQ(Integrated.LtrSupported, 0);

  const VIDEO_DEVICE_RECORD& Behind = Found.Records[1];
  EXPECT_EQ(Behind.SlotIndex, SLOT_BEHIND_BRIDGE);
  EXPECT_EQ(Behind.Bus, 1);
  EXPECT_EQ(Behind.RootPortDevice, 0x1C);
  EXPECT_EQ(Behind.RootPortFunction, 0);
  EXPECT_EQ(UINT64{Behind.RootPortConfig}, PciConfigAddress(0, 0x1C, 0));
  // With the default window base, bus 1 device 0 is at 0xE0000000 + (1 << 20) = 0xE0100000, and
  // the root port above is at 0xE00E0000.
  EXPECT_EQ(UINT64{Behind.DeviceConfig}, PciConfigAddress(1, 0, 0));
  // The register through which the subsystem ids are written depends on the vendor: 0x40 here,
  // while the boot script test with an AMD controller expects 0x4C.
  EXPECT_EQ(Behind.SubsystemIdRegister, 0x40);
  EXPECT_EQ(Behind.HasBothImages, 1);
  EXPECT_EQ(UINT64{Behind.EfiImageSize}, 512U);
  EXPECT_EQ(Behind.LtrSupported, 1);
  EXPECT_EQ(Behind.LtrEnabled, 1);
}

TEST_F(InventoryTest, AControllerFiveBridgesDeepLosesItsRom) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  // Four bridges chain buses 0 to 4: device 0x1C on bus 0, then device 0 on buses 1 to 3. Each has
  // 4 as its last bus, so the controller on bus 4 is reachable through all of them.
  for (UINT8 Bus = 0; Bus < 4; Bus++) {
    Add(RootPort(Bus == 0 ? 0x1C : 0, static_cast<UINT8>(Bus + 1), 4, Bus));
  }
  Add(Display(4, 0, PCI_VENDOR_AMD), Rom({3}));
  Boot();
  const ModelledFunction* Deep = Function(4, 0);
  const VIDEO_DEVICE_RECORD& Record = Table().Records[0];
  EXPECT_EQ(Record.SlotIndex, SLOT_TOO_DEEP);
  // The ROM has to disappear from both places: the table's record, and the image pointer and size
  // of the function itself.
  EXPECT_EQ(UINT64{Record.RomImage}, 0U);
  EXPECT_EQ(Deep->RomImage, nullptr);
  EXPECT_EQ(Deep->RomSize, 0U);
}

TEST_F(InventoryTest, OnAnAmdHostTheControllerBehindTheIntegratedBridgeIsSlot0) {
  Add(HostBridge(AmdHostVendor));
  Add({.Device = 8,
       .Function = 1,
       .VendorId = 0x1022,
       .BaseClass = 6,
       .SubClass = 4,
       .SecondaryBus = 1,
       .SubordinateBus = 1});
  // LTR supported and enabled, which slot 0 does not read.
  Add(Display(1, 0, PCI_VENDOR_AMD), Rom({3}), [](ModelledFunction& Integrated) {
    auto Config = Integrated.Config();
    Config[0x06] = 0x10, Config[0x34] = 0x60, Config[0x60] = 0x10;
    Config[0x60 + 0x25] = 0x08, Config[0x60 + 0x29] = 0x04;
  });
  Boot();
  const VIDEO_DEVICE_RECORD& Record = Table().Records[0];
  EXPECT_EQ(Table().OtherHost, 1);
  // The controller sits on bus 1, yet it has to get the slot of bus 0 because the bridge at device
  // 8 function 1 of an AMD host leads to it.
  EXPECT_EQ(Record.SlotIndex, SLOT_ON_BUS_0);
  EXPECT_EQ(Record.Primary, 1);
  EXPECT_EQ(Record.LtrSupported, 0);
  EXPECT_EQ(Record.LtrEnabled, 0);
  UINT64 Image = 0;
  UINT64 Size = 0;
  // The PCDs are read inside Run and compared outside. They should hand the platform the same
  // image address and size that the record has.
  Fw().Run([&] {
    Image = GetPcd(PcdIntegratedRomImage);
    Size = GetPcd(PcdIntegratedRomSize);
  });
  EXPECT_EQ(Image, UINT64{Record.RomImage});
  EXPECT_NE(Image, 0U);
  EXPECT_EQ(Size, 512U);
}

TEST_F(InventoryTest, ADiscreteControllerBesideTheIntelOneGetsTheBoardsIds) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL), {},
      [](ModelledFunction& Intel) { Intel.WriteConfig(PCI_SUBSYSTEM_OFFSET, 4, 0x12345678); });
  Add(RootPort(0x1C, 1, 1));
  Add(Display(1, 0, PCI_VENDOR_NVIDIA));
  // The platform numbers the discrete controller as soon as the table is published.
  Fw().Run([&] {
    // Registered before Boot so that it sees the table being installed. The callback captures
    // nothing, so it finds the table through the machine. It has to set the slot before the ids
    // are written, since this test's expected ids depend on that position.
    auto Made = Event::OnInstall(VIDEO_DEVICE_TABLE::Guid, TPL_NOTIFY,
                                 {[](EFI_EVENT, void*) {
                                    auto* Published = static_cast<VIDEO_DEVICE_TABLE*>(
                                        Fake::Machine().Handles().Find(VIDEO_DEVICE_TABLE::Guid));
                                    Published->Records[1].SlotIndex = 1;
                                  },
                                  nullptr});
    ASSERT_FALSE(EFI_ERROR(Made.Status()));
    mListener = std::move(*Made);
  });
  Boot();
  // The board's ids are distinct, so both positions take id A: the first display position's.
  EXPECT_EQ(Function(1, 0)->ReadConfig(0x40, 4), 0x8A0151A7U);
  // The Intel controller already had ids, so they have to stay in its register and be copied into
  // its record.
  EXPECT_EQ(Function(0, 2)->ReadConfig(PCI_SUBSYSTEM_OFFSET, 4), 0x12345678U);
  EXPECT_EQ(UINT32{Table().Records[0].SubsystemIds}, 0x12345678U);
  // Closing an event is a boot service call, so it needs Run, and it has to happen while the
  // machine is still up.
  Fw().Run([&] { mListener.Close(); });
}

// --- The panel
// ---------------------------------------------------------------------------------------

class PanelTest : public GraphicsMachine {
 protected:
  bool ConfigurationChanged() {
    bool Changed = false;
    Fw().Run([&] { Changed = GetPcd(PcdConfigurationChanged); });
    return Changed;
  }
};

// On the first start no record is stored, so the panel counts as a change and its id is written to
// the setup variable. After the power cycle the same panel matches the stored id and the platform
// is told nothing.
TEST_F(PanelTest, AFirstStartWithThePanelTellsThePlatformOfTheChangeAndTheNextDoesNot) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL));
  Boot();
  EndOfDxe();
  EXPECT_TRUE(ConfigurationChanged());
  const std::vector<UINT8> Recorded = Variable(GfxInitSetupVariable);
  ASSERT_EQ(Recorded.size(), sizeof(GFX_INIT_SETUP));
  GFX_INIT_SETUP Record{};
  // Copied out of the byte vector, so that the record is read as a properly aligned object.
  std::memcpy(&Record, Recorded.data(), sizeof(Record));
  EXPECT_NE(UINT32{Record.PanelId}, 0U);

  PowerCycle();
  Boot();
  EndOfDxe();
  EXPECT_FALSE(ConfigurationChanged());
}

// --- The boot script
// -----------------------------------------------------------------------------

class BootScriptTest : public GraphicsMachine {
 protected:
  /// The entries that the platform's boot script kept, in order.
  std::vector<std::string> Script() {
    std::vector<std::string> Entries;
    for (const std::string& Line : Fw().Log()) {
      // The platform logs each kept entry with this five-character prefix. What remains is the
      // text that Resume parses and the tests compare.
      if (Line.starts_with("[s3] ")) {
        Entries.push_back(Line.substr(5));
      }
    }
    return Entries;
  }

  /// Replays the script as a resume would: every write in order, and every poll, which must find
  /// its value.
  void Resume() {
    Fw().Run([&] {
      for (const std::string& Entry : Script()) {
        std::istringstream Fields(Entry);
        std::string Kind, Word;
        UINTN Bits = 0;
        UINT64 Address = 0, Mask = 0, Value = 0;
        // The width is decimal and the address hexadecimal. The hex mode stays in force for the
        // values and masks read afterwards.
        Fields >> Kind >> std::dec >> Bits >> std::hex >> Address;
        if (Kind == "write") {
          Fields >> Value;
          // The width matters: a 32-bit write for an 8-bit entry would also overwrite the three
          // registers that follow.
          Bits == 8    ? MmioWrite8(Address, static_cast<UINT8>(Value))
          : Bits == 16 ? MmioWrite16(Address, static_cast<UINT16>(Value))
                       : MmioWrite32(Address, static_cast<UINT32>(Value));
        } else {
          // Word swallows the labels "mask" and "value", and the trailing read limit is left
          // unread. The poll is read once and has to match at once, with the effect of the writes
          // that came before it.
          Fields >> Word >> Mask >> Word >> Value;
          const UINT64 Found = Bits == 16 ? MmioRead16(Address) : MmioRead32(Address);
          EXPECT_EQ(Found & Mask, Value) << Entry;
        }
      }
    });
  }
};

TEST_F(BootScriptTest, AResumeFindsTheDiscreteControllerBehindItsBridgesWithItsIds) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  // The root port covers buses 1 and 2, the bridge on bus 1 leads to bus 2, and the controller
  // sits there. A resume thus has two bridges to restore before the controller can be reached.
  Add(RootPort(0x1C, 1, 2));
  Add(RootPort(0, 2, 2, 1));
  Add(Display(2, 0, PCI_VENDOR_NVIDIA));
  Fw().Run([&] {
    auto Made = Event::OnInstall(VIDEO_DEVICE_TABLE::Guid, TPL_NOTIFY,
                                 {[](EFI_EVENT, void*) {
                                    auto* Published = static_cast<VIDEO_DEVICE_TABLE*>(
                                        Fake::Machine().Handles().Find(VIDEO_DEVICE_TABLE::Guid));
                                    Published->Records[0].SlotIndex = 1;
                                  },
                                  nullptr});
    ASSERT_FALSE(EFI_ERROR(Made.Status()));
    mListener = std::move(*Made);
  });
  Boot();
  // The board's ids are distinct, so the only discrete position takes id B.
  EXPECT_EQ(Function(2, 0)->ReadConfig(0x40, 4), 0x8A0251A7U);
  // Formats an address just as the log does, in upper-case hexadecimal without a prefix: At(1, 0,
  // 0x19) is E0100019 with the default base.
  const auto At = [](UINTN Bus, UINTN Device, UINTN Offset) {
    return std::format("{:X}", PciConfigAddress(Bus, Device, 0, Offset));
  };
  // The root port's bus range, the bridge below it and a wait for the bus behind that, then ids.
  EXPECT_EQ(Script(), (std::vector<std::string>{
                          "write 8 " + At(0, 0x1C, 0x19) + " 1",
                          "write 8 " + At(0, 0x1C, 0x1A) + " 2",
                          "write 8 " + At(1, 0, 0x19) + " 2",
                          "write 8 " + At(1, 0, 0x1A) + " 2",
                          "poll 16 " + At(2, 0, 0) + " mask FFFF value 10DE reads 10000",
                          "write 32 " + At(2, 0, 0x40) + " 8A0251A7",
                      }));

  // Sleep loses what the bridges and the controller were given; the resume brings it back.
  for (auto [Bus, Device] : {std::pair{0, 0x1C}, std::pair{1, 0}}) {
    // A two-byte write at 0x19 clears the secondary and the subordinate bus together.
    Function(Bus, Device)->WriteConfig(PCI_SECONDARY_BUS_OFFSET, 2, 0);
  }
  Function(2, 0)->WriteConfig(0x40, 4, 0);
  Resume();
  // Read as one word, the low byte is the secondary bus and the high byte the subordinate: 0x0201
  // is buses 1 to 2, and 0x0202 below is bus 2 alone.
  EXPECT_EQ(Function(0, 0x1C)->ReadConfig(PCI_SECONDARY_BUS_OFFSET, 2), 0x0201U);
  EXPECT_EQ(Function(1, 0)->ReadConfig(PCI_SECONDARY_BUS_OFFSET, 2), 0x0202U);
  EXPECT_EQ(Function(2, 0)->ReadConfig(0x40, 4), 0x8A0251A7U);
  Fw().Run([&] { mListener.Close(); });
}

TEST_F(BootScriptTest, AControllerOnBus0SavesNoBridgesFromItsOwnBars) {
  Add(HostBridge(AmdHostVendor));
  // Its BAR bytes where a bridge keeps its bus range would read as buses 1 to 3.
  Add(Display(0, 1, PCI_VENDOR_AMD), {}, [](ModelledFunction& Integrated) {
    Integrated.WriteConfig(PCI_SECONDARY_BUS_OFFSET, 2, 0x0301);
  });
  Boot();
  // The single write of the ids is all that may be saved. Bus-range writes here would mean that
  // the controller's own bytes at 0x19 had been taken for a bridge's.
  EXPECT_EQ(Script(), (std::vector<std::string>{
                          std::format("write 32 {:X} 8A0151A7", PciConfigAddress(0, 1, 0, 0x4C))}));
}

// --- The video memory questions
// ------------------------------------------------------------------

class VideoMemoryTest : public GraphicsMachine {
 protected:
  /// Runs the handlers registered for a question, as the setup hub does when the browser reports
  /// a change, with this choice in the browser's copy of the record.
  void Choose(UINT16 Question, UINT8 VideoMemorySize) {
    Fw().Run([&] {
      GFX_INIT_SETUP Copy{};
      Copy.VideoMemorySize = VideoMemorySize;
      // The choice is placed only in the browser's copy, not in the variable, so a handler that
      // read the stored record would miss it.
      BrowserFake::Copies()[u"GfxInitSetup"] = Fake::BytesOf(Copy);
      auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
      ASSERT_TRUE(Registry);
      SETUP_QUESTION_HANDLER Handler = nullptr;
      // The lookup fails if the driver has not registered the question, so this also checks the
      // registration for each id.
      ASSERT_EQ((*Registry)->Lookup(Question, &Handler), EFI_SUCCESS) << std::hex << Question;
      SETUP_QUESTION_CALLBACK_ARGS Args{};
      Args.QuestionId = Question;
      EXPECT_EQ(Handler(&Args), EFI_SUCCESS);
    });
  }

  UINTN Warnings() {
    // Counts over all screens shown so far, so callers compare with a running total.
    return std::ranges::count_if(Person().Screens(), [](const Fake::ScreenRecord& Screen) {
      return Screen.Title == "Video Memory Size Warning";
    });
  }
};

TEST_F(VideoMemoryTest, TheSmallestSizeWarnsOnceOnEveryQuestionAndNoOtherSizeDoes) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL));
  Boot();
  Fw().Run([&] {
    // The browser has to be open and the ready signal given before the handlers are looked up,
    // because the driver registers them on that signal.
    BrowserFake::Open({});
    PulseSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>();
  });
  const std::vector<UINT8> Stored = Variable(GfxInitSetupVariable);
  UINTN Shown = 0;
  for (const UINT16 Question : {0x9307, 0x9308, 0x9309, 0x930A, 0x930B}) {
    // Size 1 must leave the total as it was, and size 0 must raise it by exactly one. Going
    // through both for each question shows that one question's warning does not silence the next.
    Choose(Question, 1);
    EXPECT_EQ(Warnings(), Shown) << std::hex << Question;
    // The answer is lined up before the handler runs, because the handler shows the message and
    // waits for the key within the same call.
    Person().Choose("Video Memory Size > 32MB is required for a 4K display.", "OK");
    Choose(Question, 0);
    EXPECT_EQ(Warnings(), ++Shown) << std::hex << Question;
  }
  const Fake::ScreenRecord& Warning = Person().Screens().back();
  EXPECT_EQ(Warning.Lines, (std::vector<std::string>{
                               "Video Memory Size > 32MB is required for a 4K display.", ""}));
  EXPECT_EQ(Warning.Choices, std::vector<std::string>{"OK"});
  // The warning never changes the choice.
  EXPECT_EQ(Variable(GfxInitSetupVariable), Stored);
}

// --- The start-up errors
// --------------------------------------------------------------------------

struct ErrorCase {
  const char* Name;
  // Settings of the fake machine, one name=value per line. Empty means the defaults.
  std::string Description;
  bool Display;
  std::vector<UINT8> Rom;
  UINT32 Progress;  ///< 0: none of 83F1 to 83F3.
  // 0 means that no error is expected. Severity then only chooses which list is searched.
  UINT32 Code;
  UINT32 Severity;
};

class StartUpErrorTest : public GraphicsMachine, public testing::WithParamInterface<ErrorCase> {
 protected:
  // The description goes through the constructor, so the machine is configured before anything is
  // added or booted.
  StartUpErrorTest() : GraphicsMachine(GetParam().Description) {}
};

TEST_P(StartUpErrorTest, ReportsWhatTheControllersLack) {
  const ErrorCase& Case = GetParam();
  Add(HostBridge(PCI_VENDOR_INTEL));
  if (Case.Display) {
    Add(Display(0, 2, PCI_VENDOR_INTEL), Case.Rom);
  }
  Boot();
  for (const UINT32 Value : {0xF0F083F1U, 0xF0F083F2U, 0xF0F083F3U}) {
    // Checks the codes that must be absent along with the one that must appear, so a driver that
    // reports two problems for one controller fails.
    EXPECT_EQ(Count(Progress, Value), Value == Case.Progress ? 1U : 0U) << std::hex << Value;
  }
  const std::vector<UINT32> Errors = Codes(Case.Severity);
  EXPECT_EQ(std::ranges::count(Errors, Case.Code), Case.Code != 0 ? 1 : 0);
  // Both severities are added up, so an extra error of either kind is noticed even when the
  // expected one is present.
  EXPECT_EQ(Codes(Unrecovered).size() + Codes(Minor).size(), Case.Code != 0 ? 1U : 0U);
}

// The first and the last case both have no controller. The PCD set in the last one is all that
// makes the expected report disappear. The two legacy cases differ only in whether the ROM holds
// an image of type 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpErrorTest,
    testing::Values(ErrorCase{"NoController", "", false, {}, 0xF0F083F1, 0xF0B4B401, Unrecovered},
                    ErrorCase{"LegacyBootWithoutLegacyImage", "display.legacy_boot=1\n", true,
                              Rom({3}), 0xF0F083F2, 0xF0B4B402, Unrecovered},
                    ErrorCase{"LegacyBootWithLegacyImage", "display.legacy_boot=1\n", true,
                              Rom({0, 3}), 0, 0, Unrecovered},
                    ErrorCase{"TimeoutModeReportsNone",
                              "pcd.0.token=805306376\npcd.0.space=0BD54941F8F79347"
                              "9639A2E3381D623B\npcd.0.value=1\n",
                              false,
                              {},
                              0,
                              0,
                              Unrecovered}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- The resource recount
// -------------------------------------------------------------------------

struct RecountCase {
  const char* Name;
  // The setup variable as it is before the first boot, byte for byte, so that a record of the
  // wrong length can be given too.
  std::vector<UINT8> Stored;
  bool SmcInProgress;
  std::optional<UINT32> Total;  ///< What is stored afterwards; nothing for the stored bytes.
  Fake::Ending Ending;
};

class RecountTest : public GraphicsMachine, public testing::WithParamInterface<RecountCase> {};

TEST_P(RecountTest, StoresTheTotalBehindBridgesAndResetsOnce) {
  const RecountCase& Case = GetParam();
  Add(HostBridge(PCI_VENDOR_INTEL));
  // These 16 MiB would make the total 0x13004000 if bus 0 were included.
  Add(Display(0, 2, PCI_VENDOR_INTEL, 16 << 20));  // On bus 0: not counted.
  Add(RootPort(0x1C, 1, 1));
  // 256 MiB in a 64-bit BAR, of which only the low dword counts, and 32 MiB.
  PCI_FUNCTION_SETTINGS Discrete = Display(1, 0, PCI_VENDOR_NVIDIA, 256 << 20, 32 << 20);
  // BAR 0 now takes two registers, with BAR 2 the next one in use. The expected total is
  // 0x10000000 + 0x02000000 + 0x4000 of the audio function = 0x12004000.
  Discrete.Bar64[0] = true;
  Add(Discrete);
  // Its audio function shares its resources.
  Add({.Bus = 1,
       .Function = 1,
       .VendorId = PCI_VENDOR_NVIDIA,
       .BaseClass = 4,
       .BarSizes = {0x4000}});
  SetVariable(GfxInitSetupVariable, Case.Stored);
  if (Case.SmcInProgress) {
    // With this variable set, the total is still stored but the boot has to go on without the
    // reset.
    SetVariable({u"SmcInProgress", QZ_SETUP_VARIABLE_GUID}, {1});
  }
  EXPECT_EQ(Boot(), Case.Ending);
  const std::vector<UINT8> After = Variable(GfxInitSetupVariable);
  if (Case.Total) {
    ASSERT_EQ(After.size(), sizeof(GFX_INIT_SETUP));
    // The total is the first field of the record, so the first four bytes are enough to check it.
    EXPECT_EQ(*reinterpret_cast<const UINT32*>(After.data()), *Case.Total);
  } else {
    // The bytes must be exactly those stored before: a record of the wrong length is neither
    // completed nor replaced.
    EXPECT_EQ(After, Case.Stored);
  }
  EXPECT_EQ(Count(Progress, 0xF0F08304), 1U);

  // The next boot trusts what is stored, or counts again without acting.
  PowerCycle();
  const bool Trusted = Case.Total.has_value();
  EXPECT_EQ(Boot(), Fake::Ending::Returned);
  // The count includes the first boot. A stored total keeps it at 1, while the short record makes
  // the driver count again and gives 2. Neither may reset a second time, as the ending above
  // shows.
  EXPECT_EQ(Count(Progress, 0xF0F08304), Trusted ? 1U : 2U);
}

// The first two cases differ only in the SMC variable: the same total is stored, but one resets
// and the other returns.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecountTest,
    testing::Values(RecountCase{"Requested", Setup(DISPLAY_RESOURCES_UNKNOWN), false, 0x12004000,
                                Fake::Ending::WarmReset},
                    RecountCase{"DuringSmc", Setup(DISPLAY_RESOURCES_UNKNOWN), true, 0x12004000,
                                Fake::Ending::Returned},
                    // A record cut short is not one: nothing is stored and nothing resets.
                    RecountCase{"ShortRecord",
                                {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
                                false,
                                std::nullopt,
                                Fake::Ending::Returned}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- The platform's slot 41
// -----------------------------------------------------------------------

TEST_F(InventoryTest, ASecondCoreInstallationIsNotWrappedAgain) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL));
  Fw().Run([&] { MakeTopology(); });
  // Boots without the signal that Boot sends, because this test makes the call to InitializeVideo
  // itself, after the second installation.
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "GraphicsCheckDxe"}), Fake::Ending::Returned);
  Fw().Run([&] {
    auto* Core = static_cast<QZ_PLATFORM_CORE_PROTOCOL*>(
        Fw().Handles().Find(QZ_PLATFORM_CORE_PROTOCOL::Guid));
    ASSERT_NE(Core, nullptr);
    const auto Wrapped = Core->InitializeVideo;
    ASSERT_FALSE(EFI_ERROR(Install(*Core).Status()));
    // The slot must still hold the first wrapper. Had the driver wrapped it again, it would have
    // saved its own wrapper as the platform's function and would call itself.
    EXPECT_EQ(Core->InitializeVideo, Wrapped);
    EXPECT_FALSE(EFI_ERROR(Core->InitializeVideo()));
  });
  // One call has to reach the platform's function once and run the inventory once.
  EXPECT_EQ(std::ranges::count(Fw().Log(), std::string("[video] initialised")), 1);
  EXPECT_EQ(Count(Progress, 0xF0F08305), 1U);
}

// --- The controller's name in setup
// ---------------------------------------------------------------------

/// The names that the display's driver gives for itself and for the controller that it drives.
EFI_COMPONENT_NAME2_PROTOCOL DisplayDriverNames{
    {[](COMPONENT_NAME_INTERFACE*, const CHAR8*, const CHAR16** Name) {
       *Name = u"Modelled Display Driver";
       return EFI_SUCCESS;
     },
     [](COMPONENT_NAME_INTERFACE*, EFI_HANDLE, EFI_HANDLE Child, const CHAR8*,
        const CHAR16** Name) {
       *Name = u"Modelled Display";
       // A name is given only when no child is passed, so the driver gets one by asking about the
       // controller itself.
       return Child == nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
     },
     "en-US"}};

struct NameCase {
  const char* Name;
  UINT16 Vendor;
  const char* Shown;
};

class ControllerNameTest : public GraphicsMachine, public testing::WithParamInterface<NameCase> {};

TEST_P(ControllerNameTest, SetupShowsTheNameThatThePrimarysDriverGives) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, GetParam().Vendor));
  Boot();
  EndOfDxe();
  Fw().Run([&] {
    // The display's driver is the one agent that holds the controller.
    for (EFI_HANDLE Binding : Fw().Handles().HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
      // The names go on every driver binding handle. The driver still has to ask the agent that
      // holds the primary controller.
      Ignore(gBS->InstallProtocolInterface(&Binding, &EFI_COMPONENT_NAME2_PROTOCOL::Guid,
                                           EFI_NATIVE_INTERFACE, &DisplayDriverNames));
    }
    // The names have to be installed before this signal, which makes the driver look them up.
    ASSERT_FALSE(EFI_ERROR(InstallSignal<QZ_FEATURE_START_PROTOCOL>()));
  });
  EXPECT_EQ(std::ranges::count(Fw().Log(), std::string("[info] 24 ") + GetParam().Shown), 1);
  EXPECT_EQ(Count(Progress, 0xF0F09318), 1U);
}

// For NVIDIA the controller's name is shown behind a prefix; for Intel it is the driver's own
// name. The two differ in the fake, so a mix-up shows in the log.
INSTANTIATE_TEST_SUITE_P(
    Vendors, ControllerNameTest,
    testing::Values(NameCase{"Nvidia", PCI_VENDOR_NVIDIA, "nVidia Modelled Display"},
                    NameCase{"Intel", PCI_VENDOR_INTEL, "Modelled Display Driver"}),
    [](const auto& Info) { return Info.param.Name; });

// --- The dock watches
// -----------------------------------------------------------------------------

struct DockCase {
  const char* Name;
  std::string Description;
  UINT16 HostVendor;
  // 0 or 1: the root port that Start adds for a nonzero bus leads to bus 1 only.
  UINT8 Bus;
  UINT16 Vendor;
  // The _ADR of the output that has to be active while undocked.
  UINT32 Panel;
  bool PlatformSlot1;  ///< The platform numbers the controller as add-in position 1.
};

class DockTest : public GraphicsMachine, public testing::WithParamInterface<DockCase> {
 protected:
  DockTest() : GraphicsMachine("display.external_display=1\n" + GetParam().Description) {}

  void Start() {
    const DockCase& Case = GetParam();
    Add(HostBridge(Case.HostVendor));
    if (Case.Bus != 0) {
      Add(RootPort(0x1C, 1, 1));
    }
    Add(Display(Case.Bus, Case.Bus == 0 ? 2 : 0, Case.Vendor));
    Boot();
    // Set between Boot, which publishes the table, and EndOfDxe, so that what the driver does from
    // there on sees an add-in position.
    if (Case.PlatformSlot1) {
      Table().Records[0].SlotIndex = 1;
    }
    EndOfDxe();
  }

  void Plug(bool Docked) {
    Fw().Run([&] {
      auto* Dock =
          static_cast<EMULATED_DOCK_PROTOCOL*>(Fw().Handles().Find(EMULATED_DOCK_PROTOCOL::Guid));
      ASSERT_NE(Dock, nullptr);
      Dock->SetDocked(Docked);
      // The dock is watched by timers, so a change has no effect until time passes. The 60 ms let
      // the watch fire and do its work before the caller checks the result.
      Fw().Timing().Advance(Fake::TicksPerMillisecond * 60);
    });
  }

  /// The output that is active now: its _ADR and its graphics output.
  std::pair<UINT32, EFI_GRAPHICS_OUTPUT_PROTOCOL*> Active() {
    for (const EFI_HANDLE Handle : Fw().Handles().HandlesWith(EFI_EDID_ACTIVE_PROTOCOL::Guid)) {
      void* Gop = nullptr;
      void* Path = nullptr;
      EXPECT_FALSE(
          EFI_ERROR(Fw().Handles().Get(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &Gop)));
      EXPECT_FALSE(EFI_ERROR(Fw().Handles().Get(Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Path)));
      const auto* Node = static_cast<const UINT8*>(Path);
      UINT32 Id = 0;
      // Walks the device path to its end node, type 0x7F. Type 2 subtype 3 is the ACPI _ADR node,
      // whose first id is at byte 4. Bytes 2 and 3 hold the node's length, low byte first.
      while (Node[0] != 0x7F) {
        if (Node[0] == 2 && Node[1] == 3) {
          std::memcpy(&Id, Node + 4, 4);
        }
        Node += Node[2] | Node[3] << 8;
      }
      return {Id, static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Gop)};
    }
    // With no active output the id is 0 and the pointer null, which callers check before they
    // touch the frame.
    return {0, nullptr};
  }

  std::span<UINT8> Frame(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
    return {reinterpret_cast<UINT8*>(Gop->Mode->FrameBufferBase),
            static_cast<UINTN>(Gop->Mode->FrameBufferSize)};
  }

  /// Paints the logo screen on the active output.
  void PaintLogo() {
    const auto [Id, Gop] = Active();
    ASSERT_NE(Gop, nullptr);
    auto Pixels = Frame(Gop);
    for (UINTN Index = 0; Index < Pixels.size(); Index++) {
      // Since 7 is odd, the pattern repeats only after 256 bytes: 3, 10, 17 and so on. A blank
      // picture, or one shifted by a few pixels, therefore does not match.
      Pixels[Index] = static_cast<UINT8>(Index * 7 + 3);
    }
  }

  void ExpectLogoOn(UINT32 Output) {
    const auto [Id, Gop] = Active();
    EXPECT_EQ(Id, Output) << std::hex << Id;
    ASSERT_NE(Gop, nullptr);
    const auto Pixels = Frame(Gop);
    // Four bytes per pixel at 1024 x 768 make 3145728. The size is checked first, so a copy to a
    // smaller frame cannot pass.
    ASSERT_EQ(Pixels.size(), 1024U * 768 * 4);
    UINTN Wrong = 0;
    for (UINTN Index = 0; Index < Pixels.size(); Index++) {
      // Mismatches are counted and checked once, so a wrong picture gives one failure instead of
      // up to three million.
      Wrong += Pixels[Index] != static_cast<UINT8>(Index * 7 + 3) ? 1 : 0;
    }
    EXPECT_EQ(Wrong, 0U);
  }
};

TEST_P(DockTest, TheLogoFollowsTheDockAndComesBack) {
  const DockCase& Case = GetParam();
  Start();
  // Confirms the starting point before painting; otherwise the logo might already be on the
  // external output.
  EXPECT_EQ(Active().first, Case.Panel);
  PaintLogo();
  Plug(true);
  EXPECT_EQ(Count(Progress, 0xF0F0E001), 1U);
  ExpectLogoOn(EXTERNAL_OUTPUT);
  EXPECT_EQ(Count(Progress, 0xF0F0EF00), 1U);

  // Undocking has to carry the picture back with its own start code. The finish code is the same
  // in both directions, so its total rises to 2.
  Plug(false);
  EXPECT_EQ(Count(Progress, 0xF0F0E000), 1U);
  ExpectLogoOn(Case.Panel);
  EXPECT_EQ(Count(Progress, 0xF0F0EF00), 2U);
}

INSTANTIATE_TEST_SUITE_P(Variants, DockTest,
                         testing::Values(DockCase{"Intel", "", PCI_VENDOR_INTEL, 0,
                                                  PCI_VENDOR_INTEL, INTEL_PANEL_OUTPUT, false},
                                         DockCase{"Amd", "", AmdHostVendor, 0, PCI_VENDOR_AMD,
                                                  DISCRETE_PANEL_OUTPUT, false},
                                         DockCase{"Nvidia", "", PCI_VENDOR_INTEL, 1,
                                                  PCI_VENDOR_NVIDIA, DISCRETE_PANEL_OUTPUT, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The Intel watch that waits for the external display marker: the platform's graphics driver
// follows the dock state that the watch hands it and brings up the output itself.
class MarkerDockTest : public DockTest {
 protected:
  /// What the platform's driver does: it drives the outputs anew when the dock state that it was
  /// given changes.
  void FollowDockState() {
    Fw().Run([&] {
      // The 20 ms period falls several times within the 60 ms that Plug lets pass, so the new
      // state is followed within one call.
      auto Made = Event::Every(Milliseconds(20), TPL_CALLBACK,
                               {[](EFI_EVENT, void* Context) {
                                  auto& Test = *static_cast<MarkerDockTest*>(Context);
                                  const bool Docked = GetPcd(PcdGraphicsDocked);
                                  // Outputs are driven anew only on a change. Without the
                                  // remembered state each tick would take the output down again,
                                  // and the logo with it.
                                  if (Docked != Test.mDriven) {
                                    Test.mDriven = Docked;
                                    const EFI_HANDLE Controller = Test.Table().Records[0].Handle;
                                    // Disconnecting removes the current output, and the recursive
                                    // connect, the final 1, brings up the one that fits the dock
                                    // state.
                                    Ignore(gBS->DisconnectController(Controller, nullptr, nullptr));
                                    Ignore(gBS->ConnectController(Controller, nullptr, nullptr, 1));
                                  }
                                },
                                this});
      ASSERT_FALSE(EFI_ERROR(Made.Status()));
      mDriver = std::move(*Made);
    });
  }

  void TearDown() override {
    // The timer's context is this fixture and its callback reads the machine's table, so it has to
    // stop before the base class takes either away.
    Fw().Run([&] {
      mDriver.Close();
      mMarker.Uninstall();
    });
    DockTest::TearDown();
  }

  bool mDriven = false;
  Event mDriver;
  Installation mMarker;
};

TEST_P(MarkerDockTest, WaitsWhileMarkedAndMovesTheLogoToTheOutputThatTheDriverBringsUp) {
  Start();
  // Comes after Start because the callback needs the published table and its first record.
  FollowDockState();
  PaintLogo();
  // While the integrated controller's external outputs are marked in use, the watch leaves them.
  Fw().Run([&] {
    auto Marker = Installation::Of(QZ_EXTERNAL_DISPLAY_MARKER_PROTOCOL::Guid, nullptr);
    ASSERT_TRUE(Marker);
    mMarker = std::move(*Marker);
  });
  // Docked while marked: no start code, and the panel stays active. As the modelled driver follows
  // the PCD, this also shows that the watch did not pass the dock state on.
  Plug(true);
  EXPECT_EQ(Count(Progress, 0xF0F0E001), 0U);
  EXPECT_EQ(Active().first, INTEL_PANEL_OUTPUT);

  Fw().Run([&] { mMarker.Uninstall(); });
  // Removing the marker alone is no dock change, so the dock is taken off and put on again. The
  // start code then stands at 1, since the marked attempt gave none.
  Plug(false);
  Plug(true);
  EXPECT_EQ(Count(Progress, 0xF0F0E001), 1U);
  EXPECT_EQ(Count(Progress, 0xF0F0E070), 1U);
  ExpectLogoOn(EXTERNAL_OUTPUT);
  EXPECT_EQ(Count(Progress, 0xF0F0F000), 1U);

  // Undocking: the panel comes back with the logo, and the timer runs again for the next change.
  Plug(false);
  EXPECT_EQ(Count(Progress, 0xF0F0E000), 1U);
  ExpectLogoOn(INTEL_PANEL_OUTPUT);
  EXPECT_EQ(Count(Progress, 0xF0F0F000), 2U);
}

INSTANTIATE_TEST_SUITE_P(Intel, MarkerDockTest,
                         testing::Values(DockCase{"Marker", "pcd.0.token=977\npcd.0.value=1\n",
                                                  PCI_VENDOR_INTEL, 0, PCI_VENDOR_INTEL,
                                                  INTEL_PANEL_OUTPUT, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class DockServiceTest : public GraphicsMachine {
 protected:
  DockServiceTest() : GraphicsMachine("display.no_panel=1\n") {}
};

TEST_F(DockServiceTest, GivesTheDockOutputsWhileDockedBeforeAnyEdidIsActive) {
  Add(HostBridge(AmdHostVendor));
  Add(Display(0, 2, PCI_VENDOR_AMD));
  Boot();
  EndOfDxe();
  Fw().Run([&] {
    auto* Service = static_cast<QZ_DOCK_DISPLAY_STATE_PROTOCOL*>(
        Fw().Handles().Find(QZ_DOCK_DISPLAY_STATE_PROTOCOL::Guid));
    ASSERT_NE(Service, nullptr);
    auto* Dock =
        static_cast<EMULATED_DOCK_PROTOCOL*>(Fw().Handles().Find(EMULATED_DOCK_PROTOCOL::Guid));
    void* Current = nullptr;
    const EFI_GUID* Id = nullptr;
    DOCK_OUTPUT_LIST* List = nullptr;
    UINTN Size = 0;
    // Undocked, the service finds nothing and leaves the caller's list pointer null, so there is
    // nothing to free.
    EXPECT_EQ(Service->GetDockOutputs(0, 0, 0, 0, &Current, &Id, &List, &Size), EFI_NOT_FOUND);
    EXPECT_EQ(List, nullptr);

    Dock->SetDocked(true);
    ASSERT_EQ(Service->GetDockOutputs(0, 0, 0, 0, &Current, &Id, &List, &Size), EFI_SUCCESS);
    EXPECT_EQ(*Id, QZ_DOCK_OUTPUT_LIST_GUID);
    EXPECT_EQ(Size, sizeof(DOCK_OUTPUT_LIST));
    const UINT32 Expected[] = {0x80010304, 0x80010303, 0x80010302,
                               0x80010301, 0x80010300, 0x80010400};
    for (UINTN Index = 0; Index < 6; Index++) {
      EXPECT_EQ(UINT32{List->Outputs[Index]}, Expected[Index]);
    }
    EXPECT_EQ(UINT32{List->Flag52}, 1U);
    // The list comes from the pool and belongs to the caller, who has to free it.
    EXPECT_EQ(gBS->FreePool(List), EFI_SUCCESS);
    // The last argument decides the answer: 1 gives EFI_NOT_FOUND and 0 gives success.
    EXPECT_EQ(Service->DockOutputDone(0, 0, 0, 0, 0, 0, 0, 1), EFI_NOT_FOUND);
    EXPECT_EQ(Service->DockOutputDone(0, 0, 0, 0, 0, 0, 0, 0), EFI_SUCCESS);
  });
}

class DockWithoutDisplayTest : public GraphicsMachine {};

TEST_F(DockWithoutDisplayTest, AWaitWithoutAnExternalDisplayEndsOnThePanel) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL));
  Boot();
  EndOfDxe();
  // Looks for the active output by hand, since the helper for it belongs to the dock fixture.
  // There has to be one before docking, otherwise the wait would prove nothing.
  auto [Id, Gop] = std::pair<UINT32, EFI_GRAPHICS_OUTPUT_PROTOCOL*>{};
  for (const EFI_HANDLE Handle : Fw().Handles().HandlesWith(EFI_EDID_ACTIVE_PROTOCOL::Guid)) {
    void* Found = nullptr;
    ASSERT_FALSE(
        EFI_ERROR(Fw().Handles().Get(Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid, &Found)));
    Gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Found);
  }
  ASSERT_NE(Gop, nullptr);
  const Fake::Ticks Before = Fw().Timing().Now();
  Fw().Run([&] {
    auto* Dock =
        static_cast<EMULATED_DOCK_PROTOCOL*>(Fw().Handles().Find(EMULATED_DOCK_PROTOCOL::Guid));
    // The machine has no external display configured, so the watch waits in vain. Only 60 ms are
    // asked for here; the remaining time passes inside the watch's own wait.
    Dock->SetDocked(true);
    Fw().Timing().Advance(Fake::TicksPerMillisecond * 60);
  });
  // The wait gave up after its five seconds, and the panel kept the picture.
  EXPECT_EQ(Count(Progress, 0xF0F0E006), 1U);
  EXPECT_EQ(Count(Progress, 0xF0F0E009), 1U);
  EXPECT_EQ(Count(Progress, 0xF0F0E010), 1U);
  EXPECT_GE(Fw().Timing().Now() - Before, 5 * Fake::TicksPerSecond);
  // Exactly one active output is left, so the failed move neither lost the panel nor added a
  // second output.
  EXPECT_EQ(Fw().Handles().HandlesWith(EFI_EDID_ACTIVE_PROTOCOL::Guid).size(), 1U);
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(InventoryTest, EachFailedAllocationOrWriteIsSurvived) {
  Add(HostBridge(PCI_VENDOR_INTEL));
  Add(Display(0, 2, PCI_VENDOR_INTEL), Rom({0}));
  Add(RootPort(0x1C, 1, 1));
  Add(Display(1, 0, PCI_VENDOR_NVIDIA), Rom({0, 3}));
  // Arrange prepares the machine, Drive runs the part under test, Holds checks the outcome and
  // Release cleans up.
  SweepFaults({.Arrange =
                   [&] {
                     // Maps the configuration window again, because the mapping belongs to the
                     // machine and each arrangement sets one up from the start.
                     Wire();
                     Fw().Run([&] { MakeTopology(); });
                     ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
                   },
               .Drive =
                   [&] {
                     // Only this driver is started here, apart from the platform's drivers in
                     // Arrange. A failed start counts as an incomplete run rather than as a test
                     // failure.
                     if (Start("GraphicsCheckDxe") != EFI_SUCCESS) {
                       return false;
                     }
                     Fw().SignalGroup(RootBridgesConnected);
                     mLive = Fw().LastEnding() == Fake::Ending::Returned;
                     // A run is complete only if it returned and the table was published.
                     return mLive && Fw().Handles().Find(VIDEO_DEVICE_TABLE::Guid) != nullptr;
                   },
               // Without PCI I/O there is no display to list.
               .Holds =
                   [&] {
                     // Any completed run has to list both displays. The exception is a machine
                     // whose PCI I/O protocol is hidden by the fault, where the count has to be 0.
                     return Table().Count ==
                            (Fw().Handles().Hides(EFI_PCI_IO_PROTOCOL::Guid) ? 0 : 2);
                   },
               .Release = [&] { Release(); }});
}

}  // namespace
