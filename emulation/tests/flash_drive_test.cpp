// UFS and eMMC drives as an erase finds and uses them: the UFS descriptors through the device
// configuration protocol, Disk Info, Block I/O and the erase-block service with its faults.
#include "emulation/flash_drive.h"

#include <string>

#include "emulation/tests/drive_fixture.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::TestDrive;

class FlashDriveTest : public Fake::FirmwareTest {
 protected:
  // Both kinds of flash drive get the same model and serial number, which the descriptor test
  // later expects to read back, and the erase-block ability.
  static DriveSettings Flash(DriveKind Kind) {
    DriveSettings Settings;
    Settings.Kind = Kind;
    Settings.Model = FixedAscii<40>(AsciiView("KLUDG4UHDB"));
    Settings.Serial = FixedAscii<20>(AsciiView("UFS-123"));
    return Settings.With(DriveAbility::EraseBlock);
  }

  /// A string of the device, found through the index in its device descriptor.
  static std::string DescriptorString(EFI_UFS_DEVICE_CONFIG_PROTOCOL& Config, UINTN Field) {
    // The read takes two steps: the device descriptor gives the string's index at Field, then the
    // string descriptor is read by that index. Byte 1 of each reply names its type, 0 for the
    // device and 5 for a string.
    UINT8 Device[66]{};
    UINT32 Size = sizeof(Device);
    EXPECT_EQ(Config.RwUfsDescriptor(&Config, 1, 0, 0, 0, Device, &Size), EFI_SUCCESS);
    EXPECT_EQ(Device[1], 0x00);
    UINT8 Text[254]{};
    Size = sizeof(Text);
    EXPECT_EQ(Config.RwUfsDescriptor(&Config, 1, 5, Device[Field], 0, Text, &Size), EFI_SUCCESS);
    EXPECT_EQ(Text[1], 0x05);
    // The length handed back must agree with the one that the descriptor states in its first byte.
    EXPECT_EQ(Size, Text[0]);
    std::string Result;
    for (UINTN Offset = 2; Offset + 1 < Text[0]; Offset += 2) {
      EXPECT_EQ(Text[Offset], 0) << "big-endian characters";
      Result += static_cast<char>(Text[Offset + 1]);
    }
    return Result;
  }

  // The handle must carry both protocols, as neither result is checked before use. The token has
  // no event, so the call blocks and its status is the final result.
  static EFI_STATUS EraseAll(EFI_HANDLE Handle) {
    auto* BlockIo = *ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
    auto* Erase = *ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Handle);
    EFI_ERASE_BLOCK_TOKEN Token{};
    // The size is in bytes: block 0 to LastBlock, times the block size, covers the whole medium.
    return Erase->EraseBlocks(Erase, 0, 0, &Token,
                              (BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize);
  }
};

TEST_F(FlashDriveTest, AUfsUnitWithItsDescriptorsAndErase) {
  TestDrive Drive(Flash(DriveKind::Ufs), 3);
  // The drive must hold data before the erase, or finding zeros at the end would prove nothing.
  Drive.Data.FillWithData();
  InMachine([&] {
    const EFI_HANDLE Unit = Drive.Attach().Namespace();
    auto* Info = *ProtocolOn<EFI_DISK_INFO_PROTOCOL>(Unit);
    EXPECT_EQ(Info->Interface, EFI_DISK_INFO_UFS_INTERFACE_GUID);
    const PathNode* Path = DevicePathFromHandle(Unit);
    const auto* Node = FindNode<UFS_DEVICE_PATH>(Path);
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->Lun, 0);

    auto* Config = *ProtocolOnPath<EFI_UFS_DEVICE_CONFIG_PROTOCOL>(Path);
    // The manufacturer's name comes from the model itself; the next two strings are those that
    // Flash set.
    EXPECT_EQ(DescriptorString(*Config, 20), "QZ");
    EXPECT_EQ(DescriptorString(*Config, 21), "KLUDG4UHDB");
    EXPECT_EQ(DescriptorString(*Config, 22), "UFS-123");
    UINT8 Byte = 0;
    UINT32 Size = 1;
    // The 0 after Config asks for a write, which the model does not offer.
    EXPECT_EQ(Config->RwUfsDescriptor(Config, 0, 0, 0, 0, &Byte, &Size), EFI_UNSUPPORTED);
    Size = 1;
    // The device has no string with index 9. Size is set again first, since the call before may
    // have changed it.
    EXPECT_EQ(Config->RwUfsDescriptor(Config, 1, 5, 9, 0, &Byte, &Size), EFI_DEVICE_ERROR);

    auto* Erase = *ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Unit);
    EFI_ERASE_BLOCK_TOKEN Token{};
    // 100 bytes are not a whole number of blocks.
    EXPECT_EQ(Erase->EraseBlocks(Erase, 0, 0, &Token, 100), EFI_INVALID_PARAMETER);
    // The full size counted from block 1 ends one block beyond the drive.
    EXPECT_EQ(Erase->EraseBlocks(Erase, 0, 1, &Token, DriveFixture::DefaultDriveSize),
              EFI_INVALID_PARAMETER)
        << "past the end";
    // The refused erases must have left the data alone; this has to be checked before the real
    // erase.
    EXPECT_TRUE(Drive.Data.HoldsData());
    EXPECT_EQ(EraseAll(Unit), EFI_SUCCESS);
  });
  EXPECT_TRUE(Drive.Data.IsAllZero());
}

TEST_F(FlashDriveTest, AnEmmcDeviceAndItsFaults) {
  // The status and the data are judged apart, because the lying drive returns success with its
  // data still there.
  struct Case {
    const char* What;
    std::optional<DriveFault> Fault;
    EFI_STATUS Erase;
    bool DataLeft;
  };
  const Case Cases[] = {
      {"sound", std::nullopt, EFI_SUCCESS, false},
      {"lying", DriveFault::ErasesNothing, EFI_SUCCESS, true},
      {"failing", DriveFault::EraseFails, EFI_DEVICE_ERROR, true},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    DriveSettings Settings = Flash(DriveKind::Emmc);
    if (Each.Fault) {
      Settings.With(*Each.Fault);
    }
    // Each case has its own drive, so the result of one erase cannot pass for that of the next.
    TestDrive Drive(Settings);
    Drive.Data.FillWithData();
    InMachine([&] {
      const EFI_HANDLE Device = Drive.Attach().Namespace();
      const auto* Node = FindNode<EMMC_DEVICE_PATH>(DevicePathFromHandle(Device));
      ASSERT_NE(Node, nullptr);
      const auto Info = ProtocolOn<EFI_DISK_INFO_PROTOCOL>(Device);
      ASSERT_TRUE(Info) << "the embedded device is found through Disk Info";
      EXPECT_EQ(Info->Interface, EFI_DISK_INFO_SD_MMC_INTERFACE_GUID);
      EXPECT_EQ(EraseAll(Device), Each.Erase);
    });
    EXPECT_EQ(Drive.Data.HoldsData(), Each.DataLeft);
    // This case's drive goes away at the end of the loop body, so the next case starts on a
    // restarted machine.
    Fw().PowerCycle();
  }
}

TEST_F(FlashDriveTest, WithoutTheAbilityThereIsNoEraseService) {
  DriveSettings Settings = Flash(DriveKind::Emmc);
  // Flash has switched the erase-block ability on, so it is cleared again here.
  Settings.Abilities = 0;
  Settings.With(DriveFault::ReadFails);
  TestDrive Drive(Settings);
  InMachine([&] {
    const EFI_HANDLE Device = Drive.Attach().Namespace();
    EXPECT_FALSE(ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Device));
    auto* BlockIo = *ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Device);
    alignas(8) UINT8 Block[512];
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, 0, 0, sizeof(Block), Block), EFI_DEVICE_ERROR);
    // The read fault must leave writes working.
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, sizeof(Block), Block), EFI_SUCCESS);
  });
}

}  // namespace
