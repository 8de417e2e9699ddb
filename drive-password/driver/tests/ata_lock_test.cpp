// ATA drives on the modelled drive: the prompt at boot, the setup actions, and what the drive, the
// stored digests and the resume records hold afterwards.
#include "drive-password/driver/tests/drive_lock_fixture.h"

namespace {

using namespace DriveLockFixture;

/// SHA-256 of "hunter2" as UTF-16 with its null character.
constexpr UINT8 Hunter2Digest[32] = {
    0xc3, 0xba, 0x16, 0x2f, 0xc1, 0xa7, 0xc4, 0xd5, 0xf7, 0x37, 0x68, 0xb4, 0xaa, 0x5b, 0x6d, 0x98,
    0xfc, 0x5d, 0x1d, 0x7d, 0x73, 0xba, 0x5f, 0xb4, 0x9f, 0x3a, 0xfc, 0xe0, 0x91, 0x08, 0x3d, 0x84};

/// The digest variable of the drive in slot 0: PCI 0/0x10/0, port 0, no port multiplier.
constexpr std::u16string_view DigestName = u"VN00100000ff";

class AtaLockTest : public DriveLockTest {
 protected:
  /// In the drive's form: "master-pw" as master password, then "user-pw" as user password.
  void SetMasterAndUserPasswords() {
    Person().Type("Enter Tessaril Master Password.", "master-pw");
    Person().Type("re-enter your password", "master-pw");
    EXPECT_EQ(Ask(QuestionSetMaster), EFI_SUCCESS);
    Person().Type(UserPrompt, "user-pw");
    Person().Type("re-enter your password", "user-pw");
    EXPECT_EQ(Ask(QuestionEnableAta), EFI_SUCCESS);
  }
};

TEST_F(AtaLockTest, TheRightPasswordOpensTheDriveAndLeavesRecords) {
  TestDrive Drive(AtaSettings("hunter2"));
  Person().Type(UserPrompt, "hunter2");
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Logged(CorrectNotice));
  EXPECT_TRUE(Logged("[tone] success"));

  const auto Digest = Fw().Store().Read(DigestName, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Digest);
  ASSERT_EQ(Digest->Data.size(), 33U);
  EXPECT_EQ(std::vector<UINT8>(Digest->Data.begin(), Digest->Data.begin() + 32),
            std::vector<UINT8>(std::begin(Hunter2Digest), std::end(Hunter2Digest)));
  EXPECT_EQ(Digest->Data[32], 0) << "the user password opened it";
  EXPECT_EQ(Digest->Attributes, VARIABLE_NV_BS);

  BootUiReady();
  EXPECT_TRUE(Logged("[smm] drive unlock ATA 52 bytes")) << "one record";
  EXPECT_FALSE(SecretLeft("hunter2")) << "typed and sent passwords are wiped";

  // Power keeps the password in the drive, which is locked again at the next start.
  PowerCycle();
  Person().Type(UserPrompt, "hunter2");
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
}

TEST_F(AtaLockTest, TwoWrongPasswordsLeaveTheDriveLockedAndBootGoesOn) {
  TestDrive Drive(AtaSettings("hunter2"));
  Person().Type(UserPrompt, "guess1");
  Person().Choose(IncorrectBox, "OK");
  Person().Type(UserPrompt, "guess2");
  Person().Choose(PowerCycleMessage, "Continue booting with this drive locked");
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Logged(CorrectNotice));
  BootUiReady();
  EXPECT_FALSE(Logged("[smm] drive unlock")) << "nothing was unlocked, nothing is sent";
  EXPECT_FALSE(Fw().Store().Read(DigestName, QZ_SETUP_VARIABLE_GUID));
}

TEST_F(AtaLockTest, TheMasterPasswordOpensTheDriveAsMaster) {
  TestDrive Drive(AtaSettings());
  // Setup gives the drive a master and a user password.
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  OpenDriveForm(0);
  SetMasterAndUserPasswords();
  EXPECT_EQ(BrowserState().Enabled, 1);
  EXPECT_EQ(BrowserFake::Copies()[u"QZ_BootOptions"][2], 0) << "a user password ends fast boot";
  EXPECT_TRUE(Fw().Store().Read(u"F10_COLD_BOOT_ON_EXIT", QZ_COLD_BOOT_VARIABLE_GUID));
  EXPECT_TRUE(Person().Finished()) << Person().Describe();

  PowerCycle();
  Person().Type(UserPrompt, "master-pw");
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  const auto Digest = Fw().Store().Read(DigestName, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Digest);
  EXPECT_EQ(Digest->Data[32], 1);
  EXPECT_FALSE(SecretLeft("master-pw"));
  EXPECT_FALSE(SecretLeft("user-pw"));
}

TEST_F(AtaLockTest, AFullLengthPasswordIsKeptWhole) {
  const std::string Long(32, 'k');
  TestDrive Drive(AtaSettings());
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  OpenDriveForm(0);
  Person().Type(UserPrompt, Long);
  Person().Type("re-enter your password", Long);
  EXPECT_EQ(Ask(QuestionEnableAta), EFI_SUCCESS);

  PowerCycle();
  Person().Type(UserPrompt, Long.substr(0, 31));
  Person().Choose(IncorrectBox, "OK");
  Person().Type(UserPrompt, Long);
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Logged(CorrectNotice)) << "all 32 characters were set, and only they open it";
}

TEST_F(AtaLockTest, ARefusedSetPasswordIsShownAndChangesNothing) {
  // A frozen drive takes no security command.
  TestDrive Drive(AtaSettings().With(DriveFault::Frozen));
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  OpenDriveForm(0);
  const DRIVE_SECURITY_STATE Before = BrowserState();
  Person().Type(UserPrompt, "user-pw");
  Person().Type("re-enter your password", "user-pw");
  Person().Choose("The drive did not accept the password.", "OK");
  EXPECT_EQ(Ask(QuestionEnableAta), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  const DRIVE_SECURITY_STATE After = BrowserState();
  EXPECT_EQ(std::memcmp(&Before, &After, sizeof(Before)), 0);
  EXPECT_EQ(BrowserState().Enabled, 0) << "the form still shows no password";
  EXPECT_FALSE(Fw().Store().Read(u"F10_COLD_BOOT_ON_EXIT", QZ_COLD_BOOT_VARIABLE_GUID));
}

TEST_F(AtaLockTest, DisablingWithTheMasterPasswordKeepsTheDriveSelected) {
  TestDrive First(AtaSettings());
  TestDrive Second(AtaSettings(), 1);
  ASSERT_EQ(StartDriver({&First, &Second}), Fake::Ending::Returned);
  OpenDriveForm(1);
  SetMasterAndUserPasswords();

  Person().Type("Enter Tessaril User Password", "wrong");
  Person().Choose(IncorrectBox, "OK");
  EXPECT_EQ(Ask(QuestionDisableAta), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(BrowserState().Enabled, 1) << "a wrong password changes nothing";

  Person().Type("Enter Tessaril User Password", "master-pw");
  EXPECT_EQ(Ask(QuestionDisableAta), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_EQ(BrowserState().Enabled, 0);
  EXPECT_EQ(BrowserState().DriveIndex, 1) << "the next action still names the second drive";
  const auto Removed = std::ranges::count_if(Fw().StatusCodes(), [](const auto& Code) {
    return Code.Value == 0xF0880000 && Code.Data.size() == 30 && Code.Data[9] == 0;
  });
  EXPECT_EQ(Removed, 1);

  PowerCycle();
  const UINTN Seen = Fw().Log().size();
  ASSERT_EQ(StartDriver({&First, &Second}), Fake::Ending::Returned);
  EXPECT_FALSE(std::ranges::any_of(Fw().Log() | std::views::drop(Seen),
                                   [](const std::string& Line) { return Line == "[secret] 32"; }))
      << "no drive asks for a password";
}

TEST_F(AtaLockTest, EscapeOnALockedDriveBootsWithTheDriveLocked) {
  TestDrive Drive(AtaSettings("hunter2"));
  Person().Press(UserPrompt, {Fake::Escape});
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Logged(CorrectNotice));
}

TEST_F(AtaLockTest, TheSwitchOffLeavesTheDriveAlone) {
  TestDrive Drive(AtaSettings("hunter2"));
  InMachine([] { ASSERT_EQ(SetPcd(PcdDrivePasswordPrompt, false), EFI_SUCCESS); });
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  EXPECT_FALSE(Logged("[secret]"));
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(AtaLockTest, EachFailedAllocationOrWriteOnTheUnlockAtStartIsSurvived) {
  std::optional<TestDrive> Drive;
  ModelledDrive* Attached = nullptr;
  SweepFaults(
      {.Arrange =
           [&] {
             SetUp();
             Drive.emplace(AtaSettings("hunter2"));
             InMachine([&] { Attached = &Drive->Attach(); });
             // A prompt that fails counts as a try; the user answers what follows.
             Person()
                 .Type(UserPrompt, "hunter2")
                 .Type(UserPrompt, "hunter2")
                 .Always(IncorrectBox, {Fake::Enter})
                 .Always(PowerCycleMessage, {Fake::Enter});
           },
       .Drive =
           [&] {
             Fw().Run([&] {
               if (!EFI_ERROR(DrivePasswordMain())) {
                 Ignore(InstallSignal<QZ_FEATURE_START_PROTOCOL>());
               }
             });
             return Logged(CorrectNotice);
           },
       .Holds = [&] { return Attached->Ata()->SecurityState() == AtaSecurityState::Sec5; }});
}

}  // namespace
