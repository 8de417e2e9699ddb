// Opal drives on the modelled NVMe drive with its Opal device: enabling the lock from setup, the
// prompt at boot, the administrator credential, disabling, and the resume records.
#include "drive-password/driver/tests/drive_lock_fixture.h"
#include "emulation/opal/opal_device.h"
#include "framework/hii.h"
#include "tests/fake/memory_space.h"

namespace {

using namespace DriveLockFixture;
using OpalModel::OpalDevice;

constexpr std::string_view Msid = "MSID-0042-LOCK";
constexpr const char* CurrentPrompt = "Enter current Tessaril password.";
constexpr const char* EnablePrompt = "Please exercise caution when using Tessaril.";
constexpr const char* ConfirmPrompt = "re-enter your password";

DriveSettings OpalSettings() {
  DriveSettings Made;
  Made.Kind = DriveKind::Nvme;
  Made.Model = FixedAscii<40>("QZ NVMe 1TB");
  Made.Serial = FixedAscii<20>("NV0042");
  Made.With(DriveAbility::Opal);
  return Made;
}

class OpalLockTest : public DriveLockTest {
 protected:
  OpalLockTest() : Device(OpalModel::Ssc::Opal2, AsBytes(Msid)) {}

  void SetUp() override {
    DriveLockTest::SetUp();
    AllowOpal();
  }

  void AllowOpal() {
    Fw().Store().Put(u"BlockSidAuthSetup", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {0, 0});
  }

  /// Attaches the drive, starts the driver and signals the feature start, where Opal drives are
  /// found and unlocked.
  Fake::Ending Start() {
    return Fw().Run([&] {
      Drive.Attach(&Device);
      EXPECT_EQ(DrivePasswordMain(), EFI_SUCCESS);
      // In the platform's order.
      EXPECT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
      EXPECT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS);
    });
  }

  void Enable(const std::string& Password) {
    ASSERT_EQ(Start(), Fake::Ending::Returned);
    OpenDriveForm(0);
    Person().Type(EnablePrompt, Password);
    Person().Type(ConfirmPrompt, Password);
    ASSERT_EQ(Ask(QuestionEnableOpal), EFI_SUCCESS);
    ASSERT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_EQ(BrowserState().Enabled, 1);
  }

  /// The pages and the packed records that the driver left for the SMM handler for good.
  void RetainHandlerMemory() {
    const SecretBuffer& Packed = DriveLock().PackedOpalS3Records;
    if (Packed.size() >= sizeof(OPAL_S3_UNLOCK_RECORD)) {
      const auto* Header = reinterpret_cast<const OPAL_S3_UNLOCK_RECORD*>(Packed.data());
      Fw().Pool().Retain(reinterpret_cast<const void*>(UINTN{Header->BufferBase}));
    }
  }

  OpalDevice Device;
  TestDrive Drive{OpalSettings()};
};

TEST_F(OpalLockTest, APasswordSetInSetupIsAskedForAfterAPowerCycle) {
  Enable("opal-pw");
  EXPECT_TRUE(Device.State().LockingSpActive);

  // Two wrong passwords leave it locked, and boot goes on.
  PowerCycle();
  AllowOpal();
  Person().Type(CurrentPrompt, "wrong1");
  Person().Choose(IncorrectBox, "OK");
  Person().Type(CurrentPrompt, "wrong2");
  Person().Choose(PowerCycleMessage, "Continue booting with this drive locked");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  ASSERT_EQ(DriveLock().Drives.size(), 1U);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Device.Locked()) << "the drive locked at power-on";

  // The right one opens it and leaves a record for the resume.
  PowerCycle();
  AllowOpal();
  Person().Type(CurrentPrompt, "opal-pw");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Device.Locked());
  ASSERT_EQ(DriveLock().PackedOpalS3Records.size(), sizeof(OPAL_S3_UNLOCK_RECORD));
  const auto* Record =
      reinterpret_cast<const OPAL_S3_UNLOCK_RECORD*>(DriveLock().PackedOpalS3Records.data());
  EXPECT_EQ(Record->Length, 80);
  EXPECT_EQ(Record->Device, 0x10);
  EXPECT_EQ(Record->PasswordLength, 7);
  EXPECT_NE(Record->BufferBase, 0U);
  EXPECT_EQ(Record->OpalBaseComId, OpalModel::BaseComId);
  // The handler's window is I/O space of this image's own, 64 KiB on a 64 KiB boundary.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Window{};
  ASSERT_EQ(Fw().Space().Describe(Record->MmioBase, Window), EFI_SUCCESS);
  EXPECT_EQ(Window.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_NE(Window.ImageHandle, nullptr);
  EXPECT_EQ(Window.BaseAddress, Record->MmioBase);
  EXPECT_EQ(Window.Length, 0x10000U);
  EXPECT_EQ(Record->MmioBase % 0x10000, 0U);
  RetainHandlerMemory();
  BootUiReady();
  EXPECT_TRUE(Logged("[smm] drive unlock Opal 80 bytes"));
  EXPECT_TRUE(DriveLock().PackedOpalS3Records.empty()) << "wiped once sent";
  EXPECT_FALSE(SecretLeft("opal-pw"));
}

TEST_F(OpalLockTest, TheDisableRevertsWithTheAdministratorPasswordAsTyped) {
  Enable("opal-pw");
  Person().Type("Enter current Tessaril Administrator password.", "wrong");
  Person().Choose(IncorrectBox, "OK");
  EXPECT_EQ(Ask(QuestionDisableOpal), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Device.State().LockingSpActive) << "a wrong password reverts nothing";

  Person().Type("Enter current Tessaril Administrator password.", "opal-pw");
  EXPECT_EQ(Ask(QuestionDisableOpal), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Device.State().LockingSpActive);
  EXPECT_EQ(BrowserState().Enabled, 0);

  PowerCycle();
  AllowOpal();
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_FALSE(Logged("[secret]  32")) << "nothing to ask";
  EXPECT_FALSE(Device.Locked());
}

TEST_F(OpalLockTest, ALockedDriveIsAskedForOnTheFirstStartOfANewMachine) {
  // The machine makes its automatic records only after the drives are found.
  Device.LockAtFactory(AsBytes(std::string_view("owner-pw")));
  Person().Type(CurrentPrompt, "owner-pw");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Device.Locked());
  RetainHandlerMemory();
}

TEST_F(OpalLockTest, AChangedGraphicsConfigurationStillAsksForALockedDrive) {
  // The ATA prompt waits for the next start in that case; the Opal one does not.
  Device.LockAtFactory(AsBytes(std::string_view("owner-pw")));
  InMachine([] { ASSERT_EQ(SetPcd(PcdConfigurationChanged, true), EFI_SUCCESS); });
  Person().Type(CurrentPrompt, "owner-pw");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Device.Locked());
  RetainHandlerMemory();
}

TEST_F(OpalLockTest, WithoutTheSettingNoOpalDriveIsListed) {
  Fw().Store().Put(u"BlockSidAuthSetup", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {0, 1});
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_TRUE(DriveLock().Drives.empty());
}

TEST_F(OpalLockTest, AutomaticModeOpensTheDriveHereAndTheAdministratorOpensItElsewhere) {
  SetAdministratorPassword(u"Sesame42");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  ProveAdministrator(u"Sesame42");
  OpenDriveForm(0);
  BrowserFake::Copies()[u"QZ_Tessaril"][offsetof(DRIVE_SECURITY_STATE, Automatic)] = 1;
  EXPECT_EQ(Ask(QuestionAutomaticOpal), EFI_SUCCESS);
  EXPECT_EQ(Fw().Run([] { PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>(); }), Fake::Ending::Returned);
  EXPECT_TRUE(Device.State().LockingSpActive);

  PowerCycle();
  AllowOpal();
  const UINTN Seen = Fw().Log().size();
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_FALSE(Device.Locked()) << "opened with the generated password";
  EXPECT_FALSE(std::ranges::any_of(Fw().Log() | std::views::drop(Seen),
                                   [](const std::string& Line) { return Line == "[secret] 32"; }));
  RetainHandlerMemory();

  // Another machine, whose record has a password of its own and not this drive: the
  // administrator password opens the drive.
  InMachine([] {
    auto* Protected = *Locate<QZ_PROTECTED_VARIABLE_PROTOCOL>();
    std::array<UINT8, 33> Other{};
    Other.fill(0x5C);
    Other[32] = 0;
    EXPECT_EQ(Protected->SetVariable(u"W34BC641M", &QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS,
                                     Other.size(), Other.data()),
              EFI_SUCCESS);
  });
  PowerCycle();
  AllowOpal();
  Person().Type(CurrentPrompt, "Sesame42");
  ASSERT_EQ(Start(), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Device.Locked());
  EXPECT_EQ(DriveLock().Drives[0]->State.AdminUnlocked, 1);
  RetainHandlerMemory();
}

}  // namespace

namespace {

class DriveListFormTest : public Fake::FirmwareTest {};

TEST_F(DriveListFormTest, EachDriveGetsAReferenceToItsOwnForm) {
  // The setup hub's real formsets, with one ATA drive and one Opal drive.
  Fake::Firmware& Machine = Fw();
  ASSERT_EQ(Machine.Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
  Machine.Store().Put(u"BlockSidAuthSetup", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {0, 0});
  OpalDevice Device(OpalModel::Ssc::Opal2, AsBytes(Msid));
  TestDrive Ata(AtaSettings(), 0);
  TestDrive Opal(OpalSettings(), 1);
  std::vector<UINT8> Form;
  ASSERT_EQ(Machine.Run([&] {
    Ata.Attach();
    Opal.Attach(&Device);
    ASSERT_EQ(DrivePasswordMain(), EFI_SUCCESS);
    ASSERT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
    const auto* Formsets = *Locate<QZ_FORMSET_HANDLE_PROTOCOL>();
    const auto Exported =
        HiiExportPackageList(Formsets->GetFormsetHiiHandle(&QZ_SECURITY_FORMSET_GUID));
    ASSERT_TRUE(Exported);
    Form.assign(Exported->begin(), Exported->end());
  }),
            Fake::Ending::Returned);

  struct Found {
    UINTN Offset;
    UINT16 Question;
    UINT16 FormId;
  };
  std::vector<Found> References;
  for (UINTN Offset = 0; Offset + 15 <= Form.size(); Offset++) {
    UINT16 Question = 0;
    std::memcpy(&Question, &Form[Offset + 6], 2);
    if (Form[Offset] == 0x0F && Form[Offset + 1] == 15 && (Question & 0xFF00) == 0x4000) {
      UINT16 FormId = 0;
      std::memcpy(&FormId, &Form[Offset + 13], 2);
      References.push_back({Offset, Question, FormId});
      EXPECT_EQ(Form[Offset + 12], 0x04) << "a selection calls the drive lock back";
    }
  }
  ASSERT_EQ(References.size(), 2U);
  EXPECT_EQ(References[0].Question, 0x4000);
  EXPECT_EQ(References[0].FormId, 9) << "the ATA drive's options";
  EXPECT_EQ(References[1].Question, 0x4001);
  EXPECT_EQ(References[1].FormId, 14) << "the Opal drive's options";

  // Between the start label 10 and the end label 0xFFFF, the 21-byte label opcodes.
  const auto LabelAt = [&](UINTN Offset) -> std::optional<UINT16> {
    if (Offset + 21 > Form.size() || Form[Offset] != 0x5F || Form[Offset + 1] != 21) {
      return std::nullopt;
    }
    UINT16 Number = 0;
    std::memcpy(&Number, &Form[Offset + 19], 2);
    return Number;
  };
  ASSERT_GE(References[0].Offset, 21U);
  EXPECT_EQ(LabelAt(References[0].Offset - 21), 10);
  EXPECT_EQ(LabelAt(References[1].Offset + 15), 0xFFFF);
}

}  // namespace
