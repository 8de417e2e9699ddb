// PartitionTableGuardDxe in the machine: the first backup, the restores with and without asking,
// the prompts of a changed table and of another disk, the disk that is gone, and the checks that
// keep a restore from writing what it should not.
#include <cstring>
#include <list>

#include "emulation/tests/drive_fixture.h"
#include "framework/device_path.h"
#include "include/partition_guard.h"
#include "include/variables.h"
#include "partition-guard/backup_record.h"
#include "partition-guard/tests/gpt_disk.h"
#include "platform/gpt_codec.h"
#include "tests/fake/test.h"

namespace {

using GptTest::Damage;
using GptTest::TestDisk;

constexpr std::u16string_view BackupName = u"QZ_GptBackupNvramVariable";
constexpr std::u16string_view SettingName = u"QZ_GptSaveRestore";

struct BootOutcome {
  Fake::Ending How;
  /// What F0B49B86 held after the check; nothing when the check ended in a reset.
  std::optional<std::vector<UINT8>> GptValid;
  UINTN VariableWrites;
};

class GuardTest : public Fake::FirmwareTest {
 protected:
  explicit GuardTest(std::string Description = "status_reporting=0")
      : FirmwareTest(std::move(Description)) {}

  void SetUp() override {
    GptTest::WriteGpt(System);
    Original = System.Bytes;
    GptTest::StoreBootOption(System);
    GptTest::StoreGuardSettings(/*Switch=*/1, /*Policy=*/1);
  }

  /// One boot up to the guard's two triggers, with these disks attached; a boot that returns is
  /// followed by a power cycle.
  BootOutcome Boot(std::initializer_list<TestDisk*> Disks) {
    return BootAttaching([&] {
      for (TestDisk* Disk : Disks) {
        Disk->Attach();
      }
    });
  }

  BootOutcome BootAttaching(const std::function<void()>& Attach) {
    EXPECT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "PartitionTableGuardDxe"}),
              Fake::Ending::Returned);
    const UINTN Before = Fw().Store().Writes();
    BootOutcome Outcome{};
    Outcome.How = Fw().Run([&] {
      Attach();
      EXPECT_EQ(InstallSignal<QZ_GPT_RESTORE_TRIGGER_PROTOCOL>(), EFI_SUCCESS);
      EXPECT_EQ(InstallSignal<QZ_GPT_BACKUP_TRIGGER_PROTOCOL>(), EFI_SUCCESS);
    });
    Outcome.VariableWrites = Fw().Store().Writes() - Before;
    if (const auto Valid = Fw().Store().Read(u"F0B49B86", QZ_SETUP_VARIABLE_GUID)) {
      EXPECT_EQ(Valid->Attributes, VARIABLE_BS_RT) << "F0B49B86 is volatile";
      Outcome.GptValid = Valid->Data;
    }
    if (Outcome.How == Fake::Ending::Returned) {
      EXPECT_TRUE(Person().Finished()) << Person().Describe();
      Fw().PowerCycle();
    }
    return Outcome;
  }

  BootOutcome Boot() { return Boot({&System}); }

  std::optional<Fake::VariableRecord> Stored(std::u16string_view Name) {
    return Fw().Store().Read(Name, QZ_SETUP_VARIABLE_GUID);
  }

  void SetPolicy(UINT8 Policy) {
    Fw().Store().Put(u"QZ_MbrGptRecoveryPolicy", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     {Policy});
  }

  /// The first boot, which takes the backup.
  void TakeBackup() {
    const BootOutcome First = Boot();
    ASSERT_EQ(First.How, Fake::Ending::Returned);
    ASSERT_EQ(First.GptValid, std::vector<UINT8>{1});
  }

  TestDisk System;
  std::vector<UINT8> Original;
};

TEST_F(GuardTest, TheFirstBootTakesABackupAndAnUnchangedBootWritesNothing) {
  const BootOutcome First = Boot();
  EXPECT_EQ(First.How, Fake::Ending::Returned);
  EXPECT_EQ(First.GptValid, std::vector<UINT8>{1});
  EXPECT_EQ(System.Writes, 0U);
  const auto Backup = Stored(BackupName);
  ASSERT_TRUE(Backup);
  EXPECT_EQ(Backup->Attributes, VARIABLE_NV_BS);
  const auto Record = ParseGptBackupRecord(Backup->Data);
  ASSERT_TRUE(Record);
  DiskIdentity Serial{'G', 'P', 'T', '-', '0', '0', '0', '1', 0};
  std::fill(Serial.begin() + 9, Serial.end(), ' ');
  EXPECT_EQ(Record->Header.Identity, Serial) << "the padding after one NUL stays as read";
  EXPECT_FALSE(Fw().LogHas("[scope] begin")) << "no prompt";
  EXPECT_TRUE(Fw().LogHas("[scope] end")) << "every check ends the screens' scope";

  const BootOutcome Second = Boot();
  EXPECT_EQ(Second.How, Fake::Ending::Returned);
  EXPECT_EQ(Second.GptValid, std::vector<UINT8>{1});
  EXPECT_EQ(System.Writes, 0U) << "no disk block";
  EXPECT_EQ(Second.VariableWrites, 1U) << "F0B49B86 only";
  EXPECT_EQ(Stored(BackupName)->Data, Backup->Data);
}

TEST_F(GuardTest, ADamagedTableIsRestoredAtOnceByTheAutomaticPolicy) {
  struct Case {
    UINT32 BlockSize;
    Damage Where;
  };
  for (const Case Each : {Case{512, Damage::Primary}, Case{512, Damage::Backup},
                          Case{4096, Damage::Both}, Case{4096, Damage::Backup}}) {
    SCOPED_TRACE(testing::Message() << Each.BlockSize << " " << static_cast<int>(Each.Where));
    Fw().Store().Erase(BackupName, QZ_SETUP_VARIABLE_GUID);
    System = TestDisk({.BlockSize = Each.BlockSize});
    GptTest::WriteGpt(System);
    Original = System.Bytes;
    TakeBackup();

    GptTest::DamageGpt(System, Each.Where);
    EXPECT_EQ(Boot().How, Fake::Ending::ColdReset);
    EXPECT_TRUE(Fw().LogHas("HDD GPT was found corrupted and has been recovered automatically"));
    EXPECT_TRUE(System.Bytes == Original) << "byte for byte";
    EXPECT_GE(System.Flushes, 1U);

    const UINTN Writes = System.Writes;
    EXPECT_EQ(Boot().GptValid, std::vector<UINT8>{1});
    EXPECT_EQ(System.Writes, Writes);
  }
}

TEST_F(GuardTest, BackupEntriesThatDifferFromThePrimaryOnesAreADamagedTable) {
  TakeBackup();
  // One byte of an unused backup entry, with the backup header's two CRCs made right again.
  const UINT32 Block = System.Shape.BlockSize;
  UINT8* Header = System.Bytes.data() + System.LastBlock() * Block;
  UINT8* Entries = System.Bytes.data() + (System.LastBlock() - System.EntryBlocks()) * Block;
  Entries[100 * 128 + 40] ^= 0x01;
  const UINT32 ArrayCrc = GptTest::Crc32(Entries, 16384);
  std::memcpy(Header + 88, &ArrayCrc, 4);
  std::memset(Header + 16, 0, 4);
  const UINT32 HeaderCrc = GptTest::Crc32(Header, 92);
  std::memcpy(Header + 16, &HeaderCrc, 4);
  const std::vector<UINT8> Changed = System.Bytes;

  // Asked as a damaged table, not as a valid one that differs from the backup.
  SetPolicy(0);
  Person().Choose("Corrupted System HDD GPT.", "No");
  const BootOutcome Refused = Boot();
  EXPECT_EQ(Refused.How, Fake::Ending::Returned);
  EXPECT_EQ(Refused.GptValid, std::vector<UINT8>{0});
  EXPECT_TRUE(System.Bytes == Changed);
}

TEST_F(GuardTest, ThePromptingPolicyAsksAndNoWritesNothing) {
  SetPolicy(0);
  TakeBackup();
  GptTest::DamageGpt(System, Damage::Primary);
  const std::vector<UINT8> Damaged = System.Bytes;

  Person().Choose("Corrupted System HDD GPT.", "No");
  const BootOutcome Refused = Boot();
  EXPECT_EQ(Refused.How, Fake::Ending::Returned);
  EXPECT_EQ(Refused.GptValid, std::vector<UINT8>{0});
  EXPECT_TRUE(System.Bytes == Damaged);
  EXPECT_TRUE(Fw().LogHas("[default] No"));

  Person().Choose("Corrupted System HDD GPT.", "Yes");
  EXPECT_EQ(Boot().How, Fake::Ending::ColdReset);
  EXPECT_TRUE(System.Bytes == Original);
  EXPECT_FALSE(Fw().LogHas("recovered automatically")) << "the notice belongs to the policy";
}

TEST_F(GuardTest, AValidButDifferentTableIsPutBackByTheAutomaticPolicy) {
  TakeBackup();
  GptTest::WriteGpt(System, {.Partitions = 3, .Seed = 2});
  EXPECT_EQ(Boot().How, Fake::Ending::ColdReset);
  EXPECT_FALSE(Fw().LogHas("HDD GPT is valid and it is different")) << "no prompt";
  EXPECT_TRUE(System.Bytes == Original);
}

TEST_F(GuardTest, ANumberedPromptAsksAgainUntilItGetsADigitItKnows) {
  SetPolicy(0);
  TakeBackup();
  GptTest::WriteGpt(System, {.Partitions = 3, .Seed = 2});
  const std::vector<UINT8> Changed = System.Bytes;
  const std::string Text = "HDD GPT is valid and it is different than backup GPT.";
  Person().Type(Text, "4").Press(Text, {Fake::Escape}).Type(Text, "1");
  const BootOutcome Chosen = Boot();
  EXPECT_EQ(Chosen.How, Fake::Ending::Returned);
  EXPECT_TRUE(System.Bytes == Changed) << "the backup follows the disk";

  const BootOutcome Next = Boot();
  EXPECT_EQ(Next.How, Fake::Ending::Returned);
  EXPECT_EQ(Next.VariableWrites, 1U) << "the new backup matches: nothing to ask";
}

TEST_F(GuardTest, AnotherDiskInThePlaceOfTheSystemDiskIsNeverWritten) {
  TakeBackup();
  TestDisk Other({.Serial = "GPT-0002"});
  GptTest::WriteGpt(Other, {.Partitions = 1, .Seed = 3});
  const std::vector<UINT8> Untouched = Other.Bytes;

  Person().Type("Backup GPT is available but HDD has changed.", "2");
  const BootOutcome Changed = Boot({&Other});
  EXPECT_EQ(Changed.How, Fake::Ending::Returned);
  EXPECT_TRUE(Other.Bytes == Untouched);
  EXPECT_EQ(Other.Writes, 0U);
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A})) << "the feature is off";

  // Damaged, another disk is not restored either: the feature goes off again.
  GptTest::StoreGuardSettings(1, 1);
  GptTest::DamageGpt(Other, Damage::Both);
  const std::vector<UINT8> Damaged = Other.Bytes;
  EXPECT_EQ(Boot({&Other}).How, Fake::Ending::Returned);
  EXPECT_TRUE(Other.Bytes == Damaged);
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A}));
}

TEST_F(GuardTest, WithoutABackupADamagedTableSwitchesTheFeatureOff) {
  GptTest::DamageGpt(System, Damage::Primary);
  const BootOutcome Outcome = Boot();
  EXPECT_EQ(Outcome.GptValid, std::vector<UINT8>{0});
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A})) << "byte 1 is kept";
  EXPECT_FALSE(Stored(BackupName));
  EXPECT_EQ(System.Writes, 0U);
}

TEST_F(GuardTest, ABootOptionThroughUsbNamesNoSystemDisk) {
  // The system disk's own port behind a USB node, in an option that the boot filter lets through.
  std::vector<UINT8> Path;
  const auto Add = [&Path](const auto& Node) {
    const auto* Start = reinterpret_cast<const UINT8*>(&Node);
    Path.insert(Path.end(), Start, Start + sizeof(Node));
  };
  Add(ACPI_HID_DEVICE_PATH{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0});
  Add(PCI_DEVICE_PATH{.Function = 0, .Device = System.Shape.PciDevice});
  Add(USB_DEVICE_PATH{.ParentPortNumber = 1, .InterfaceNumber = 0});
  Add(SATA_DEVICE_PATH{.HbaPortNumber = System.Shape.Port, .PortMultiplierPortNumber = 0xFFFF});
  GptTest::StoreBootOptionFor(Path);
  Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   {0, 0, 0, 0, 0, /*UsbStorageBoot=*/1});

  const BootOutcome Outcome = Boot();
  EXPECT_EQ(Outcome.How, Fake::Ending::Returned);
  EXPECT_FALSE(Stored(BackupName)) << "no backup of a disk that was not found";
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A}));
}

TEST_F(GuardTest, AMissingDiskInTheSpecialStateClearsTheFastBootBitAndResets) {
  auto& Cmos = Fw().Hardware().Cmos();
  Cmos[0x41] = 0x03;
  EXPECT_EQ(Boot({}).How, Fake::Ending::ColdReset);
  EXPECT_EQ(Cmos[0x41], 0x02);
  UINT16 Sum = 0;
  for (UINTN Register = 0x40; Register < 0x6E; Register++) {
    Sum += Cmos[Register];
  }
  EXPECT_EQ(Cmos[0x6E], Sum >> 8);
  EXPECT_EQ(Cmos[0x6F], Sum & 0xFF);
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{1, 0x5A}));

  // Out of the special state the feature goes off instead.
  const BootOutcome Outcome = Boot({});
  EXPECT_EQ(Outcome.How, Fake::Ending::Returned);
  EXPECT_EQ(Outcome.GptValid, std::vector<UINT8>{0});
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A}));
}

TEST_F(GuardTest, AFailedReadIsNoDamagedTable) {
  TakeBackup();
  System.ReadsFail = true;
  const BootOutcome Outcome = Boot();
  EXPECT_EQ(Outcome.How, Fake::Ending::Returned);
  EXPECT_EQ(Outcome.GptValid, std::vector<UINT8>{0});
  EXPECT_EQ(System.Writes, 0U);
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{1, 0x5A})) << "the feature stays on";
  EXPECT_TRUE(Stored(BackupName));
}

TEST_F(GuardTest, NothingIsWrittenUnlessRecordImageAndDiskAgree) {
  TakeBackup();
  const std::vector<UINT8> Good = Stored(BackupName)->Data;

  // Another MBR boot code, which no CRC of the table covers, packed and sealed again: only the
  // digest tells that the image is not the one that was taken.
  std::vector<UINT8> Forged;
  InMachine([&] {
    auto Image = UnpackRuns(std::span(Good).subspan(64), 0x4600);
    ASSERT_TRUE(Image && Image->size() == 0x4600);
    (*Image)[100] ^= 0xFF;
    const auto Packed = PackRuns(*Image);
    ASSERT_TRUE(Packed);
    Forged.assign(Good.begin(), Good.begin() + 64);
    Forged.insert(Forged.end(), Packed->begin(), Packed->end());
  });
  const UINT64 Size = Forged.size() - 64;
  std::memcpy(Forged.data() + 56, &Size, 8);
  const UINT32 Crc = GptTest::Crc32(Forged.data() + 64, Forged.size() - 64);
  std::memcpy(Forged.data(), &Crc, 4);
  // A bit flipped without a new CRC: no record at all.
  std::vector<UINT8> Flipped = Good;
  Flipped.back() ^= 0x01;

  for (const auto& Record : {Forged, Flipped}) {
    Fw().Store().Put(BackupName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, Record);
    GptTest::StoreGuardSettings(1, 1);
    GptTest::WriteGpt(System);
    GptTest::DamageGpt(System, Damage::Primary);
    const std::vector<UINT8> Damaged = System.Bytes;
    EXPECT_EQ(Boot().How, Fake::Ending::Returned);
    EXPECT_TRUE(System.Bytes == Damaged);
  }

  // The same serial on a larger disk: the image's backup header does not belong at its end.
  TestDisk Larger({.Size = 8 << 20});
  GptTest::WriteGpt(Larger);
  GptTest::DamageGpt(Larger, Damage::Primary);
  const std::vector<UINT8> Damaged = Larger.Bytes;
  Fw().Store().Put(BackupName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, Good);
  GptTest::StoreGuardSettings(1, 1);
  EXPECT_EQ(Boot({&Larger}).How, Fake::Ending::Returned);
  EXPECT_TRUE(Larger.Bytes == Damaged);
  EXPECT_EQ(Larger.Writes, 0U);
}

TEST_F(GuardTest, ARestoreThatLeavesNoValidTableEndsWithoutAReset) {
  TakeBackup();
  GptTest::DamageGpt(System, Damage::Both);
  System.WritesVanish = true;
  for (int Boots = 0; Boots < 2; Boots++) {
    const BootOutcome Outcome = Boot();
    EXPECT_EQ(Outcome.How, Fake::Ending::Returned) << "no boot loop";
    EXPECT_EQ(Outcome.GptValid, std::vector<UINT8>{0});
  }
  EXPECT_FALSE(Fw().LogHas("recovered automatically"));
}

TEST_F(GuardTest, NoBackupIsTakenThatCouldNotBeRestoredExactly) {
  struct Case {
    const char* What;
    GptTest::DiskShape Disk;
    GptTest::GptShape Table;
  };
  const Case Cases[] = {
      {"a disk without a serial number", {.Serial = ""}, {}},
      {"usable space inside the 16 KiB that a restore writes", {}, {.FirstUsable = 20}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    System = TestDisk(Each.Disk);
    GptTest::WriteGpt(System, Each.Table);
    const BootOutcome Outcome = Boot();
    EXPECT_EQ(Outcome.How, Fake::Ending::Returned);
    EXPECT_FALSE(Stored(BackupName));
    EXPECT_EQ(Outcome.VariableWrites, 1U) << "F0B49B86 only";
  }
}

TEST_F(GuardTest, ARecordOfAnAllZeroIdentityMatchesNoDisk) {
  TakeBackup();
  std::vector<UINT8> Record = Stored(BackupName)->Data;
  std::fill_n(Record.begin() + 4, GPT_DISK_IDENTITY_SIZE, 0);
  Fw().Store().Put(BackupName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, Record);
  System = TestDisk({.Serial = ""});
  GptTest::WriteGpt(System);
  GptTest::DamageGpt(System, Damage::Primary);
  EXPECT_EQ(Boot().How, Fake::Ending::Returned);
  EXPECT_EQ(System.Writes, 0U);
}

TEST_F(GuardTest, PowerCutAtAnyWriteOfARestoreIsCompletedAtTheNextBoot) {
  TakeBackup();
  GptTest::DamageGpt(System, Damage::Both);
  const std::vector<UINT8> Damaged = System.Bytes;
  ASSERT_EQ(Boot().How, Fake::Ending::ColdReset);
  const UINTN WritesOfARestore = System.Writes;
  ASSERT_GT(WritesOfARestore, 3U);

  for (UINTN Cut = 1; Cut <= WritesOfARestore; Cut++) {
    SCOPED_TRACE(testing::Message() << "power cut at write " << Cut);
    System.Bytes = Damaged;
    System.CutPowerAtWrite(Cut);
    EXPECT_EQ(Boot().How, Fake::Ending::Returned);
    System.CutPowerAtWrite(0);
    // A cut after the last block that differed leaves a whole table, with nothing to do.
    const BootOutcome Next = Boot();
    EXPECT_TRUE(Next.How == Fake::Ending::ColdReset || Next.GptValid == std::vector<UINT8>{1});
    EXPECT_TRUE(System.Bytes == Original);
  }
}

TEST_F(GuardTest, AFailedAllocationLeavesTheDiskAsItWasOrWhole) {
  TakeBackup();
  GptTest::DamageGpt(System, Damage::Both);
  const std::vector<UINT8> Damaged = System.Bytes;
  for (UINTN Failing = 1;; Failing++) {
    SCOPED_TRACE(testing::Message() << "allocation " << Failing << " fails");
    System.Bytes = Damaged;
    // A failure while the disk is searched for counts as a missing disk, which switches the guard
    // off; each run starts switched on.
    GptTest::StoreGuardSettings(1, 1);
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "PartitionTableGuardDxe"}),
              Fake::Ending::Returned);
    // A policy that cannot be read asks, and is answered No.
    Person().Choose("Corrupted System HDD GPT.", "No");
    Fw().Pool().FailAllocation(Failing);
    const Fake::Ending How = Fw().Run([&] {
      System.Attach();
      Ignore(InstallSignal<QZ_GPT_RESTORE_TRIGGER_PROTOCOL>());
    });
    const bool Failed = Fw().Pool().FailureHappened();
    Fw().Pool().FailAllocation(0);
    EXPECT_TRUE(System.Bytes == Damaged || System.Bytes == Original);
    EXPECT_TRUE(How == Fake::Ending::Returned || System.Bytes == Original)
        << "a reset only after a whole restore";
    if (How == Fake::Ending::Returned) {
      Fw().PowerCycle();
    }
    if (!Failed) {
      EXPECT_EQ(How, Fake::Ending::ColdReset);
      break;
    }
  }
}

/// Disk I/O over a modelled drive's Block I/O, for the whole-block transfers that the guard makes.
struct BlockDiskIo : EFI_DISK_IO_PROTOCOL {
  explicit BlockDiskIo(EFI_BLOCK_IO_PROTOCOL& Blocks) : EFI_DISK_IO_PROTOCOL{}, BlockIo(Blocks) {
    ReadDisk = [](EFI_DISK_IO_PROTOCOL* This, UINT32 MediaId, UINT64 Offset, UINTN Size,
                  void* Buffer) {
      EFI_BLOCK_IO_PROTOCOL& Io = static_cast<BlockDiskIo*>(This)->BlockIo;
      const UINT32 Block = Io.Media->BlockSize;
      if (Offset % Block != 0 || Size % Block != 0) {
        return EFI_UNSUPPORTED;
      }
      return Io.ReadBlocks(&Io, MediaId, Offset / Block, Size, Buffer);
    };
  }

  EFI_BLOCK_IO_PROTOCOL& BlockIo;
};

TEST_F(GuardTest, AUfsDeviceIsKnownByItsJoinedNamesOnlyWhenTheyFitTwentyBytes) {
  struct Case {
    const char* Model;
    const char* Serial;
    std::optional<std::string> Identity;
  };
  const Case Cases[] = {
      {"M1", "S-01", "QZ-M1-S-01"}, {"KLUDG4UHDB", "UFS-0003", std::nullopt},  // 22 characters
  };
  std::list<BlockDiskIo> Adapters;
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Model);
    Fw().Store().Erase(BackupName, QZ_SETUP_VARIABLE_GUID);
    DriveSettings Settings;
    Settings.Kind = DriveKind::Ufs;
    Settings.Model = FixedAscii<40>(Each.Model);
    Settings.Serial = FixedAscii<20>(Each.Serial);
    DriveFixture::TestDrive Drive(Settings, /*Slot=*/2);
    TestDisk Layout({.Size = DriveFixture::DefaultDriveSize});
    GptTest::WriteGpt(Layout);
    Drive.Data.Bytes = Layout.Bytes;

    EXPECT_EQ(BootAttaching([&] {
                const EFI_HANDLE Unit = Drive.Attach().Namespace();
                auto* Blocks = *ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Unit);
                EFI_HANDLE Handle = Unit;
                ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_DISK_IO_PROTOCOL::Guid,
                                                        EFI_NATIVE_INTERFACE,
                                                        &Adapters.emplace_back(*Blocks)),
                          EFI_SUCCESS);
                GptTest::StoreBootOptionFor(PathBytes(DevicePathFromHandle(Unit)));
              }).How,
              Fake::Ending::Returned);
    const auto Backup = Stored(BackupName);
    ASSERT_EQ(Backup.has_value(), Each.Identity.has_value());
    if (Each.Identity) {
      DiskIdentity Expected{};
      std::ranges::copy(*Each.Identity, Expected.begin());
      const auto Record = ParseGptBackupRecord(Backup->Data);
      ASSERT_TRUE(Record);
      EXPECT_EQ(Record->Header.Identity, Expected);
    }
    EXPECT_TRUE(Drive.Data.Bytes == Layout.Bytes);
  }
}

/// With the platform's gate open, the backup moves into the SMM store.
class SmmStoreGuardTest : public GuardTest {
 protected:
  SmmStoreGuardTest() : GuardTest("status_reporting=1") {}
};

TEST_F(SmmStoreGuardTest, TheBackupMovesIntoTheStoreAndIsRestoredFromIt) {
  TakeBackup();
  EXPECT_FALSE(Stored(BackupName)) << "moved by the setting trigger";
  GptTest::DamageGpt(System, Damage::Primary);
  EXPECT_EQ(Boot().How, Fake::Ending::ColdReset);
  EXPECT_TRUE(System.Bytes == Original);

  std::vector<UINT8> Events;
  for (const Fake::StatusCodeRecord& Code : Fw().StatusCodes()) {
    if (Code.Type == 0x40000001 && Code.Value == 0xF0870000 && Code.Data.size() == 16) {
      EXPECT_EQ(Code.Data[8], 0x80);
      Events.push_back(Code.Data[9]);
      Events.push_back(Code.Data[10]);
    }
  }
  EXPECT_EQ(Events, (std::vector<UINT8>{46, 2, 47, 4}));
}

TEST_F(SmmStoreGuardTest, SwitchedOffTheSettingTriggerDeletesBothStores) {
  TakeBackup();
  // A record that an earlier boot left in the variable goes too.
  Fw().Store().Put(BackupName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, {1, 2, 3});
  GptTest::StoreGuardSettings(0, 1);
  Boot();
  EXPECT_FALSE(Stored(BackupName));

  // Back on, there is no backup to restore from: the damaged table switches the feature off.
  GptTest::StoreGuardSettings(1, 1);
  GptTest::DamageGpt(System, Damage::Primary);
  const std::vector<UINT8> Damaged = System.Bytes;
  EXPECT_EQ(Boot().How, Fake::Ending::Returned);
  EXPECT_TRUE(System.Bytes == Damaged);
  EXPECT_EQ(Stored(SettingName)->Data, (std::vector<UINT8>{0, 0x5A}));
}

TEST_F(SmmStoreGuardTest, AShortSettingLeavesTheBackupWhereItIs) {
  Fw().Store().Put(BackupName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, {1, 2, 3});
  Fw().Store().Put(SettingName, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {1});
  Boot();
  EXPECT_TRUE(Stored(BackupName));
}

/// The platform has locked the backup's place.
class LockedGuardTest : public GuardTest {
 protected:
  LockedGuardTest() : GuardTest("status_reporting=1\ngpt_backup_locked=1") {}
};

TEST_F(LockedGuardTest, WhileTheLockBoxHoldsNeitherMigrationNorDeletionHappens) {
  TakeBackup();
  EXPECT_TRUE(Stored(BackupName)) << "not moved";
  GptTest::StoreGuardSettings(0, 1);
  Boot();
  EXPECT_TRUE(Stored(BackupName)) << "not deleted";
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(GuardTest, EachFailedAllocationOrWriteOnTheFirstBootIsSurvived) {
  SweepFaults(
      {.Arrange =
           [&] {
             SetUp();
             ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
           },
       .Drive =
           [&] {
             const bool Started = Start("PartitionTableGuardDxe") == EFI_SUCCESS;
             const Fake::Ending How = Fw().Run([&] {
               System.Attach();
               Ignore(InstallSignal<QZ_GPT_RESTORE_TRIGGER_PROTOCOL>());
               Ignore(InstallSignal<QZ_GPT_BACKUP_TRIGGER_PROTOCOL>());
             });
             EXPECT_TRUE(System.Bytes == Original) << "the disk is only read";
             return Started && How == Fake::Ending::Returned && Stored(BackupName);
           },
       .Holds = [&] { return static_cast<bool>(ParseGptBackupRecord(Stored(BackupName)->Data)); }});
}

}  // namespace
