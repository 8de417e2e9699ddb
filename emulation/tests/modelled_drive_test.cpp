// The modelled drives as a driver finds them: controller handles, PCI class, port and namespace
// enumeration, device paths, Block I/O and the storage security protocol; and the settings that
// the machine description gives them.
#include "emulation/modelled_drive.h"

#include <cstring>

#include "emulation/opal/opal_device.h"
#include "emulation/tests/drive_fixture.h"
#include "framework/opal/opal.h"
#include "framework/pci.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::TestDrive;

class ModelledDriveTest : public Fake::FirmwareTest {
 protected:
  // Drive 0 sets abilities and faults but no model, drive 1 is a kind without a model class, and
  // drive 2 gives no serial number. The first test thus sees both given and default values.
  ModelledDriveTest()
      : Fake::FirmwareTest(
            "drive.0.kind=ata\n"
            "drive.0.serial=S0\n"
            "drive.0.password=pw\n"
            "drive.0.abilities=security,sanitize-block\n"
            "drive.0.faults=frozen,erases-nothing\n"
            "drive.1.kind=qemu-nvme\n"
            "drive.2.kind=nvme\n"
            "drive.2.model=QZ NVMe 9\n") {}

  // The kind is left at its default, which the tests below rely on being ATA. With a password set,
  // the drive comes up locked.
  static DriveSettings Ata() {
    DriveSettings Settings;
    Settings.With(DriveAbility::Security);
    Settings.Password = FixedAscii<32>(AsciiView("pw"));
    return Settings;
  }

  static DriveSettings Nvme() {
    DriveSettings Settings;
    Settings.Kind = DriveKind::Nvme;
    return Settings.With(DriveAbility::Format);
  }

  // Words must have room for 256 words and be aligned for the pass-through. The timeout of 0 means
  // no limit. The status block is returned by value, so the caller can look at the error bit.
  static EFI_ATA_STATUS_BLOCK Identify(EFI_ATA_PASS_THRU_PROTOCOL& PassThru, UINT16* Words) {
    EFI_ATA_STATUS_BLOCK Status{};
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = 0xEC;
    EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{
        &Status, &Command, 0, Words, nullptr, 512, 0, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, 0xA0};
    EXPECT_EQ(PassThru.PassThru(&PassThru, 0, ATA_NO_PORT_MULTIPLIER, &Packet, nullptr),
              EFI_SUCCESS);
    return Status;
  }
};

TEST_F(ModelledDriveTest, TheMachineDescriptionGivesEachModelledDriveItsSettings) {
  // The description is read after this driver has run and returned.
  ASSERT_EQ(Fw().Boot({"EmulationDxe"}), Fake::Ending::Returned);
  InMachine([&] {
    std::vector<DriveSettings> Found;
    std::vector<UINTN> Missing;
    ASSERT_EQ(MachineDescription().ForEach("drive",
                                           [&](const MachineDescription& Entry, UINTN Index) {
                                             if (auto Settings = ReadDriveSettings(Entry, Index)) {
                                               Found.push_back(*Settings);
                                             } else {
                                               Missing.push_back(Index);
                                             }
                                             // An entry without settings is noted and still counts
                                             // as success, so that the walk reaches drive 2.
                                             return EFI_SUCCESS;
                                           }),
              EFI_SUCCESS);
    // This stops the test before Found[0] and Found[1] are read from a shorter list.
    ASSERT_EQ(Found.size(), 2U);
    EXPECT_EQ(Missing, std::vector<UINTN>{1}) << "QEMU's own drives have no model";
    EXPECT_EQ(Found[0].Kind, DriveKind::Ata);
    EXPECT_EQ(Found[0].Serial.Text(), "S0");
    // The description names no model for drive 0, so this is the default for its kind.
    EXPECT_EQ(Found[0].Model.Text(), "QZ SATA SSD");
    EXPECT_EQ(Found[0].Password.Text(), "pw");
    EXPECT_TRUE(Found[0].Has(DriveAbility::Security));
    EXPECT_TRUE(Found[0].Has(DriveAbility::SanitizeBlock));
    // The abilities and faults that the description does not list must stay off.
    EXPECT_FALSE(Found[0].Has(DriveAbility::EnhancedErase));
    EXPECT_TRUE(Found[0].Has(DriveFault::Frozen));
    EXPECT_TRUE(Found[0].Has(DriveFault::ErasesNothing));
    EXPECT_FALSE(Found[0].Has(DriveFault::ReadFails));
    EXPECT_EQ(Found[1].Kind, DriveKind::Nvme);
    EXPECT_EQ(Found[1].Model.Text(), "QZ NVMe 9");
    // The default serial number carries the drive's index: drive.2 gives QZ000002.
    EXPECT_EQ(Found[1].Serial.Text(), "QZ000002");
  });
  // Without the machine's virtio disks, End of DXE attaches nothing and harms nothing.
  Fw().SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID);
  // With no handle to give, the lookup itself fails; it does not return an empty list.
  InMachine([&] { EXPECT_FALSE(HandlesWith<EFI_ATA_PASS_THRU_PROTOCOL>()); });
}

TEST_F(ModelledDriveTest, AnAtaControllerAsTheInventoryWalksIt) {
  TestDrive Drive(Ata(), 2);
  Drive.Data.FillWithData();
  InMachine([&] {
    Drive.Attach();
    const auto Handles = HandlesWith<EFI_ATA_PASS_THRU_PROTOCOL>();
    ASSERT_TRUE(Handles);
    ASSERT_EQ(Handles->size(), 1U);
    const EFI_HANDLE Controller = (*Handles)[0];

    auto* Pci = *ProtocolOn<EFI_PCI_IO_PROTOCOL>(Controller);
    const auto Class = GetPciClass(*Pci);
    ASSERT_TRUE(Class);
    EXPECT_EQ(Class->BaseClass, PCI_CLASS_MASS_STORAGE);
    EXPECT_EQ(Class->SubClass, PCI_SUBCLASS_SATA);
    // The drive was made with 2 and sits at PCI device 0x12; the NVMe test below makes its drive
    // with 1 and finds it at 0x11.
    EXPECT_EQ((*GetPciLocation(*Pci)).Device, 0x12U);

    auto* PassThru = *ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Controller);
    std::vector<std::pair<UINT16, UINT16>> Devices;
    // 0xFFFF starts each walk, and any status but success ends it. The device without a port
    // multiplier is itself numbered 0xFFFF, so the second call passes the same value as the first.
    // The protocol has to know that it has already given that device, or the inner loop would not
    // end.
    for (UINT16 Port = 0xFFFF; PassThru->GetNextPort(PassThru, &Port) == EFI_SUCCESS;) {
      for (UINT16 Device = 0xFFFF;
           PassThru->GetNextDevice(PassThru, Port, &Device) == EFI_SUCCESS;) {
        Devices.emplace_back(Port, Device);
        // The limit turns an endless walk into a failed test.
        ASSERT_LT(Devices.size(), 4U) << "the walk must end";
      }
    }
    EXPECT_EQ(Devices, (std::vector<std::pair<UINT16, UINT16>>{{0, 0xFFFF}}));

    EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
    ASSERT_EQ(PassThru->BuildDevicePath(PassThru, 0, 0xFFFF, &Node), EFI_SUCCESS);
    const auto* Sata = NodeAs<SATA_DEVICE_PATH>(*Node);
    ASSERT_NE(Sata, nullptr);
    EXPECT_EQ(Sata->PortMultiplierPortNumber, 0xFFFF);
    // BuildDevicePath allocates the node and leaves it to the caller to free.
    FreePool(Node);

    alignas(8) UINT16 Words[256]{};
    // Bit 0 of the status is the error bit. Identify must answer even while the drive is locked,
    // since that is how a driver learns of the lock.
    EXPECT_EQ(Identify(*PassThru, Words).AtaStatus & 1, 0);
    EXPECT_EQ(Words[128] & 0x4, 0x4) << "locked by its password";

    // A buffer that breaks the pass-through's alignment is refused, as the firmware's is.
    alignas(8) UINT8 Unaligned[520]{};
    EFI_ATA_STATUS_BLOCK Status{};
    EFI_ATA_COMMAND_BLOCK Command{};
    Command.AtaCommand = 0xEC;
    // At offset 1 the 512 bytes end at 513, still inside the 520, so the address is what is wrong
    // with this buffer and not its room.
    EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{
        &Status, &Command, 0, Unaligned + 1,
        nullptr, 512,      0, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN,
        0xA0};
    EXPECT_EQ(PassThru->PassThru(PassThru, 0, 0xFFFF, &Packet, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(PassThru->PassThru(PassThru, 1, 0xFFFF, &Packet, nullptr), EFI_INVALID_PARAMETER);
  });

  // The state block outlives the boot: the drive comes up locked again.
  Fw().PowerCycle();
  InMachine([&] {
    // Attaching again starts the drive from the same media, so the password can only have come
    // from the stored state. Sec4 is the ATA state of a drive that is locked and not frozen.
    ModelledDrive& Again = Drive.Attach();
    EXPECT_EQ(Again.Ata()->SecurityState(), AtaSecurityState::Sec4);
  });
  // Neither the lock, the refused commands nor the restart may touch the data.
  EXPECT_TRUE(Drive.Data.HoldsData());
}

TEST_F(ModelledDriveTest, AnNvmeNamespaceAsTheInventoryFindsIt) {
  TestDrive Drive(Nvme(), 1);
  Drive.Data.FillWithData();
  InMachine([&] {
    ModelledDrive& Attached = Drive.Attach();
    // The storage security protocol is on the namespace and not on the controller, so this search
    // finds the namespace directly.
    const auto Handles = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>();
    ASSERT_TRUE(Handles);
    ASSERT_EQ(Handles->size(), 1U);
    const EFI_HANDLE Namespace = (*Handles)[0];
    EXPECT_EQ(Namespace, Attached.Namespace());

    const PathNode* Path = DevicePathFromHandle(Namespace);
    const auto* Node = FindNode<NVME_NAMESPACE_DEVICE_PATH>(Path);
    ASSERT_NE(Node, nullptr);
    // The braces make a copy, because a field of a packed device path node may be unaligned and
    // should not be bound to a reference.
    EXPECT_EQ(UINT32{Node->NamespaceId}, 1U);
    // The controller is reached from the namespace's path, the same way that the drive probe
    // takes.
    const auto Controller = HandleOnPath<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Path);
    ASSERT_TRUE(Controller);
    EXPECT_EQ(*Controller, Attached.Controller());
    EXPECT_TRUE(PathStartsWith(Path, reinterpret_cast<const PathNode*>(Drive.PciPath.data())));

    auto* Pci = *ProtocolOn<EFI_PCI_IO_PROTOCOL>(*Controller);
    EXPECT_EQ((*GetPciClass(*Pci)).SubClass, PCI_SUBCLASS_NVM);
    EXPECT_EQ((*GetPciLocation(*Pci)).Device, 0x11U);

    auto* PassThru = *ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(*Controller);
    // This value asks for the first namespace. The call puts 1 in its place, and asking again from
    // 1 finds no more.
    UINT32 Id = NVME_ALL_NAMESPACES;
    EXPECT_EQ(PassThru->GetNextNamespace(PassThru, &Id), EFI_SUCCESS);
    EXPECT_EQ(Id, 1U);
    EXPECT_EQ(PassThru->GetNextNamespace(PassThru, &Id), EFI_NOT_FOUND);

    // The unique identifier in the path is the one that Identify Namespace reports.
    alignas(8) UINT8 Page[4096]{};
    EFI_NVM_EXPRESS_COMMAND Command{};
    Command.Opcode = 0x06;
    // Cdw10 stays 0, which asks for the namespace's data; the flag marks the dword as valid all
    // the same.
    Command.Flags = CDW10_VALID;
    EFI_NVM_EXPRESS_COMPLETION Completion{};
    EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{0, Page, 4096,     nullptr,
                                                    0, 0,    &Command, &Completion};
    ASSERT_EQ(PassThru->PassThru(PassThru, 1, &Packet, nullptr), EFI_SUCCESS);
    // Bytes 120 to 127 of the namespace's data hold its 64-bit identifier.
    EXPECT_EQ(std::memcmp(Page + 120, &Node->NamespaceUuid, 8), 0);

    auto* BlockIo = *ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Namespace);
    EXPECT_EQ(BlockIo->Media->LastBlock, DriveFixture::DefaultDriveSize / 512 - 1);
    alignas(8) UINT8 Block[512]{};
    ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, sizeof(Block), Block), EFI_SUCCESS);
    // The text is what FillWithData puts at the start of the drive; its 12 characters are compared
    // without the closing zero.
    EXPECT_EQ(std::memcmp(Block, "CONFIDENTIAL", 12), 0);
    // Three ways to be refused follow: a size that is not a whole block, a start one block past
    // the last, and a media number that is not the current 0.
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, 100, Block), EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, BlockIo->Media->LastBlock + 1, 512, Block),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 1, 0, 512, Block), EFI_MEDIA_CHANGED);

    auto* Security = *ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(Namespace);
    UINTN Transferred = 0;
    EXPECT_EQ(Security->ReceiveData(Security, 0, 0, 0, 0, sizeof(Block), Block, &Transferred),
              EFI_SUCCESS);
    // Protocol 0 lists the supported protocols: a header of 8 bytes and one byte for the single
    // entry make 9.
    EXPECT_EQ(Transferred, 9U);
    // Protocol 1 needs a security device, and this drive was attached without one.
    EXPECT_EQ(Security->ReceiveData(Security, 0, 0, 1, 1, sizeof(Block), Block, &Transferred),
              EFI_UNSUPPORTED);
  });
}

TEST_F(ModelledDriveTest, WhatTheStorageSecurityProtocolChangesOutlivesAPowerCycle) {
  constexpr std::string_view Msid = "MSID-KEEP";
  // The device stands apart from the attached drive, so the same object can be attached again
  // after the power cycle. Its MSID is also the first owner password, which is why it serves as
  // the old password below.
  OpalModel::OpalDevice Device(OpalModel::Ssc::Opal2, AsBytes(Msid));
  TestDrive Drive(Nvme().With(DriveAbility::Opal));
  InMachine([&] {
    const ModelledDrive& Attached = Drive.Attach(&Device);
    OPAL_SESSION Session{*ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(Attached.Namespace()),
                         0, 0};
    const auto Support = OpalGetSupportedAttributesInfo(Session);
    ASSERT_TRUE(Support);
    // The session starts with no ComID. It must be taken from the drive's own answer before the
    // password command can address the drive.
    Session.OpalBaseComId = Support->OpalBaseComId;
    ASSERT_EQ(OpalUtilSetAdminPasswordAsSid(Session, AsBytes(Msid), AsBytes(AsciiView("owner"))),
              EFI_SUCCESS);
  });
  // Taking ownership must have activated the Locking SP, or the check after the power cycle would
  // show nothing.
  ASSERT_TRUE(Device.State().LockingSpActive);
  Fw().PowerCycle();
  InMachine([&] { Drive.Attach(&Device); });
  EXPECT_TRUE(Device.State().LockingSpActive) << "the drive kept its owner and its Locking SP";
}

}  // namespace
