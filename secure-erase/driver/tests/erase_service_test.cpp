// The erase service driver: its protocol and question handler, the unattended erases and the
// boot-time erase of the embedded storage device, on modelled drives.
#include "include/erase_service.h"

#include "emulation/tests/drive_fixture.h"
#include "include/platform_services.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "secure-erase/app/tests/erase_records.h"
#include "secure-erase/driver/erase_service.h"
#include "secure-erase/lib/erase_log.h"
#include "tests/fake/test.h"

EFI_STATUS SecureEraseDxeMain();

namespace {

using DriveFixture::TestDrive;

DriveSettings AtaSettings(const char* Serial) {
  DriveSettings Made;
  Made.Model = FixedAscii<40>("QZ SATA SSD 860");
  Made.Serial = FixedAscii<20>(Serial);
  Made.With(DriveAbility::Security).With(DriveAbility::EnhancedErase);
  return Made;
}

class EraseServiceTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     std::vector<UINT8>(88, 0));
  }

  static QZ_ERASE_SERVICE_PROTOCOL* Service() {
    return static_cast<QZ_ERASE_SERVICE_PROTOCOL*>(
        Fake::Machine().Handles().Find(QZ_ERASE_SERVICE_PROTOCOL::Guid));
  }

  static SETUP_QUESTION_HANDLER Handler() {
    SETUP_QUESTION_HANDLER Found = nullptr;
    const auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    return Registry && !EFI_ERROR(Registry->Lookup(QZ_SECURE_ERASE_QUESTION_ID, &Found)) ? Found
                                                                                         : nullptr;
  }

  UINT64 LoggedStatus() {
    const auto Stored = Fw().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID);
    UINT64 Status = 0;
    std::memcpy(&Status, Stored->Data.data() + 80, sizeof(Status));
    return Status;
  }
};

TEST_F(EraseServiceTest, TheServiceLastsUntilTheBootUserInterfaceIsReady) {
  InMachine([] { ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS); });
  ASSERT_NE(Service(), nullptr);
  InMachine([] { EXPECT_NE(Handler(), nullptr); });
  InMachine([] { ASSERT_EQ(InstallSignal<QZ_BOOT_UI_READY_PROTOCOL>(), EFI_SUCCESS); });
  EXPECT_EQ(Service(), nullptr);
}

TEST_F(EraseServiceTest, TheSetupHandlerStartsTheApplicationForItsQuestionOnly) {
  InMachine([] {
    ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
    SETUP_QUESTION_CALLBACK_ARGS Other{.QuestionId = 0xF003};
    EXPECT_EQ(Handler()(&Other), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Handler()(nullptr), EFI_INVALID_PARAMETER);
  });
  EXPECT_FALSE(Fw().LogHas("No drives were found.")) << "nothing was started";

  Person().Choose("No drives were found.", "Abort");
  InMachine([] {
    SETUP_QUESTION_CALLBACK_ARGS Erase{.QuestionId = QZ_SECURE_ERASE_QUESTION_ID};
    EXPECT_EQ(Handler()(&Erase), EFI_SUCCESS);
  });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
}

TEST_F(EraseServiceTest, TheListIsBuiltOnceAndNumberedFrom5000) {
  TestDrive First(AtaSettings("ATA-1"), 0);
  TestDrive Second(AtaSettings("ATA-2"), 1);
  InMachine([&] {
    First.Attach();
    Second.Attach();
    ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
    LIST_ENTRY* Head = Service()->BuildDriveList(false);
    std::vector<UINT16> Ids;
    for (LIST_ENTRY* Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
      Ids.push_back(reinterpret_cast<ERASE_DRIVE_RECORD*>(Link)->DriveId);
    }
    EXPECT_EQ(Ids, (std::vector<UINT16>{0x5000, 0x5001}));
    EXPECT_EQ(Service()->BuildDriveList(false), Head) << "the same list, not a new inventory";
    EXPECT_NE(Service()->BuildDriveList(true), Head) << "a rebuild starts a new list";
  });
}

TEST_F(EraseServiceTest, ALockedDriveResetsTheMachineAfterThePlatformsHook) {
  TestDrive Open(AtaSettings("ATA-1"));
  InMachine([&] {
    Open.Attach();
    ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
    Service()->ResetIfLockedDrive();
  });
  Fw().PowerCycle();
  SetUp();

  DriveSettings Locked = AtaSettings("ATA-2");
  Locked.Password = FixedAscii<32>("drivepass");
  TestDrive Protected(Locked);
  EXPECT_EQ(Fw().Run([&] {
    Protected.Attach();
    ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
    Service()->ResetIfLockedDrive();
  }),
            Fake::Ending::ColdReset);
  EXPECT_TRUE(Fw().LogHas("[reset-hook]"));
}

TEST_F(EraseServiceTest, TheUnattendedEraseErasesOpenDrivesAndLeavesNoPasswordBehind) {
  struct Case {
    const char* Name;
    std::optional<DriveFault> Fault;
    bool Protected;
    bool Erased;
    UINT64 Logged;
  };
  const UINT64 Failed = static_cast<UINT64>(EFI_ABORTED);
  const Case Cases[] = {
      {"sound", {}, false, true, 0},
      {"failing", DriveFault::EraseFails, false, false, Failed},
      // Nothing checks an unattended erase: a drive that lies is taken at its word.
      {"lying", DriveFault::ErasesNothing, false, true, 0},
      {"with a password", {}, true, false, 0xEEEE},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    DriveSettings Settings = AtaSettings("ATA-9");
    if (Each.Fault) {
      Settings.With(*Each.Fault);
    }
    if (Each.Protected) {
      Settings.Password = FixedAscii<32>("owner");
    }
    TestDrive Drive(Settings);
    Drive.Data.FillWithData();
    Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     std::vector<UINT8>(88, 0xEE));
    InMachine([&] {
      ModelledDrive& Attached = Drive.Attach();
      if (Each.Protected) {
        // Unlocked as the drive password lock would, so that the drive is listed but has a
        // password.
        std::array<UINT8, 512> Block{};
        std::memcpy(Block.data() + 2, "owner", 5);
        EFI_ATA_COMMAND_BLOCK Unlock{.AtaCommand = 0xF2, .AtaDeviceHead = 0xE0};
        EFI_ATA_STATUS_BLOCK Status{};
        EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{.Asb = &Status,
                                                .Acb = &Unlock,
                                                .Timeout = 30'000'000,
                                                .OutDataBuffer = Block.data(),
                                                .OutTransferLength = 512,
                                                .Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT,
                                                .Length = 0xA0};
        ASSERT_EQ(Attached.Ata()->Execute(Packet), EFI_SUCCESS);
      }
      ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
      Service()->BuildDriveList(false);
      Service()->EraseAllDrives();
      EXPECT_EQ(Attached.Ata()->SecurityState() == AtaSecurityState::Sec1, !Each.Protected)
          << "no temporary password is left on the drive";
    });
    EXPECT_EQ(Drive.Data.HoldsData(), !Each.Erased || Each.Fault == DriveFault::ErasesNothing);
    EXPECT_EQ(EraseRecords::LastOutcome(), Each.Erased ? EraseDone : EraseNotDone);
    const UINT64 Logged = LoggedStatus();
    EXPECT_EQ(Each.Logged == 0xEEEE ? Logged == 0xEEEEEEEEEEEEEEEEULL : Logged == Each.Logged, true)
        << "a failure is recorded before the drive is changed, success once it is erased, and a "
           "drive that is "
           "skipped leaves the log alone";
    Fw().PowerCycle();
    SetUp();
  }
}

TEST_F(EraseServiceTest, WithoutThePathServiceThePciLocationDecides) {
  DriveSettings Sound;
  Sound.Kind = DriveKind::Emmc;
  Sound.With(DriveAbility::EraseBlock);
  DriveSettings Failing = Sound;
  Failing.With(DriveFault::EraseFails);
  TestDrive First(Failing, 2);
  TestDrive Second(Sound, 3);
  First.Data.FillWithData();
  Second.Data.FillWithData();
  // Without the platform's path service, the PCI location decides; both devices sit at it here.
  static EMBEDDED_STORAGE_LOCATION Location{};
  static QZ_EMBEDDED_STORAGE_PCI_PROTOCOL Pci{};
  Pci.GetLocation = [](EMBEDDED_STORAGE_LOCATION* Where) {
    *Where = Location;
    return EFI_SUCCESS;
  };
  InMachine([&] {
    First.Attach();
    Second.Attach();
    for (const UINTN Slot : {2, 3}) {
      Location = {.Bus = 0, .Device = static_cast<UINT8>(0x10 + Slot), .Function = 0};
      EFI_HANDLE Handle = nullptr;
      Pci.IsPresent = [] -> BOOLEAN { return true; };
      if (Slot == 2) {
        ASSERT_EQ(Fw().Handles().Install(&Handle, &QZ_EMBEDDED_STORAGE_PCI_PROTOCOL::Guid, &Pci),
                  EFI_SUCCESS);
      }
    }
    // The location names the second device only; the first is left alone.
    EXPECT_EQ(EraseEmbeddedStorageDevice(), EFI_SUCCESS);
  });
  EXPECT_TRUE(First.Data.HoldsData());
  EXPECT_FALSE(Second.Data.HoldsData());
}

TEST_F(EraseServiceTest, EveryMatchingEmbeddedDeviceIsErasedAndAFailureIsTheResult) {
  DriveSettings Sound;
  Sound.Kind = DriveKind::Emmc;
  Sound.With(DriveAbility::EraseBlock);
  DriveSettings Failing = Sound;
  Failing.With(DriveFault::EraseFails);
  TestDrive First(Failing, 2);
  TestDrive Second(Sound, 3);
  First.Data.FillWithData();
  Second.Data.FillWithData();
  // The root bridge alone: a prefix of both devices' paths.
  static const std::vector<UINT8> RootOnly = [] {
    const ACPI_HID_DEVICE_PATH Root{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0};
    std::vector<UINT8> Path(reinterpret_cast<const UINT8*>(&Root),
                            reinterpret_cast<const UINT8*>(&Root) + sizeof(Root));
    const EFI_DEVICE_PATH_PROTOCOL End{END_ENTIRE_NODE, sizeof(EFI_DEVICE_PATH_PROTOCOL)};
    Path.insert(Path.end(), reinterpret_cast<const UINT8*>(&End),
                reinterpret_cast<const UINT8*>(&End) + sizeof(End));
    return Path;
  }();
  static QZ_EMBEDDED_STORAGE_PATH_PROTOCOL Paths{[](const EFI_DEVICE_PATH_PROTOCOL** Path) {
    *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(RootOnly.data());
    return EFI_SUCCESS;
  }};
  InMachine([&] {
    First.Attach();
    Second.Attach();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, &QZ_EMBEDDED_STORAGE_PATH_PROTOCOL::Guid, &Paths),
              EFI_SUCCESS);
    EXPECT_EQ(EraseEmbeddedStorageDevice(), EFI_DEVICE_ERROR)
        << "a later success does not hide the failure";
  });
  EXPECT_FALSE(Second.Data.HoldsData()) << "the walk goes on after a failure";
}

/// The platform's view of the embedded storage device, as a test sets it.
struct EmbeddedPath : QZ_EMBEDDED_STORAGE_PATH_PROTOCOL {
  static inline std::vector<UINT8> Path;
};

TEST_F(EraseServiceTest, TheEmbeddedDeviceIsErasedOnceAndTheMachineRestarts) {
  DriveSettings Settings;
  Settings.Kind = DriveKind::Emmc;
  Settings.With(DriveAbility::EraseBlock);
  TestDrive Embedded(Settings, 2);
  Embedded.Data.FillWithData();
  // A request with attributes of the platform's choosing, which the driver deletes all the same.
  Fw().Store().Put(u"11eff3ed", QZ_SETUP_VARIABLE_GUID, VARIABLE_BS, {1});

  EmbeddedPath::Path = Embedded.PciPath;
  static QZ_EMBEDDED_STORAGE_PATH_PROTOCOL Paths{[](const EFI_DEVICE_PATH_PROTOCOL** Path) {
    *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(EmbeddedPath::Path.data());
    return EFI_SUCCESS;
  }};
  Person().Choose("Secure Erase completed successfully!", "Continue");
  const Fake::Ending How = Fw().Run([&] {
    Embedded.Attach();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, &QZ_EMBEDDED_STORAGE_PATH_PROTOCOL::Guid, &Paths),
              EFI_SUCCESS);
    ASSERT_EQ(SecureEraseDxeMain(), EFI_SUCCESS);
    ASSERT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
  });
  EXPECT_EQ(How, Fake::Ending::ColdReset);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Embedded.Data.HoldsData());
  EXPECT_FALSE(Fw().Store().Read(u"11eff3ed", QZ_SETUP_VARIABLE_GUID)) << "served once";
  EXPECT_TRUE(Fw().LogHas("There is no progress information available."));
}

TEST_F(EraseServiceTest, AnEmptyPlatformPathMatchesNoDevice) {
  DriveSettings Settings;
  Settings.Kind = DriveKind::Emmc;
  Settings.With(DriveAbility::EraseBlock);
  TestDrive Embedded(Settings, 2);
  Embedded.Data.FillWithData();
  static const EFI_DEVICE_PATH_PROTOCOL End{END_ENTIRE_NODE, sizeof(EFI_DEVICE_PATH_PROTOCOL)};
  static QZ_EMBEDDED_STORAGE_PATH_PROTOCOL Paths{[](const EFI_DEVICE_PATH_PROTOCOL** Path) {
    *Path = &End;
    return EFI_SUCCESS;
  }};
  InMachine([&] {
    Embedded.Attach();
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, &QZ_EMBEDDED_STORAGE_PATH_PROTOCOL::Guid, &Paths),
              EFI_SUCCESS);
    EXPECT_EQ(EraseEmbeddedStorageDevice(), EFI_NOT_FOUND);
  });
  EXPECT_TRUE(Embedded.Data.HoldsData());
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(EraseServiceTest, EachFailedAllocationOrWriteOnAnUnattendedEraseIsSurvived) {
  std::optional<TestDrive> Drive;
  SweepFaults({.Arrange =
                   [&] {
                     SetUp();
                     Drive.emplace(AtaSettings("ATA-9"));
                     Drive->Data.FillWithData();
                     InMachine([&] { Drive->Attach(); });
                   },
               .Drive =
                   [&] {
                     InMachine([&] {
                       if (!EFI_ERROR(SecureEraseDxeMain()) && Service() != nullptr &&
                           Service()->BuildDriveList(false) != nullptr) {
                         Service()->EraseAllDrives();
                       }
                     });
                     return EraseRecords::LastOutcome() == EraseDone;
                   },
               // A log that cannot be rewritten keeps the failure that it recorded first.
               .Holds = [&] { return !Drive->Data.HoldsData(); }});
}

}  // namespace
