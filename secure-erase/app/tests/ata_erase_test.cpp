// The ATA engines on a modelled drive, answered by the scripted user through the platform's
// screens: what the drive holds afterwards, what the log says, and what was reported.
#include "common/strings.h"
#include "emulation/tests/drive_fixture.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/tests/erase_records.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/inventory.h"
#include "strings/secure_erase_app.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::TestDrive;

// The scripted user recognises the screen to answer by these texts, so a change to the
// application's wording has to be made here as well.
constexpr const char* FirstWarning = "This operation will erase all data";
constexpr const char* SecondWarning = "Interrupting this process may render the drive unusable.";
constexpr const char* NewPassword = "Please enter a Tessaril password";
constexpr const char* ConfirmPassword = "Please re-enter your password to confirm";
constexpr const char* Report = "The text below contains the hash";

// Shared course of the ATA and UFS tests: describe a drive, queue the user's answers, run the
// engine, then check the drive, the log variable and the reported outcome. The answers must be
// queued before the run, because the engine goes through all its screens before it returns.
class AtaEraseTest : public Fake::FirmwareTest {
 protected:
  // Tests also call this by hand after PowerCycle(), to boot again and put the log back to its
  // 0xEE fill. Without that a later run would start from the log that the earlier one wrote.
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    // The platform creates the log variable; the erase only rewrites it.
    Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     std::vector<UINT8>(88, 0xEE));
  }

  /// Attaches the drive, finds it as the application does, and runs the engine the drive calls for.
  EFI_STATUS Erase(TestDrive& Drive, UINT32 Kind) {
    // An ASSERT inside the lambda leaves only the lambda, not this method. The result then stays
    // EFI_NOT_STARTED, which is an error and matches no status that these tests expect by name.
    EFI_STATUS Result = EFI_NOT_STARTED;
    InMachine([&] {
      Drive.Attach();
      ASSERT_TRUE(AddModuleStrings(SecureEraseAppStr::Packages()));
      EraseDriveList Drives;
      ScanAtaDevices(Drives, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
      ASSERT_EQ(Drives.Count(), 1U);
      Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) {
        // This relies on the order of the kinds: EraseSanitizeBlock and those above it go to the
        // sanitize engine, those below it, such as EraseSecurity, to the security erase. A kind
        // added out of that order would be run by the wrong engine.
        Result = Kind >= EraseSanitizeBlock ? AtaSanitizeErase(Record, Kind)
                                            : AtaSecurityErase(Record, Kind);
      });
    });
    return Result;
  }

  // Queues the screens up to the second password text. The second warning is left to each test,
  // since two texts that differ end the erase before it.
  void AnswerNewPassword(const std::string& First, const std::string& Second) {
    Person().Choose(FirstWarning, "Continue");
    Person().Type(NewPassword, First);
    Person().Type(ConfirmPassword, Second);
  }

  // Every drive made here has the Security ability, whatever else is asked for: the sanitize tests
  // too go through the prompts for a new password. The serial is the one that the log check looks
  // for.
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
  const auto Logged = EraseRecords::StoredLog();
  ASSERT_TRUE(Logged);
  EXPECT_EQ(Logged->Status, 0U);
  EXPECT_EQ(std::string_view(Logged->Serial, 7), "SN 0042");
  EXPECT_EQ(EraseRecords::LastOutcome(), EraseDone);
  // The search is for the UTF-16 form, in memory that was already freed, so it catches a buffer
  // released without being wiped. The password is long and distinctive, which makes a chance match
  // unlikely; "pw" would not serve here.
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(u"hunter2-erase")))
      << "the typed password was wiped";

  // The drive has no password afterwards: it can be erased again under a new one.
  Fw().PowerCycle();
  // The drive object outlives the power cycle and is not filled again, so the second erase starts
  // from the state that the first one left.
  SetUp();
  AnswerNewPassword("again", "again");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SUCCESS);
}

// Here the erase leaves the data in place and only the verification notices it. The scripted
// message is therefore the one for a failed verification, not the device error of
// AFailingEraseUnitIsShownAndRecorded.
TEST_F(AtaEraseTest, ADriveThatErasesNothingEndsInFailure) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}, {DriveFault::ErasesNothing}));
  Drive.Data.FillWithData();
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose("The operation verification failed.", "Continue");

  EXPECT_TRUE(EFI_ERROR(Erase(Drive, EraseEnhancedSecurity)));
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  const auto Logged = EraseRecords::StoredLog();
  ASSERT_TRUE(Logged);
  // EFI_ABORTED is the log's mark for any failure, not a copy of the engine's status: an erase
  // that ends with EFI_DEVICE_ERROR leaves the same value.
  EXPECT_EQ(Logged->Status, static_cast<UINT64>(EFI_ABORTED));
  EXPECT_EQ(EraseRecords::LastOutcome(), EraseNotDone);
}

// Calling the erase off is not a failure: no status code is sent, no message follows and the log
// is not rewritten.
TEST_F(AtaEraseTest, LeavingAWarningTouchesNothing) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}));
  Drive.Data.FillWithData();
  Person().Choose(FirstWarning, "Abort");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_ABORTED);
  EXPECT_TRUE(Drive.Data.HoldsData());
  EXPECT_EQ(Drive.Data.Writes, 0U);
  EXPECT_EQ(EraseRecords::LastOutcome(), 0) << "nothing to report";
  // Eight bytes of the 0xEE fill from SetUp, read as one 64-bit status. A rewritten log would hold
  // 0 or EFI_ABORTED here instead.
  EXPECT_EQ(EraseRecords::StoredLog()->Status, 0xEEEEEEEEEEEEEEEEULL) << "the log is as it was";
}

// Unlike Abort at a warning, a mismatch gives EFI_SECURITY_VIOLATION, which counts as a failed
// erase. Two messages follow one another: the prompt's own about the passwords, then the general
// failure message.
TEST_F(AtaEraseTest, PasswordsThatDifferEraseNothingAndReportAFailure) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}));
  Drive.Data.FillWithData();
  AnswerNewPassword("one", "two");
  Person().Choose("Passwords are not the same", "OK");
  Person().Choose("The operation failed. Please restart system", "Continue");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Drive.Data.HoldsData());
  EXPECT_EQ(EraseRecords::LastOutcome(), EraseNotDone);
}

TEST_F(AtaEraseTest, ASanitizeBlockEraseWaitsForTheDriveAndVerifiesZeros) {
  TestDrive Drive(Settings({DriveAbility::SanitizeBlock}));
  Drive.Data.FillWithData();
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseSanitizeBlock), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  // Stricter than the HoldsData() check of the other tests: the whole medium has to read as zeros,
  // not merely be rid of the data it was filled with.
  EXPECT_TRUE(Drive.Data.IsAllZero());
  EXPECT_EQ(EraseRecords::LastOutcome(), EraseDone);
  EXPECT_TRUE(Fw().LogHas("Operation is in progress")) << "the drive's own progress was shown";
}

}  // namespace

namespace {

// Covers the kinds and combinations that have no test of their own. EraseSecurity comes twice
// because the drive's abilities affect how the result is judged, and the crypto scramble twice
// because the pass after it depends on whether the drive offers block erase or overwrite.
TEST_F(AtaEraseTest, EveryAtaKindErasesAndIsVerified) {
  struct Case {
    const char* Name;
    UINT32 Kind;
    std::initializer_list<DriveAbility> Abilities;
  };
  const Case Cases[] = {
      {"security erase", EraseSecurity, {}},
      {"security erase judged by zeros", EraseSecurity, {DriveAbility::SanitizeOverwrite}},
      {"sanitize overwrite", EraseSanitizeOverwrite, {DriveAbility::SanitizeOverwrite}},
      {"crypto scramble, then block erase",
       EraseSanitizeCrypto,
       {DriveAbility::SanitizeCrypto, DriveAbility::SanitizeBlock}},
      {"crypto scramble, then overwrite",
       EraseSanitizeCrypto,
       {DriveAbility::SanitizeCrypto, DriveAbility::SanitizeOverwrite}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    TestDrive Drive(Settings(Each.Abilities));
    Drive.Data.FillWithData();
    AnswerNewPassword("pw", "pw");
    Person().Choose(SecondWarning, "Continue");
    Person().Choose(Report, "Continue");
    EXPECT_EQ(Erase(Drive, Each.Kind), EFI_SUCCESS);
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_FALSE(Drive.Data.HoldsData());
    EXPECT_EQ(EraseRecords::LastOutcome(), EraseDone);
    // Each case ends by starting the firmware afresh, so the next one meets a new boot and a log
    // variable that no engine has written.
    Fw().PowerCycle();
    SetUp();
  }
}

TEST_F(AtaEraseTest, AFailingEraseUnitIsShownAndRecorded) {
  TestDrive Drive(Settings({DriveAbility::EnhancedErase}, {DriveFault::EraseFails}));
  Drive.Data.FillWithData();
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose("The operation failed due to device error.", "Continue");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  // Because the failure is written first and replaced only on success, an erase that is cut short
  // still leaves a log that says it failed.
  EXPECT_EQ(EraseRecords::StoredLog()->Status, static_cast<UINT64>(EFI_ABORTED))
      << "the failure was recorded before the erase";
  EXPECT_EQ(EraseRecords::LastOutcome(), EraseNotDone);
}

// Does without the boot and the log variable of AtaEraseTest, so that a test can begin with no log
// in the store and call the writers directly.
class EraseLogTest : public Fake::FirmwareTest {};

// Goes through three states of the variable: absent, too short at 40 bytes, and longer than needed
// at 92. Only the last may be changed.
TEST_F(EraseLogTest, TheLogIsRewrittenOnlyWhenThePlatformMadeIt) {
  InMachine([] { WriteSecureEraseLog(true, "Model", "Serial"); });
  EXPECT_FALSE(Fw().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID))
      << "nothing is created";

  const std::vector<UINT8> Short(40, 0xAB);
  Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Short);
  InMachine([] { WriteSecureEraseLog(true, "Model", "Serial"); });
  EXPECT_EQ(Fw().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID)->Data, Short)
      << "nor written past its end";

  // Four bytes more than the 88 that SetUp stores. The writer has to keep the variable's size and
  // whatever lies past its own structure, so byte 91 must still be 0xAB at the end.
  Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   std::vector<UINT8>(92, 0xAB));
  InMachine([] {
    WriteSecureEraseLog(false, "A model name that is longer than forty characters in all", "S1");
  });
  const auto Stored = Fw().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID);
  ASSERT_EQ(Stored->Data.size(), 92U) << "the size it had";
  SECURE_ERASE_LOG Log;
  std::memcpy(&Log, Stored->Data.data(), sizeof(Log));
  // The third character compared is the zero after "S1": it shows that the old 0xAB fill does not
  // run on behind a short serial.
  EXPECT_EQ(std::string(Log.Serial, 3), std::string("S1\0", 3));
  // A model that fills all 40 characters has no terminating zero, so the text is built with an
  // explicit length; reading up to a zero would run into the next field.
  EXPECT_EQ(std::string(Log.Model, 40), "A model name that is longer than forty c");
  EXPECT_EQ(std::string(Log.Time), "12/29/2026 12:00");
  EXPECT_EQ(Log.Reserved[0], 0xAB) << "bytes 77 to 79 are left as they were";
  EXPECT_EQ(Log.Status, static_cast<UINT64>(EFI_ABORTED));
  EXPECT_EQ(Stored->Data[91], 0xAB);
}

// The model may take 18 characters in the status code. One of 18 goes out whole; one of 19 keeps
// its first 17 and gets a full stop as the 18th, so the reader can tell that it was cut.
TEST_F(EraseLogTest, TheResultCodeCutsTheModelWithAFullStop) {
  InMachine([] {
    EXPECT_EQ(ReportEraseResult(EraseCryptoCheck + 1, true, "S", "M"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ReportEraseResult(EraseSecurity, true, "SERIAL", "EIGHTEEN-CHARS-XYZ"), EFI_SUCCESS);
    EXPECT_EQ(ReportEraseResult(EraseSecurity, false, "SERIAL", "NINETEEN-CHARS-XYZW"),
              EFI_SUCCESS);
  });
  const auto& Codes = Fw().StatusCodes();
  // Three calls but two codes: the kind past EraseCryptoCheck is refused before anything is sent.
  ASSERT_EQ(Codes.size(), 2U);
  EXPECT_EQ(Codes[0].Type, EraseResultCodeType);
  EXPECT_EQ(Codes[0].Caller, gModuleGuid);
  // The model starts at byte 30 and runs to the end of the data, so this comparison also fails if
  // a terminating zero or padding is sent after it.
  EXPECT_EQ(std::string(Codes[0].Data.begin() + 30, Codes[0].Data.end()), "EIGHTEEN-CHARS-XYZ");
  EXPECT_EQ(Codes[1].Data[0], EraseNotDone);
  EXPECT_EQ(Codes[1].Data[8], EraseResultMarker);
  EXPECT_EQ(std::string(Codes[1].Data.begin() + 30, Codes[1].Data.end()), "NINETEEN-CHARS-XY.");
}

}  // namespace

namespace {

/// A USB stick: a removable medium with a file system.
struct Stick : EFI_BLOCK_IO_PROTOCOL {
  // The base's Media points at this member and the handle database holds the address of the stick,
  // so a Stick has to stay where it was built while the machine can still find it.
  EFI_BLOCK_IO_MEDIA Info{.RemovableMedia = true, .MediaPresent = true, .BlockSize = 512};
  Fake::Volume Files{u"STICK"};

  // The empty braces leave the Block I/O functions null. Only Media is filled in, which is enough
  // to describe the medium; reading and writing files goes through the volume.
  Stick() : EFI_BLOCK_IO_PROTOCOL{} {
    Media = &Info;
    // Block I/O is installed on the volume's existing handle, so one handle carries both the file
    // system and the medium's description. The local copy is needed because Install takes a
    // pointer to the handle.
    EFI_HANDLE Handle = Files.Handle();
    EXPECT_EQ(Fake::Machine().Handles().Install(&Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, this),
              EFI_SUCCESS);
  }
};

// The serial "..\A/B C:*D" loses its dots, slashes, space, colon and asterisk and becomes "ABCD"
// in the file name. Left in, they could point to another directory or make the name invalid.
TEST_F(AtaEraseTest, TheLogFileNamesTheDriveWithoutPathCharacters) {
  DriveSettings Odd = Settings({DriveAbility::EnhancedErase});
  Odd.Serial = FixedAscii<20>("..\\A/B C:*D");
  TestDrive Drive(Odd);
  Stick Usb;
  AnswerNewPassword("pw", "pw");
  Person().Choose(SecondWarning, "Continue");
  Person().Choose(Report, "Save Log");
  Person().Choose("The operation log was successfully saved", "OK");
  EXPECT_EQ(Erase(Drive, EraseEnhancedSecurity), EFI_SUCCESS);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();

  // The time is that of the machine's clock when the erase was verified.
  const auto Saved = std::ranges::find_if(
      Fw().Log(), [](const std::string& Line) { return Line.starts_with("[file] "); });
  ASSERT_NE(Saved, Fw().Log().end());
  // The comparison stops after the hour, since the minutes depend on how far the machine's clock
  // has moved during the erase.
  EXPECT_TRUE(Saved->starts_with("[file] ABCD_12.29.2026_12.")) << *Saved;
  // "[file] " is 7 characters long, so the name starts at 7 and ends before the next space. That
  // works because spaces in the serial do not reach the name.
  const std::string Name = Saved->substr(7, Saved->find(' ', 7) - 7);
  const auto Text = Usb.Files.Get(u"\\" + Fake::Utf16(Name));
  ASSERT_TRUE(Text) << "the file is at the root, named for the serial";
  ASSERT_GE(Text->size(), 2U);
  // The two bytes are put together low byte first, so this also checks that the file is
  // little-endian.
  EXPECT_EQ((*Text)[0] | ((*Text)[1] << 8), 0xFEFF) << "UTF-16 with its byte-order mark";
  const std::u16string Content(reinterpret_cast<const CHAR16*>(Text->data()), Text->size() / 2);
  EXPECT_NE(Content.find(u"Operation Performed: Enhanced Secure Erase Per NIST SP800-88 Purge"),
            std::u16string::npos);
  EXPECT_EQ(Content.find(u'\0'), std::u16string::npos) << "the file ends where its text ends";
}

}  // namespace

// The tests below that run this go the user's whole way, from the drive list to the erase and
// back, rather than calling an engine directly.
EFI_STATUS SecureEraseMain();

namespace {

TEST_F(AtaEraseTest, TheListNamesTheDrivesAndALockedOneGetsOnlyItsMessage) {
  DriveSettings Open = Settings({DriveAbility::EnhancedErase, DriveAbility::SanitizeBlock});
  DriveSettings Locked = Settings({DriveAbility::EnhancedErase});
  Locked.Model = FixedAscii<40>("QZ Locked Disk");
  // A password present before the drive is attached is what makes it come up locked; the other
  // drives here start without one.
  Locked.Password = FixedAscii<32>("owner");
  TestDrive First(Open, 0);
  TestDrive Second(Locked, 1);
  Second.Data.FillWithData();
  Person().Choose("Select a drive", "QZLockedDisk(Drive is Locked)");
  Person().Choose("Cannot perform any operations because drive is locked.", "Continue");
  // After the message about the lock the user is back at the list, and Esc there ends the
  // application with EFI_ABORTED.
  Person().Press("Select a drive", {Fake::Escape});
  EFI_STATUS Result = EFI_NOT_STARTED;
  InMachine([&] {
    First.Attach();
    Second.Attach();
    Result = SecureEraseMain();
  });
  EXPECT_EQ(Result, EFI_ABORTED);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  const auto List = std::ranges::find_if(Person().Screens(), [](const Fake::ScreenRecord& Screen) {
    return Screen.Shows("Select a drive");
  });
  ASSERT_NE(List, Person().Screens().end());
  // Models are listed without their spaces. The note in brackets depends on the drive: the first
  // supports a sanitize block erase, while for the second the lock is all that is said.
  EXPECT_EQ(List->Choices,
            (std::vector<std::string>{"SATA0: QZSolidState512 (Sanitization supported)",
                                      "SATA0: QZLockedDisk(Drive is Locked)"}));
  EXPECT_TRUE(Second.Data.HoldsData());
  EXPECT_EQ(EraseRecords::LastOutcome(), 0) << "nothing was attempted";
}

}  // namespace

namespace {

// A UFS erase asks for no password, so the two warnings follow each other directly. The lying
// drive is caught by the verification and the failing one by its own error, each with its own
// message; both keep their data and are logged and reported as not done.
TEST_F(AtaEraseTest, AUfsDeviceIsErasedWholeAndVerified) {
  struct Case {
    const char* Name;
    std::optional<DriveFault> Fault;
    const char* Ends;  // The last screen the user answers.
    bool Done;
  };
  for (const Case& Each :
       {Case{"sound", {}, "The text below contains the hash", true},
        Case{"lying", DriveFault::ErasesNothing, "The operation verification failed.", false},
        Case{"failing", DriveFault::EraseFails, "Secure Erase failed.", false}}) {
    SCOPED_TRACE(Each.Name);
    DriveSettings Flash;
    Flash.Kind = DriveKind::Ufs;
    Flash.Model = FixedAscii<40>("KLUDG4UHDB");
    Flash.Serial = FixedAscii<20>("UFS-0003");
    Flash.With(DriveAbility::EraseBlock);
    if (Each.Fault) {
      Flash.With(*Each.Fault);
    }
    // The last argument is the drive's size in bytes, here 8 MiB.
    TestDrive Drive(Flash, 0, 8 << 20);
    Drive.Data.FillWithData();
    Person().Choose(FirstWarning, "Continue");
    Person().Choose(SecondWarning, "Continue");
    Person().Choose(Each.Ends, "Continue");
    EFI_STATUS Result = EFI_NOT_STARTED;
    InMachine([&] {
      Drive.Attach();
      ASSERT_TRUE(AddModuleStrings(SecureEraseAppStr::Packages()));
      EraseDriveList Drives;
      ScanUfsDevices(Drives, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
      ASSERT_EQ(Drives.Count(), 1U);
      Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) { Result = UfsErase(Record, EraseSecurity); });
    });
    EXPECT_EQ(EFI_ERROR(Result), !Each.Done);
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_EQ(Drive.Data.HoldsData(), !Each.Done);
    EXPECT_EQ(EraseRecords::LastOutcome(), Each.Done ? EraseDone : EraseNotDone);
    EXPECT_EQ(EraseRecords::StoredLog()->Status, Each.Done ? 0U : static_cast<UINT64>(EFI_ABORTED));
    Fw().PowerCycle();
    SetUp();
  }
}

}  // namespace

// --- Faults on the way -------------------------------------------------------------------------

namespace {

TEST_F(AtaEraseTest, EachFailedAllocationOrWriteOnAnEraseFromTheListIsSurvived) {
  // The drive is picked from the list and erased under a new password; whatever a failure shows
  // is answered, and the list is then left.
  std::optional<TestDrive> Drive;
  // Arrange builds a fresh machine and drive for a run; emplace replaces the drive of the run
  // before, so no state carries over. Drive tells whether the run reported a finished erase, and
  // Holds that the drive kept none of its data: an erase must not be reported as done while data
  // remains.
  SweepFaults({.Arrange =
                   [&] {
                     SetUp();
                     // A small drive and a short password, as the road is run for every fault.
                     Drive.emplace(Settings({DriveAbility::EnhancedErase}), 0, 128 << 10);
                     Drive->Data.FillWithData();
                     InMachine([&] { Drive->Attach(); });
                     Person().Choose("Select a drive", "QZSolidState512");
                     AnswerNewPassword("pw", "pw");
                     // The choices are for the planned road, while the standing answers serve
                     // however often a screen comes up. They are needed because a fault can end
                     // the road early or bring up messages that no run without faults shows.
                     Person()
                         .Choose(SecondWarning, "Continue")
                         .Always("Select a drive", {Fake::Escape})
                         .Always("", {Fake::Enter});
                   },
               .Drive =
                   [&] {
                     // The status is ignored because leaving the list with Esc gives EFI_ABORTED
                     // even after a good erase. The reported outcome is what tells the runs apart.
                     InMachine([] { Ignore(SecureEraseMain()); });
                     return EraseRecords::LastOutcome() == EraseDone;
                   },
               .Holds = [&] { return !Drive->Data.HoldsData(); }});
}

}  // namespace
