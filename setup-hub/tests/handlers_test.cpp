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

  /// The configuration access of the Main formset, which holds Save Changes and Exit.
  static EFI_HII_CONFIG_ACCESS_PROTOCOL* MainFormsetAccess() {
    auto Handles = HandlesWith<EFI_HII_CONFIG_ACCESS_PROTOCOL>();
    Assert(static_cast<bool>(Handles));
    for (const EFI_HANDLE Handle : *Handles) {
      const auto Path = ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Handle);
      if (Path && reinterpret_cast<const FORMSET_DEVICE_PATH*>(*Path)->Vendor.Guid ==
                      QZ_MAIN_FORMSET_GUID) {
        return *ProtocolOn<EFI_HII_CONFIG_ACCESS_PROTOCOL>(Handle);
      }
    }
    Assert(false);
    return nullptr;
  }

  /// One selection of a question, as the browser reports it once the value has changed, in the
  /// formset whose access In is, else in the first. The test's own lookups go past the machine's
  /// services, which a sweep of faults fails.
  static EFI_STATUS Select(EFI_QUESTION_ID Question, EFI_BROWSER_ACTION_REQUEST* Request = nullptr,
                           EFI_HII_CONFIG_ACCESS_PROTOCOL* In = nullptr) {
    auto& Hub = In != nullptr ? *In : Found<EFI_HII_CONFIG_ACCESS_PROTOCOL>();
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
    return Hub.Callback(&Hub, EFI_BROWSER_ACTION_CHANGED, Question, 0, &Value,
                        Request != nullptr ? Request : &Ignored);
  }

  /// The first interface of the protocol: for Select, the access of the first formset.
  template <class Protocol>
  static Protocol& Found() {
    auto* Interface = static_cast<Protocol*>(Fake::Machine().Handles().Find(Protocol::Guid));
    Assert(Interface != nullptr);
    return *Interface;
  }

  static QZ_PASSWORD_STORE_PROTOCOL& Store() { return Found<QZ_PASSWORD_STORE_PROTOCOL>(); }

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

TEST_F(HandlersTest, TheTextEditorShowsTheValueAndTakesWhatIsTyped) {
  /// Edits the asset tag (question 0x2000) or the Feature Byte (0x1008) in the browser's copy.
  const auto Edit = [&](EFI_QUESTION_ID Question, std::u16string Value, std::string Typed) {
    const std::u16string Store = Question == 0x2000 ? u"QZ_TAGS" : u"FactoryConfig";
    Person().Type("Current Setting:", Typed);
    InMachine([&] {
      OpenSetup();
      auto& Copy = BrowserFake::Copies()[Store];
      std::memcpy(Copy.data(), Value.data(), Value.size() * sizeof(CHAR16));
      EXPECT_EQ(Select(Question), EFI_SUCCESS);
    });
    return std::u16string(reinterpret_cast<const CHAR16*>(BrowserFake::Copies()[Store].data()));
  };
  EXPECT_EQ(Edit(0x2000, u"OLD", " "), u"") << "one space clears";
  EXPECT_EQ(Edit(0x2000, u"OLD", ""), u"OLD") << "nothing typed keeps it";
  EXPECT_EQ(Edit(0x2000, u"OLD", std::string(100, 'x')), std::u16string(80, u'x')) << "cut";
  EXPECT_TRUE(Person().Screens().back().Shows(
      "Press the space key followed by the enter key to clear current setting"));
  // A value that would make the line longer than 90 characters gets lines of its own.
  EXPECT_EQ(Edit(0x1008, std::u16string(200, u'f'), ""), std::u16string(200, u'f'));
  const auto& Shown = Person().Screens().back();
  EXPECT_TRUE(Shown.Shows("    " + std::string(67, 'f')));
  EXPECT_TRUE(Shown.Shows("    " + std::string(66, 'f')));
  EXPECT_FALSE(Shown.Shows("Current Setting: f"));
}

TEST_F(HandlersTest, AnSmbiosUuidOverrideMustBe32DigitsOfAUuid) {
  for (const std::string& Typed : {std::string(31, '1'), std::string(32, '0'), std::string(32, 'F'),
                                   std::string("12345678-1234")}) {
    Person().Type("Current Setting:", Typed);
    InMachine([] {
      OpenSetup();
      EXPECT_EQ(Select(0x302D), EFI_INVALID_PARAMETER);
    });
    EXPECT_EQ(BrowserFake::Copies()[u"E83D2AA9"], std::vector<UINT8>(16, 0xFF)) << Typed;
  }
  Person().Type("Current Setting:", "00112233445566778899aabbccddeeff");
  InMachine([] {
    OpenSetup();
    EXPECT_EQ(Select(0x302D), EFI_SUCCESS);
  });
  EXPECT_EQ(BrowserFake::Copies()[u"E83D2AA9"],
            (std::vector<UINT8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

TEST_F(HandlersTest, FastBootReachesTheClockMemoryAtOnceWithItsChecksum) {
  const auto Checksum = [&] {
    const auto& Cmos = Fw().Hardware().Cmos();
    UINT16 Sum = 0;
    for (UINTN Register = 0x40; Register < 0x6E; Register++) {
      Sum = static_cast<UINT16>(Sum + Cmos[Register]);
    }
    return Sum == (Cmos[0x6E] << 8 | Cmos[0x6F]);
  };
  Fw().Hardware().Cmos()[0x41] = 0x80;
  for (const UINT8 FastBoot : {1, 0}) {
    InMachine([&] {
      OpenSetup();
      BrowserFake::Copies()[u"QZ_BootOptions"][2] = FastBoot;
      EXPECT_EQ(Select(0x3002), EFI_SUCCESS);
    });
    EXPECT_EQ(Fw().Hardware().Cmos()[0x41], 0x80 | FastBoot) << "the other bits stay";
    EXPECT_TRUE(Checksum());
  }
}

TEST_F(HandlersTest, OptionRomManagementWithoutCardsNeitherWritesNorResets) {
  InMachine([] { EXPECT_EQ(Select(0xF001), EFI_SUCCESS); });
  EXPECT_EQ(Fw().Hardware().Cmos()[0x43], 0);
}

TEST_F(HandlersTest, SaveCustomDefaultsCopiesTheBrowsersSettingsWithoutAReset) {
  InMachine([] {
    OpenSetup();
    BrowserFake::Copies()[u"QZ_BootOptions"] = {0, 0, 1, 4, 1, 0};
    EXPECT_EQ(Select(0x1003), EFI_SUCCESS);
  });
  const auto Copy = Fw().Store().Read(u"QZ_BootOptions_CUSTOM_BS", QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Copy);
  EXPECT_EQ(Copy->Data, (std::vector<UINT8>{0, 0, 1, 4, 1, 0}));
  EXPECT_EQ(Copy->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST_F(HandlersTest, SaveAndExitCommitsOnlyOnceTheBrowserHasSavedAndLeft) {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  InMachine([&] {
    OpenSetup();
    EXPECT_EQ(Select(0x1007, &Request), EFI_SUCCESS) << "no reset before the browser saved";
  });
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_SUBMIT);
  // The browser writes the changed setting, then setup is left.
  Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   {0, 0, 1, 4, 1, 0});
  EXPECT_EQ(Fw().Run([] { PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>(); }), Fake::Ending::ColdReset);
}

/// An editor's handler: it types a new asset tag into the browser's copy.
EFI_STATUS TypeAssetTag(SETUP_QUESTION_CALLBACK_ARGS*) {
  BrowserFake::Copies()[u"QZ_TAGS"][4] = 'Q';
  return EFI_SUCCESS;
}

/// Hands the browser's copy of a Main store to the hub, as the browser does when the user saves.
void RouteFromBrowser(EFI_HII_CONFIG_ACCESS_PROTOCOL& Hub, const CHAR16* Name) {
  const auto& Copy = BrowserFake::Copies()[Name];
  const auto Header = BuildConfigHeader(QZ_SETUP_VARIABLE_GUID, Name, {});
  ASSERT_TRUE(Header);
  const std::u16string Configuration = std::u16string(Header->Text()) +
                                       u"&OFFSET=0&WIDTH=0&VALUE=" +
                                       BrowserFake::Hex(Copy.data(), Copy.size());
  CHAR16* Progress = nullptr;
  EXPECT_EQ(Hub.RouteConfig(&Hub, Configuration.c_str(), &Progress), EFI_SUCCESS);
}

TEST_F(HandlersTest, WhatOnlyAHandlerChangedIsSavedWhenTheUserSaves) {
  // The firmware's browser saves a store, or asks whether to, only when one of its own questions
  // changed; the hub writes what handlers changed in its copies when the user saves, or asks as the
  // browser leaves the formset.
  enum class Leave { SaveAndExit, BrowserSavesAnother, AnswerYes, AnswerNo, EditUndone };
  const struct {
    Leave Way;
    bool Written;
  } Cases[] = {
      {Leave::SaveAndExit, true}, {Leave::BrowserSavesAnother, true}, {Leave::AnswerYes, true},
      {Leave::AnswerNo, false},   {Leave::EditUndone, false},
  };
  constexpr EFI_QUESTION_ID Editor = 0x7F00;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Way));
    const UINTN ScreensBefore = Person().Screens().size();
    const std::vector<UINT8> Stored(324, 'A');
    Fw().Store().Put(u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Stored);
    if (Case.Way == Leave::AnswerYes || Case.Way == Leave::AnswerNo) {
      // Esc answers nothing: the question comes again.
      Person()
          .Press("Some of your changes are not saved yet", {Fake::Escape})
          .Choose("Some of your changes are not saved yet",
                  Case.Way == Leave::AnswerYes ? "Yes" : "No");
    }
    InMachine([&] {
      OpenSetup();
      // A byte that no handler changed is the browser's business, even where its copy differs.
      BrowserFake::Copies()[u"QZ_TAGS"] = Stored;
      BrowserFake::Copies()[u"QZ_TAGS"][0] = 'Z';
      EFI_HII_CONFIG_ACCESS_PROTOCOL* Main = MainFormsetAccess();
      ASSERT_EQ(
          (*Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>())->RegisterHandler(Editor, TypeAssetTag),
          EFI_SUCCESS);
      EXPECT_EQ(Select(Editor, nullptr, Main), EFI_SUCCESS);
      if (Case.Way == Leave::EditUndone) {
        Fw().Store().Put(u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                         BrowserFake::Copies()[u"QZ_TAGS"]);
      }
      if (Case.Way == Leave::SaveAndExit) {
        EXPECT_EQ(Select(0x1007, nullptr, Main), EFI_SUCCESS);
      }
      if (Case.Way == Leave::BrowserSavesAnother) {
        BrowserFake::Copies()[u"QZ_FwUpdate"] = {1};
        RouteFromBrowser(*Main, u"QZ_FwUpdate");
      }
      (*Locate<QZ_SETUP_HANDLER_EDITS_PROTOCOL>())->FormsetLeft();
    });
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    if (Case.Way == Leave::EditUndone) {
      const auto Shown = std::span(Person().Screens()).subspan(ScreensBefore);
      EXPECT_FALSE(std::ranges::any_of(Shown, [](const Fake::ScreenRecord& Screen) {
        return Screen.Shows("not saved yet");
      })) << "nothing is asked when the stored bytes hold the edit already";
      continue;
    }
    std::vector<UINT8> Expected = Stored;
    Expected[4] = Case.Written ? 'Q' : 'A';
    EXPECT_EQ(Fw().Store().Read(u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID)->Data, Expected);
  }
}

TEST_F(HandlersTest, AHandlersChangeThatCannotBeWrittenIsToldAndSetupStays) {
  constexpr EFI_QUESTION_ID Editor = 0x7F00;
  const std::vector<UINT8> Stored(324, 'A');
  Fw().Store().Put(u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Stored);
  Person().Choose("could not be saved", "Ok");
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  InMachine([&] {
    OpenSetup();
    BrowserFake::Copies()[u"QZ_TAGS"] = Stored;
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Main = MainFormsetAccess();
    ASSERT_EQ(
        (*Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>())->RegisterHandler(Editor, TypeAssetTag),
        EFI_SUCCESS);
    ASSERT_EQ(Select(Editor, nullptr, Main), EFI_SUCCESS);
    Fw().Store().FailWrite(1);
    EXPECT_TRUE(EFI_ERROR(Select(0x1007, &Request, Main)));
  });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_NE(Request, EFI_BROWSER_ACTION_REQUEST_SUBMIT) << "setup is not left as if saved";
  EXPECT_EQ(Fw().Store().Read(u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID)->Data, Stored);
}

// --- Faults on the way -------------------------------------------------------------------------

// The start writes the flag variables of a first boot; Save Changes and Exit then commits what
// the browser wrote and restarts. The password roads are left out: each hashes a password
// thousands of times, which unoptimised makes the sweep several times as long.
TEST_F(HandlersTest, EachFailedAllocationOrWriteOnTheStartAndASaveAndExitIsSurvived) {
  const std::vector<UINT8> Changed = {0, 0, 1, 4, 1, 0};
  SweepFaults(
      {.Arrange =
           [&] { ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned); },
       .Drive =
           [&] {
             if (Start("SetupHubDxe") != EFI_SUCCESS) {
               return false;
             }
             EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
             InMachine([&] {
               OpenSetup();
               if (EFI_ERROR(Select(0x1007, &Request))) {
                 Request = EFI_BROWSER_ACTION_REQUEST_NONE;
               }
             });
             if (Request != EFI_BROWSER_ACTION_REQUEST_SUBMIT) {
               return false;
             }
             Fw().Store().Put(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                              Changed);
             return Fw().Run([] { PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>(); }) ==
                    Fake::Ending::ColdReset;
           },
       // The restart keeps what the browser saved.
       .Holds =
           [&] {
             const auto Kept = Fw().Store().Read(u"QZ_BootOptions", QZ_SETUP_VARIABLE_GUID);
             return Kept && Kept->Data == Changed;
           }});
}

}  // namespace
