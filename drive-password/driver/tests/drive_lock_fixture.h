// What the drive lock's tests share: a machine with the platform's services, a modelled drive, the
// driver started as the firmware starts it, and the form browser's copy of the drive state.
#pragma once

#include "drive-password/driver/drive_password.h"
#include "emulation/tests/drive_fixture.h"
#include "include/signals.h"
#include "platform/setup/setup_visit.h"
#include "setup-hub/tests/browser_fake.h"
#include "tests/fake/test.h"

namespace DriveLockFixture {

using DriveFixture::TestDrive;

inline constexpr const char* UserPrompt = "Enter Tessaril User Password.";
inline constexpr const char* IncorrectBox = "Incorrect password.  Please try again.";
inline constexpr const char* PowerCycleMessage = "can no longer be unlocked until power is cycled";
inline constexpr const char* CorrectNotice = "Correct password entered.";

inline DriveSettings AtaSettings(std::string_view Password = {}) {
  DriveSettings Made;
  Made.Model = FixedAscii<40>("QZ Solid State 512");
  Made.Serial = FixedAscii<20>("SN 0042");
  Made.Password = FixedAscii<32>(Password);
  Made.With(DriveAbility::Security);
  return Made;
}

/// The setup hub's formset service, without its forms: the drive lock only needs it present.
inline EFI_HII_HANDLE NoFormset(const EFI_GUID*) { return nullptr; }
inline QZ_FORMSET_HANDLE_PROTOCOL Formsets{NoFormset};

class DriveLockTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override { BootPlatform(); }

  void BootPlatform() {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    InMachine([] { ASSERT_TRUE(static_cast<bool>(Install(Formsets))); });
  }

  /// Attaches the drives and starts the driver, which finds them at once.
  Fake::Ending StartDriver(std::initializer_list<TestDrive*> Drives) {
    return Fw().Run([&] {
      for (TestDrive* Drive : Drives) {
        Drive->Attach();
      }
      EXPECT_EQ(DrivePasswordMain(), EFI_SUCCESS);
      EXPECT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
    });
  }

  void PowerCycle() {
    Fw().PowerCycle();
    BootPlatform();
  }

  /// The platform's boot screens are ready: the resume records go to SMM.
  void BootUiReady() {
    InMachine([] { ASSERT_EQ(InstallSignal<QZ_BOOT_UI_READY_PROTOCOL>(), EFI_SUCCESS); });
  }

  /// Opens the form browser with the drive lock's store as it shows one drive.
  void OpenDriveForm(UINT16 Index) {
    InMachine([&] {
      BrowserFake::Open(
          {{u"QZ_Tessaril", std::vector<UINT8>(12, 0)}, {u"QZ_BootOptions", {1, 0, 1, 0, 1, 1}}});
      SETUP_QUESTION_CALLBACK_ARGS Args{};
      Args.QuestionId = static_cast<EFI_QUESTION_ID>(QuestionFirstDrive + Index);
      Ignore(BuildDriveListForm());  // The form itself needs the setup hub's formsets.
      ASSERT_EQ(SelectDriveCallback(&Args), EFI_SUCCESS);
    });
  }

  static DRIVE_SECURITY_STATE BrowserState() {
    DRIVE_SECURITY_STATE State{};
    const auto& Copy = BrowserFake::Copies()[u"QZ_Tessaril"];
    std::memcpy(&State, Copy.data(), std::min(Copy.size(), sizeof(State)));
    return State;
  }

  /// Runs a setup question's handler as the hub would.
  EFI_STATUS Ask(EFI_QUESTION_ID Question) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      SETUP_QUESTION_HANDLER Handler = nullptr;
      const auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
      ASSERT_TRUE(Registry && !EFI_ERROR((*Registry)->Lookup(Question, &Handler)));
      SETUP_QUESTION_CALLBACK_ARGS Args{};
      Args.QuestionId = Question;
      Status = Handler(&Args);
    });
    return Status;
  }

  /// Saves an administrator password in the platform's store, as setup would.
  void SetAdministratorPassword(std::u16string_view Password) {
    InMachine([&] {
      PulseSignal<SETUP_VISIT_BEGINS_SIGNAL>();
      auto* Store = *Locate<QZ_PASSWORD_STORE_PROTOCOL>();
      ASSERT_EQ(Store->Create(ADMIN_PASSWORD_NAME, std::u16string(Password).c_str(), nullptr),
                EFI_SUCCESS);
      ASSERT_EQ(Store->Commit(true), EFI_SUCCESS);
      PulseSignal<SETUP_VISIT_ENDS_SIGNAL>();
    });
  }

  /// The administrator proves the password in this boot, as the setup password prompt does.
  void ProveAdministrator(std::u16string_view Password) {
    InMachine([&] {
      auto* Store = *Locate<QZ_PASSWORD_STORE_PROTOCOL>();
      ASSERT_TRUE(Store->Verify(1, false, 0, Password.data(), Password.size() * 2));
    });
  }

  bool Logged(std::string_view Text) const {
    return std::ranges::any_of(
        const_cast<DriveLockTest*>(this)->Fw().Log(),
        [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
  }

  bool SecretLeft(std::string_view Password) {
    const std::u16string Wide(Password.begin(), Password.end());
    return Fw().Pool().FreedMemoryHolds(Fake::AsSpan(Wide)) ||
           Fw().Pool().FreedMemoryHolds(
               {reinterpret_cast<const UINT8*>(Password.data()), Password.size()});
  }
};

}  // namespace DriveLockFixture
