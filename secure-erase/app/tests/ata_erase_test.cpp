// The ATA engines on a modelled drive, answered by the scripted user through the platform's
// screens: what the drive holds afterwards, what the log says, and what was reported.
#include "common/strings.h"
#include "emulation/tests/drive_fixture.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/inventory.h"
#include "strings/secure_erase_app.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::TestDrive;

constexpr const char* FirstWarning = "This operation will erase all data";
constexpr const char* SecondWarning = "Interrupting this process may render the drive unusable.";
constexpr const char* NewPassword = "Please enter a Tessaril password";
constexpr const char* ConfirmPassword = "Please re-enter your password to confirm";
constexpr const char* Report = "The text below contains the hash";

class AtaEraseTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    // The platform creates the log variable; the erase only rewrites it.
    Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     std::vector<UINT8>(88, 0xEE));
  }

  /// Attaches the drive, finds it as the application does, and runs the engine the drive calls for.
  EFI_STATUS Erase(TestDrive& Drive, UINT32 Kind) {
    EFI_STATUS Result = EFI_NOT_STARTED;
    InMachine([&] {
      Drive.Attach();
      ASSERT_TRUE(AddModuleStrings(SecureEraseAppStr::Packages()));
      EraseDriveList Drives;
      ScanAtaDevices(Drives, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
      ASSERT_EQ(Drives.Count(), 1U);
      Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) {
        Result = Kind >= EraseSanitizeBlock ? AtaSanitizeErase(Record, Kind)
                                            : AtaSecurityErase(Record, Kind);
      });
    });
    return Result;
  }

  void AnswerNewPassword(const std::string& First, const std::string& Second) {
    Person().Choose(FirstWarning, "Continue");
    Person().Type(NewPassword, First);
    Person().Type(ConfirmPassword, Second);
  }

  std::optional<SECURE_ERASE_LOG> Log() {
    const auto Stored = Fw().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID);
    if (!Stored || Stored->Data.size() != sizeof(SECURE_ERASE_LOG)) {
      return std::nullopt;
    }
    SECURE_ERASE_LOG Log;
    std::memcpy(&Log, Stored->Data.data(), sizeof(Log));
    return Log;
  }

  /// The outcome byte of the last erase result status code, or 0.
  UINT8 ReportedOutcome() {
    for (auto Code = Fw().StatusCodes().rbegin(); Code != Fw().StatusCodes().rend(); ++Code) {
      if (Code->Value == EraseResultCodeValue && Code->Data.size() == sizeof(ERASE_RESULT_RECORD)) {
        return Code->Data[0];
      }
    }
    return 0;
  }

  static DriveSettings Settings(std::initializer_list<DriveAbility> Abilities,
                                std::initializer_list<DriveFault> Faults = {}) {
    DriveSettings Made;
    Made.Model = FixedAscii<40>("QZ Solid State 512");
    Made.Serial = FixedAscii<20>("SN 0042");
    Made.With(DriveAbility::Security);
    for (const DriveAbility Ability : Abilities) {
      Made.With(Ability);
    }
    for (const DriveFault Fault : Faults) {
      Made.With(Fault);
    }
    return Made;
  }
};

TEST_F(AtaEraseTest, AnEnhancedEraseLeavesNoDataAndNoPassword) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}));
  Drive.Data.FillWithData();
  AnswerNewPassword("hunter2-erase", "hunter2-erase");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Continue");

  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Drive.Data.HoldsData());
  const auto Logged = Log();
  ASSERT_TRUE(Logged);
  EXPECT_EQ(Logged->Status, 0U);
  EXPECT_EQ(std::string_view(Logged->Serial, 7), "SN 0042");
  EXPECT_EQ(ReportedOutcome(), EraseDone);
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(u"hunter2-erase")))
      << "the typed password was wiped";

  // The drive has no password afterwards: it can be erased again under a new one.
  Fw().PowerCycle();
  SetUp();
  AnswerNewPassword("again", "again");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SUCCESS);
}

TEST_F(AtaEraseTest, ADriveThatErasesNothingEndsInFailure) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}, {DriveFault::ErasesNothing}));
  Drive.Data.FillWithData();
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose("The operation verification failed.", "Continue");

  EXPECT_TRUE(EFI_ERROR(Erase(Drive, EraseEnhancedSecurity)));
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  const auto Logged = Log();
  ASSERT_TRUE(Logged);
  EXPECT_EQ(Logged->Status, static_cast<UINT64>(EFI_ABORTED));
  EXPECT_EQ(ReportedOutcome(), EraseNotDone);
}

TEST_F(AtaEraseTest, LeavingAWarningTouchesNothing) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}));
  Drive.Data.FillWithData();
  Person().Choose(FirstWarning, "Abort");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_ABORTED);
  EXPECT_TRUE(Drive.Data.HoldsData());
  EXPECT_EQ(Drive.Data.Writes, 0U);
  EXPECT_EQ(ReportedOutcome(), 0) << "nothing to report";
  EXPECT_EQ(Log()->Status, 0xEEEEEEEEEEEEEEEEULL) << "the log is as it was";
}

TEST_F(AtaEraseTest, PasswordsThatDifferEraseNothingAndReportAFailure) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}));
  Drive.Data.FillWithData();
  AnswerNewPassword("one", "two");
  Person().Choose("Passwords are not the same", "OK");
  Person().Choose("The operation failed. Please restart system", "Continue");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Drive.Data.HoldsData());
  EXPECT_EQ(ReportedOutcome(), EraseNotDone);
}

TEST_F(AtaEraseTest, ASanitizeBlockEraseWaitsForTheDriveAndVerifiesZeros) {
  TestDrive Drive(Settings({DriveAbility::SanitizeBlock}));
  Drive.Data.FillWithData();
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseSanitizeBlock), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Drive.Data.IsAllZero());
  EXPECT_EQ(ReportedOutcome(), EraseDone);
  EXPECT_TRUE(Fw().LogHas("Operation is in progress")) << "the drive's own progress was shown";
}

}  // namespace
