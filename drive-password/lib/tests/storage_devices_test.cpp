// Wiping secrets, storage device paths and port labels, NVMe names and the ATA data-out command,
// against small doubles of the drivers that own those devices.
#include "drive-password/lib/storage_devices.h"

#include "common/strings.h"
#include "drive-password/lib/buffer_wipe.h"
#include "drive-password/lib/drive_names.h"
#include "framework/hii.h"
#include "framework/list.h"
#include "framework/uefi/driver_model.h"
#include "framework/uefi/pci.h"
#include "strings/test_strings.h"
#include "tests/fake/test.h"

namespace {

using Fake::FirmwareTest;
using NodeBytes = std::vector<UINT8>;

// --- Device paths, node by node

NodeBytes Node(UINT8 Type, UINT8 SubType, NodeBytes Payload) {
  const UINT16 Length = static_cast<UINT16>(4 + Payload.size());
  NodeBytes Bytes{Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

NodeBytes Acpi(UINT8 Uid) { return Node(2, 1, {0xD0, 0x41, 0x03, 0x0A, Uid, 0, 0, 0}); }
NodeBytes Pci(UINT8 Device, UINT8 Function) { return Node(1, 1, {Function, Device}); }
NodeBytes Sata(UINT8 Port) { return Node(3, 0x12, {Port, 0, 0xFF, 0xFF, 0, 0}); }
NodeBytes Nvme(UINT32 Namespace, UINT64 Eui) {
  NodeBytes Payload(12);
  std::memcpy(&Payload[0], &Namespace, 4);
  std::memcpy(&Payload[4], &Eui, 8);
  return Node(3, 0x17, Payload);
}
NodeBytes Broken() { return {3, 0x12, 0, 0}; }  // A node that claims no length.

NodeBytes Path(std::initializer_list<NodeBytes> Nodes) {
  NodeBytes Bytes;
  for (const auto& Each : Nodes) {
    Bytes.insert(Bytes.end(), Each.begin(), Each.end());
  }
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 4, 0});
  return Bytes;
}

const PathNode* AsPath(const NodeBytes& Bytes) {
  return reinterpret_cast<const PathNode*>(Bytes.data());
}

// --- Wiping

TEST_F(FirmwareTest, ZeroAndFreeWipesTheGivenLengthOnly) {
  const std::string Secret = "correct horse battery staple";
  const auto SecretBytes = std::span(reinterpret_cast<const UINT8*>(Secret.data()), Secret.size());
  struct Case {
    UINTN Length;
    bool LeftInFreedMemory;
  };
  for (const auto [Length, Left] : {Case{Secret.size(), false}, Case{0, true}}) {
    Fake::Firmware& Machine = Fw();
    InMachine([&] {
      void* Buffer = nullptr;
      ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, Secret.size(), &Buffer), EFI_SUCCESS);
      std::memcpy(Buffer, Secret.data(), Secret.size());
      auto* Typed = static_cast<CHAR8*>(Buffer);
      ZeroAndFreeBuffer(Typed, Length);
      EXPECT_EQ(Typed, nullptr);
      ZeroAndFreeBuffer(Typed, Length);  // Nothing happens for null.
    });
    EXPECT_EQ(Machine.Pool().FreedMemoryHolds(SecretBytes), Left) << "length " << Length;
    EXPECT_FALSE(Machine.Pool().LiveMemoryHolds(SecretBytes));
  }
}

// --- Path matching

struct PathCase {
  const char* Name;
  NodeBytes Path;
  NodeBytes Candidate;
  bool Contained;
  bool Matches;
};

class PathMatchTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathMatchTest, ContainmentAndPortMatching) {
  const PathCase& Case = GetParam();
  EXPECT_EQ(IsDevicePathContained(AsPath(Case.Path), AsPath(Case.Candidate)), Case.Contained);
  EXPECT_EQ(MatchStorageDevicePath(AsPath(Case.Path), AsPath(Case.Candidate)), Case.Matches);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathMatchTest,
    testing::Values(
        PathCase{"ThePortOfTheDrive", Path({Acpi(0), Pci(0x17, 0)}),
                 Path({Acpi(0), Pci(0x17, 0), Sata(1)}), true, true},
        PathCase{"TwoNodesAtTheLastPlaceOfFive", Path({Pci(0x17, 0), Sata(1)}),
                 Path({Acpi(0), Pci(1, 0), Pci(2, 0), Pci(0x17, 0), Sata(1)}), true, false},
        PathCase{"LongerThanTheCandidate", Path({Acpi(0), Pci(0x17, 0), Sata(1)}),
                 Path({Acpi(0), Pci(0x17, 0)}), false, false},
        PathCase{"AnotherFunction", Path({Acpi(0), Pci(0x17, 1)}),
                 Path({Acpi(0), Pci(0x17, 0), Sata(1)}), false, false},
        PathCase{"SamePciNodesUnderAnotherRootBridge", Path({Acpi(1), Pci(0x17, 0)}),
                 Path({Acpi(0), Pci(0x17, 0), Sata(1)}), false, false},
        PathCase{"NoPciNodeInTheCandidate", Path({Acpi(0), Pci(0x17, 0)}), Path({Acpi(0), Sata(1)}),
                 false, false},
        PathCase{"APathWithoutNodes", Path({}), Path({Acpi(0)}), true, false},
        PathCase{"AMalformedCandidate", Path({Acpi(0)}), Path({Acpi(0), Broken()}), false, false},
        PathCase{"AMalformedPath", Path({Broken()}), Path({Acpi(0)}), false, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PathMatch, NullPathsMatchNothing) {
  const auto Some = Path({Acpi(0)});
  EXPECT_FALSE(IsDevicePathContained(nullptr, AsPath(Some)));
  EXPECT_FALSE(IsDevicePathContained(AsPath(Some), nullptr));
  EXPECT_FALSE(MatchStorageDevicePath(nullptr, AsPath(Some)));
  EXPECT_FALSE(MatchStorageDevicePath(AsPath(Some), nullptr));
}

// --- Port labels

/// The platform's label list, with the labels' strings in a package of their own.
class PortLabelTest : public FirmwareTest {
 protected:
  struct Label {
    STORAGE_PORT_LABEL_ENTRY Entry{};
    NodeBytes Path;
  };

  void SetUp() override {
    InitializeListHead(Head);
    for (auto& [Label, Port] : {std::pair{&First, Path({Acpi(0), Pci(0x17, 0), Sata(0)})},
                                std::pair{&Second, Path({Acpi(0), Pci(0x17, 0), Sata(1)})},
                                std::pair{&Third, Path({Acpi(0), Pci(0x17, 0)})}}) {
      Label->Path = Port;
      Label->Entry.DevicePath = AsPath(Label->Path);
      Label->Entry.StringId = TestStringsStr::PortOne;
      InsertTailList(Head, Label->Entry.Link);
    }
    Core.StoragePortLabels = &Head;
  }

  LIST_ENTRY Head{};
  Label First, Second, Third;
  QZ_PLATFORM_CORE_PROTOCOL Core{};
};

TEST_F(PortLabelTest, TheFirstMatchingLabelInListOrderWins) {
  const auto Drive = Path({Acpi(0), Pci(0x17, 0), Sata(1), Node(4, 1, NodeBytes(38, 0))});
  EXPECT_EQ(FindStoragePortLabelEntry(&Head, AsPath(Drive)), &Second.Entry);
  const auto Elsewhere = Path({Acpi(0), Pci(0x1D, 0), Sata(1)});
  EXPECT_EQ(FindStoragePortLabelEntry(&Head, AsPath(Elsewhere)), nullptr);
  EXPECT_EQ(FindStoragePortLabelEntry(nullptr, AsPath(Drive)), nullptr);

  LIST_ENTRY Empty;
  InitializeListHead(Empty);
  EXPECT_EQ(FindStoragePortLabelEntry(&Empty, AsPath(Drive)), nullptr);
}

TEST_F(PortLabelTest, AListThatNeverReturnsToItsHeadEndsTheWalk) {
  Third.Entry.Link.ForwardLink = &Second.Entry.Link;  // A cycle that leaves the head out.
  const auto Elsewhere = Path({Acpi(0), Pci(0x1D, 0), Sata(1)});
  EXPECT_EQ(FindStoragePortLabelEntry(&Head, AsPath(Elsewhere)), nullptr);
  Second.Entry.Link.ForwardLink = nullptr;
  EXPECT_EQ(FindStoragePortLabelEntry(&Head, AsPath(Elsewhere)), nullptr);
}

/// An ATA pass-through that builds SATA nodes in the pool, as drivers do, for the caller to free.
struct AtaDouble : EFI_ATA_PASS_THRU_PROTOCOL {
  EFI_STATUS BuildStatus = EFI_SUCCESS;
  std::vector<EFI_ATA_PASS_THRU_COMMAND_PACKET> Packets;
  std::vector<UINT16> Ports;
  UINT8 DriveStatus = 0x50;
  EFI_STATUS PassThruStatus = EFI_SUCCESS;

  AtaDouble() : EFI_ATA_PASS_THRU_PROTOCOL{} {
    BuildDevicePath = [](EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port, UINT16,
                         EFI_DEVICE_PATH_PROTOCOL** Result) {
      TRY(static_cast<AtaDouble*>(This)->BuildStatus);
      const auto Bytes = Sata(static_cast<UINT8>(Port));
      void* Node = nullptr;
      TRY(gBS->AllocatePool(EfiBootServicesData, Bytes.size(), &Node));
      std::memcpy(Node, Bytes.data(), Bytes.size());
      *Result = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node);
      return EFI_SUCCESS;
    };
    PassThru = [](EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port, UINT16,
                  EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT) {
      auto* Self = static_cast<AtaDouble*>(This);
      Self->Packets.push_back(*Packet);
      Self->Ports.push_back(Port);
      Packet->Asb->AtaStatus = Self->DriveStatus;
      return Self->PassThruStatus;
    };
  }
};

TEST_F(PortLabelTest, AnAtaDeviceGetsTheLabelOfItsPort) {
  AtaDouble Ata;
  const auto ControllerPath = Path({Acpi(0), Pci(0x17, 0)});
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&Controller, &PathNode::Guid,
                                   const_cast<UINT8*>(ControllerPath.data())),
            EFI_SUCCESS);
  EFI_HANDLE CoreHandle = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&CoreHandle, &QZ_PLATFORM_CORE_PROTOCOL::Guid, &Core),
            EFI_SUCCESS);
  InMachine([&] {
    auto Labels = HiiAddPackages("0C6A3C1E-5B7D-4E2F-9A81-3D4F6B2C8E10"_guid, nullptr,
                                 {TestStringsStr::Packages()});
    ASSERT_TRUE(Labels);
    for (Label* Each : {&First, &Second, &Third}) {
      Each->Entry.HiiHandle = Labels->Handle();
    }
    const auto Text = GetStoragePortLabel(Ata, Controller, 1, ATA_NO_PORT_MULTIPLIER);
    ASSERT_TRUE(Text);
    EXPECT_EQ(Text->Text(), u"SATA 1");

    Second.Entry.Link.ForwardLink = &Head;  // Only ports 0 and 1 have labels now.
    Head.BackLink = &Second.Entry.Link;
    EXPECT_EQ(GetStoragePortLabel(Ata, Controller, 3, ATA_NO_PORT_MULTIPLIER).Status(),
              EFI_NOT_FOUND);
    Ata.BuildStatus = EFI_NOT_FOUND;
    EXPECT_EQ(GetStoragePortLabel(Ata, Controller, 1, ATA_NO_PORT_MULTIPLIER).Status(),
              EFI_NOT_FOUND);
    Ata.BuildStatus = EFI_SUCCESS;
    EXPECT_EQ(GetStoragePortLabel(Ata, CoreHandle, 1, ATA_NO_PORT_MULTIPLIER).Status(),
              EFI_NOT_FOUND)
        << "a controller without a device path";
  });
  // The fixture's end finds any node that was not freed.
}

TEST_F(PortLabelTest, ALabelLookupFailsCleanlyWhereverAnAllocationFails) {
  static AtaDouble Ata;
  static const auto ControllerPath = Path({Acpi(0), Pci(0x17, 0)});
  static EFI_HANDLE Controller = nullptr;
  Controller = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&Controller, &PathNode::Guid,
                                   const_cast<UINT8*>(ControllerPath.data())),
            EFI_SUCCESS);
  EFI_HANDLE CoreHandle = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&CoreHandle, &QZ_PLATFORM_CORE_PROTOCOL::Guid, &Core),
            EFI_SUCCESS);
  // The label's package stays registered for the whole sweep.
  InMachine([&] {
    auto Labels = HiiAddPackages("0C6A3C1E-5B7D-4E2F-9A81-3D4F6B2C8E10"_guid, nullptr,
                                 {TestStringsStr::Packages()});
    ASSERT_TRUE(Labels);
    Second.Entry.HiiHandle = Labels->Release();
  });
  ForEachAllocationFailure(
      [] { return GetStoragePortLabel(Ata, Controller, 1, ATA_NO_PORT_MULTIPLIER).Status(); },
      [](EFI_STATUS Status) {
        // A string that the English fallback fetched again is a whole label.
        EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_SUCCESS);
      });
}

// --- NVMe names

constexpr UINT64 Eui = 0x0123456789ABCDEF;
const std::string Serial = "S4EWNX0N912345Z     ";                     // 20 bytes
const std::string Model = "Fabrikam NVMe SSD 512GB                 ";  // 40 bytes

/// An NVMe pass-through that answers Identify Controller with a fixed serial and model.
struct NvmeDouble : EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<EFI_NVM_EXPRESS_COMMAND> Commands;
  std::vector<UINT64> Timeouts;
  std::vector<UINT32> Lengths;

  NvmeDouble() : EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL{} {
    PassThru = [](EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 Namespace,
                  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT) {
      auto* Self = static_cast<NvmeDouble*>(This);
      EXPECT_EQ(Namespace, 0U);
      EXPECT_NE(Packet->NvmeCompletion, nullptr) << "drivers write the completion back";
      Self->Commands.push_back(*Packet->NvmeCmd);
      Self->Timeouts.push_back(Packet->CommandTimeout);
      Self->Lengths.push_back(Packet->TransferLength);
      auto* Data = static_cast<UINT8*>(Packet->TransferBuffer);
      std::memcpy(Data + 4, Serial.data(), 20);
      std::memcpy(Data + 24, Model.data(), 40);
      return Self->Status;
    };
  }
};

/// The name that a controller driver gives, and the language that it was asked in.
struct NameDouble : EFI_COMPONENT_NAME2_PROTOCOL {
  std::string AskedIn;

  explicit NameDouble(const CHAR8* Languages) : EFI_COMPONENT_NAME2_PROTOCOL{} {
    SupportedLanguages = Languages;
    GetControllerName = [](COMPONENT_NAME_INTERFACE* This, EFI_HANDLE, EFI_HANDLE,
                           const CHAR8* Language, const CHAR16** Name) {
      static_cast<NameDouble*>(static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(This))->AskedIn =
          Language;
      *Name = u"Fabrikam NVMe Controller";
      return EFI_SUCCESS;
    };
  }
};

/// A drive at Pci(0x1C,0) under a PCI controller whose driver opened its PCI I/O BY_DRIVER. The
/// fake firmware keeps no record of opens, so the test answers OpenProtocolInformation itself.
class DriveNameTest : public FirmwareTest {
 protected:
  static inline EFI_HANDLE sController = nullptr;
  static inline EFI_HANDLE sDriver = nullptr;
  static inline UINT32 sAttributes = EFI_OPEN_PROTOCOL_BY_DRIVER;

  void SetUp() override {
    sController = sDriver = nullptr;
    sAttributes = EFI_OPEN_PROTOCOL_BY_DRIVER;
    Install(sController, PathNode::Guid, ControllerPath.data());
    Install(sController, EFI_PCI_IO_PROTOCOL::Guid, &PciIo);
    Install(Drive, PathNode::Guid, DrivePath.data());
    Install(sDriver, EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Names);
    Fw().SystemTable().BootServices->OpenProtocolInformation =
        [](EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries,
           UINTN* Count) {
          if (Handle != sController || *Guid != EFI_PCI_IO_PROTOCOL::Guid) {
            *Entries = nullptr;
            *Count = 0;
            return EFI_SUCCESS;
          }
          void* Memory = nullptr;
          TRY(gBS->AllocatePool(EfiBootServicesData, 2 * sizeof(**Entries), &Memory));
          auto* Opened = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Memory);
          Opened[0] = {sDriver, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, 1};
          Opened[1] = {sDriver, sController, sAttributes, 1};
          *Entries = Opened;
          *Count = 2;
          return EFI_SUCCESS;
        };
  }

  void Install(EFI_HANDLE& Handle, const EFI_GUID& Guid, const void* Interface) {
    ASSERT_EQ(Fw().Handles().Install(&Handle, &Guid, const_cast<void*>(Interface)), EFI_SUCCESS);
  }

  const NodeBytes ControllerPath = Path({Acpi(0), Pci(0x1C, 0)});
  const NodeBytes DrivePath = Path({Acpi(0), Pci(0x1C, 0), Nvme(1, Eui)});
  EFI_PCI_IO_PROTOCOL PciIo{};
  NameDouble Names{"en-US;fr-FR"};
  EFI_HANDLE Drive = nullptr;
};

TEST_F(DriveNameTest, TheIdentifyTextHoldsSerialModelAndEui) {
  NvmeDouble Nvme;
  Install(sController, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL::Guid, &Nvme);
  InMachine([&] {
    const auto Text = GetNvmeIdentifyText(Drive);
    ASSERT_TRUE(Text);
    EXPECT_EQ(Fake::Utf8(Text->Text()),
              Serial.substr(0, 19) + "-" + Model.substr(0, 39) + "-89abcdef");
    Nvme.Status = EFI_DEVICE_ERROR;
    EXPECT_EQ(GetNvmeIdentifyText(Drive).Status(), EFI_DEVICE_ERROR);
  });
  ASSERT_FALSE(Nvme.Commands.empty());
  const EFI_NVM_EXPRESS_COMMAND& Command = Nvme.Commands[0];
  EXPECT_EQ(Command.Opcode, NVME_ADMIN_IDENTIFY);
  EXPECT_EQ(Command.Nsid, 0U);
  EXPECT_EQ(Command.Cdw10, 1U);
  EXPECT_EQ(Command.Flags, CDW10_VALID);
  EXPECT_EQ(Nvme.Timeouts[0], 50'000'000U);
  EXPECT_EQ(Nvme.Lengths[0], 4096U);
}

TEST_F(DriveNameTest, WithoutAPassThruTheDriversNameIsCopied) {
  InMachine([&] {
    const auto Text = GetNvmeIdentifyText(Drive);
    ASSERT_TRUE(Text);
    EXPECT_EQ(Text->Text(), u"Fabrikam NVMe Controller");
    EXPECT_NE(Text->CStr(), *GetManagingDriverControllerName(Drive))
        << "the caller frees the text, so it must not be the driver's";
  });
  EXPECT_EQ(Names.AskedIn, "en-US") << "one language of the list, not the whole list";
}

TEST_F(DriveNameTest, WithoutANamespaceNodeThereIsNoText) {
  const auto Plain = Path({Acpi(0), Pci(0x1C, 0)});
  EFI_HANDLE Other = nullptr;
  Install(Other, PathNode::Guid, Plain.data());
  InMachine([&] {
    EXPECT_EQ(GetNvmeNamespaceNode(Other).Status(), EFI_UNSUPPORTED);
    EXPECT_EQ(GetNvmeIdentifyText(Other).Status(), EFI_UNSUPPORTED);
    EXPECT_EQ(GetNvmeNamespaceNode(sDriver).Status(), EFI_NOT_FOUND) << "no device path";
    EXPECT_EQ(GetNvmeNamespaceNode(nullptr).Status(), EFI_INVALID_PARAMETER);
    const auto Found = GetNvmeNamespaceNode(Drive);
    ASSERT_TRUE(Found);
    EXPECT_EQ(UINT32{Found->Node->NamespaceId}, 1U);
  });
}

TEST_F(DriveNameTest, OnlyADriverThatOpenedTheControllerByDriverNamesIt) {
  sAttributes = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
  InMachine([&] { EXPECT_EQ(GetManagingDriverControllerName(Drive).Status(), EFI_NOT_FOUND); });
}

TEST_F(DriveNameTest, TheFirstComponentNameVersionIsAskedInItsFirstCode) {
  // The first version's record has the same layout; only its GUID and language codes differ.
  NameDouble Older("engfra");
  Install(sDriver, EFI_COMPONENT_NAME_PROTOCOL::Guid, &Older);
  ASSERT_EQ(Fw().Handles().Uninstall(sDriver, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Names),
            EFI_SUCCESS);
  InMachine([&] {
    const auto Name = GetManagingDriverControllerName(Drive);
    ASSERT_TRUE(Name);
    EXPECT_EQ(ViewOf(*Name), u"Fabrikam NVMe Controller");
  });
  EXPECT_EQ(Older.AskedIn, "eng");
}

// --- ATA data-out

TEST_F(FirmwareTest, APioDataOutCommandReportsWhatTheDriveSaid) {
  struct Case {
    const char* Name;
    UINT8 DriveStatus;
    EFI_STATUS PassThruStatus;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"accepted", 0x50, EFI_SUCCESS, EFI_SUCCESS},
      {"aborted, though the pass-through says success", 0x51, EFI_SUCCESS, EFI_DEVICE_ERROR},
      {"failed in the pass-through", 0x50, EFI_TIMEOUT, EFI_TIMEOUT},
  };
  const std::array<UINT8, 512> Block{1, 2, 3};
  for (const Case& Each : Cases) {
    AtaDouble Ata;
    Ata.DriveStatus = Each.DriveStatus;
    Ata.PassThruStatus = Each.PassThruStatus;
    const EFI_ATA_COMMAND_BLOCK Acb{.AtaCommand = 0xF1};
    EFI_ATA_STATUS_BLOCK Asb{};
    InMachine([&] {
      EXPECT_EQ(AtaPassThruPioDataOut(Ata, 2, ATA_NO_PORT_MULTIPLIER, Acb, Asb, Block),
                Each.Expected)
          << Each.Name;
    });
    ASSERT_EQ(Ata.Packets.size(), 1U);
    const auto& Packet = Ata.Packets[0];
    EXPECT_EQ(Packet.Acb, &Acb);
    EXPECT_EQ(Packet.Asb, &Asb);
    EXPECT_EQ(Packet.OutDataBuffer, Block.data());
    EXPECT_EQ(Packet.OutTransferLength, 512U);
    EXPECT_EQ(Packet.InTransferLength, 0U);
    EXPECT_EQ(Packet.Protocol, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT);
    EXPECT_EQ(Packet.Length, 0xA0);
    EXPECT_EQ(Packet.Timeout, 30'000'000U);
    EXPECT_EQ(Ata.Ports[0], 2);
  }
}

TEST_F(FirmwareTest, APioDataOutCommandWithoutDataIsNotSent) {
  AtaDouble Ata;
  const EFI_ATA_COMMAND_BLOCK Acb{};
  EFI_ATA_STATUS_BLOCK Asb{};
  InMachine(
      [&] { EXPECT_EQ(AtaPassThruPioDataOut(Ata, 0, 0, Acb, Asb, {}), EFI_INVALID_PARAMETER); });
  EXPECT_TRUE(Ata.Packets.empty());
}

}  // namespace
