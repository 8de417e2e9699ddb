// The hub's own question handlers, reached as the browser reaches them: passwords, machine data,
// exits and defaults, and the launches. The browser's copies are those of a test browser.
#include "framework/protocol.h"
#include "include/boot_options.h"
#include "include/credentials.h"
#include "include/screens.h"
#include "include/setup_platform.h"
#include "include/variables.h"
#include "platform/setup/setup_visit.h"
#include "setup-hub/setup_hub.h"
#include "setup-hub/tests/browser_fake.h"
#include "tests/fake/test.h"

namespace {

constexpr std::u16string_view Password = u"Sesame42";

std::vector<std::pair<std::u16string, bool>> Notified;
void RecordChange(const CHAR16* Name, BOOLEAN Set) { Notified.emplace_back(Name, Set != 0); }
QZ_PASSWORD_CHANGE_NOTIFY_PROTOCOL ChangeNotify{nullptr, RecordChange};

EFI_STATUS FailingChange(UINT64, BOOLEAN, const CHAR16*, const CHAR16*) { return EFI_DEVICE_ERROR; }
EFI_STATUS FailingRecord(const CHAR16*, const CHAR16*, UINTN*, void*, UINTN*) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS FailingInput(const CHAR16*, UINT8, const CHAR16* const*, BOOLEAN, UINT16, UINT16*,
                        CHAR16**) {
  return EFI_DEVICE_ERROR;
}

class HandlersTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    Notified.clear();
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
  }

  /// One selection of a question, as the browser reports it once the value has changed.
  static EFI_STATUS Select(EFI_QUESTION_ID Question,
                           EFI_BROWSER_ACTION_REQUEST* Request = nullptr) {
    auto Handles = HandlesWith<EFI_HII_CONFIG_ACCESS_PROTOCOL>();
    Assert(Handles && !Handles->empty());
    auto* Hub = *ProtocolOn<EFI_HII_CONFIG_ACCESS_PROTOCOL>((*Handles)[0]);
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Hub->Callback(Hub, EFI_BROWSER_ACTION_CHANGED, Question, 0, &Value,
                         Request != nullptr ? Request : &Ignored);
  }

  static QZ_PASSWORD_STORE_PROTOCOL& Store() { return **Locate<QZ_PASSWORD_STORE_PROTOCOL>(); }

  static bool AdminSet() {
    CREDENTIAL_RECORD Record{};
    UINTN Size = sizeof(Record);
    UINTN Type = 0;
    return Store().GetRecord(ADMIN_PASSWORD_NAME, u"", &Size, &Record, &Type) == EFI_SUCCESS;
  }

  /// Setup is open, with the settings the browser has now.
  static void OpenSetup() {
    BrowserFake::Open({{u"QZ_SecurityOptions", {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                       {u"QZ_BootOptions", {1, 0, 0, 0, 1, 1}},
                       {u"QZ_TAGS", std::vector<UINT8>(324)},
                       {u"E83D2AA9", std::vector<UINT8>(16, 0xFF)},
                       {u"FactoryConfig", std::vector<UINT8>(500)}});
    PulseSignal<SETUP_VISIT_BEGINS_SIGNAL>();
  }

  void CreateAdmin() {
    Person()
        .Type("Enter BIOS Administrator Password", Fake::Utf8(Password))
        .Type("re-enter your password", Fake::Utf8(Password));
    InMachine([] {
      OpenSetup();
      ASSERT_TRUE(Install(ChangeNotify));
      ASSERT_EQ(Select(0x2027), EFI_SUCCESS);
      ASSERT_EQ(Store().Commit(true), EFI_SUCCESS);
    });
  }
};

TEST_F(HandlersTest, ANewPasswordIsTypedTwiceAndMustMeetThePolicy) {
  Person()
      .Type("Enter BIOS Administrator Password", "Sesame42")
      .Type("re-enter your password", "Sesame43")
      .Choose("Passwords are not the same", "OK")
      .Type("Enter BIOS Administrator Password", "short")
      .Type("re-enter your password", "short")
      .Choose("Password Policy requirements", "OK");
  InMachine([] {
    OpenSetup();
    EXPECT_EQ(Select(0x2027), EFI_SUCCESS);
    EXPECT_FALSE(AdminSet());
    EXPECT_EQ(Select(0x2027), EFI_SECURITY_VIOLATION);
    EXPECT_FALSE(AdminSet());
  });
  const auto& Policy = Person().Screens().back();
  EXPECT_TRUE(Policy.Shows("Password Minimum Length  : 8 characters"));
  EXPECT_TRUE(Policy.Shows("Spaces are NOT allowed."));
  EXPECT_FALSE(Policy.Shows("At least one symbol"));

  CreateAdmin();
  InMachine([] {
    EXPECT_TRUE(AdminSet());
    // One exists now: nothing is asked.
    EXPECT_EQ(Select(0x2027), EFI_ALREADY_STARTED);
  });
  EXPECT_EQ(Notified, (std::vector<std::pair<std::u16string, bool>>{{u"AdminPW", true}}));
}

TEST_F(HandlersTest, ThreeWrongOldPasswordsEndChangesUntilTheNextStart) {
  CreateAdmin();
  Person()
      .Type("type in your old password", "wrong")
      .Type("type in your old password", "wrong")
      .Type("type in your old password", Fake::Utf8(Password))
      .Type("type in your new password", "Sesame43")
      .Type("re-enter your password", "Sesame43")
      .Type("type in your old password", "wrong")
      .Type("type in your old password", "wrong")
      .Type("type in your old password", "wrong");
  InMachine([] {
    // A right password in between starts the count again.
    EXPECT_EQ(Select(0x2015), EFI_SUCCESS);
    EXPECT_EQ(Select(0x2015), EFI_ACCESS_DENIED);
    EXPECT_EQ(Select(0x2015), EFI_ACCESS_DENIED) << "nothing is asked any more";
  });
  EXPECT_TRUE(Person().Finished());
  EXPECT_TRUE(Person().Screens().back().Shows("Invalid Password"));
  EXPECT_EQ(Notified.size(), 2U);
}

TEST_F(HandlersTest, TwoEmptyNewPasswordsRemoveIt) {
  CreateAdmin();
  Person()
      .Type("type in your old password", Fake::Utf8(Password))
      .Type("type in your new password", "")
      .Type("re-enter your password", "");
  InMachine([] {
    EXPECT_EQ(Select(0x2015), EFI_SUCCESS);
    EXPECT_FALSE(AdminSet());
  });
  EXPECT_EQ(Notified.back(), (std::pair<std::u16string, bool>{u"AdminPW", false}));
}

TEST_F(HandlersTest, AChangeThatTheStoreFailedIsNotAnnounced) {
  CreateAdmin();
  Person()
      .Type("type in your old password", Fake::Utf8(Password))
      .Type("type in your new password", "Sesame43")
      .Type("re-enter your password", "Sesame43");
  InMachine([] {
    auto& Slots = Store();
    const auto Saved = std::exchange(Slots.Change, FailingChange);
    EXPECT_EQ(Select(0x2015), EFI_DEVICE_ERROR);
    Slots.Change = Saved;
  });
  EXPECT_EQ(Notified.size(), 1U) << "only the creation";
}

TEST_F(HandlersTest, ADialogThatKeepsFailingEndsTheChange) {
  CreateAdmin();
  InMachine([] {
    auto* Popup = *Locate<QZ_POPUP_DIALOG_PROTOCOL>();
    const auto Saved = std::exchange(Popup->InputBox, FailingInput);
    EXPECT_EQ(Select(0x2015), EFI_DEVICE_ERROR);
    Popup->InputBox = Saved;
  });
}

TEST_F(HandlersTest, SecurityDefaultsNeedTheAdministratorUnlessTheStoreSaysThereIsNone) {
  CreateAdmin();
  // A store that cannot be read is no sign that there is no administrator password.
  Person().Choose("Invalid Credentials", "OK");
  InMachine([] {
    auto& Slots = Store();
    const auto Saved = std::exchange(Slots.GetRecord, FailingRecord);
    EXPECT_EQ(Select(0x201D), EFI_SUCCESS);
    Slots.GetRecord = Saved;
  });
  Person().Type("Enter BIOS Administrator Password", "wrong").Choose("Invalid Credentials", "OK");
  InMachine([] { EXPECT_EQ(Select(0x201D), EFI_SUCCESS) << "no reset"; });

  Person().Type("Enter BIOS Administrator Password", Fake::Utf8(Password));
  EXPECT_EQ(Fw().Run([] { Ignore(Select(0x201C)); }), Fake::Ending::ColdReset);
}

TEST_F(HandlersTest, WhileTheManagementCommandRunsSecurityDefaultsNeedNoPassword) {
  CreateAdmin();
  Fw().Store().Put(u"SmcInProgress", QZ_SETUP_VARIABLE_GUID, VARIABLE_BS_RT, {1});
  EXPECT_EQ(Fw().Run([] { Ignore(Select(0x201D)); }), Fake::Ending::ColdReset);
  EXPECT_TRUE(Person().Screens().empty() ||
              !Person().Screens().back().Shows("Enter BIOS Administrator Password"));
}

}  // namespace
