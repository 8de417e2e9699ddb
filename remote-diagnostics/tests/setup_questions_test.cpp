// The diagnostics' setup questions, reached through the platform's question registry as the setup
// hub reaches them: the editors of the settings' texts, the execute action and its progress, and
// the result record of a run started from setup. The browser's copies are those of a test browser.
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/uefi/pi.h"
#include "remote-diagnostics/diagnostics.h"
#include "setup-hub/tests/browser_fake.h"
#include "tests/fake/test.h"

namespace {

constexpr UINTN UploadUrlAt = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl);
constexpr UINTN DownloadUrlAt = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl);
constexpr UINTN UserNameAt = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUserName);
constexpr UINTN PasswordAt = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadPassword);

struct QZ_DIAGNOSTICS_RUN_SUPPORT_PROTOCOL RunSupport;

class SetupQuestionsTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    InMachine([&] { ASSERT_EQ(RemoteDiagnosticsEntry(), EFI_SUCCESS); });
  }

  /// One selection of a question, as the hub passes it on.
  static EFI_STATUS Select(EFI_QUESTION_ID Question) {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    SETUP_QUESTION_HANDLER Handler = nullptr;
    Assert(Registry->Lookup(Question, &Handler) == EFI_SUCCESS && Handler != nullptr);
    SETUP_QUESTION_CALLBACK_ARGS Args{};
    Args.QuestionId = Question;
    return Handler(&Args);
  }

  /// Setup is open on these settings.
  void OpenSetup() {
    BrowserFake::Open({{u"QzRemoteDiagnosticsSettings", Fake::BytesOf(Settings)},
                       {u"QzRemoteDiagnosticsLastExecutionData",
                        std::vector<UINT8>(sizeof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION))}});
  }

  /// A text field of the browser's copy.
  static std::u16string Field(UINTN Offset) {
    const auto& Copy = BrowserFake::Copies()[u"QzRemoteDiagnosticsSettings"];
    std::u16string Text(DiagnosticsTextField, u'\0');
    std::memcpy(Text.data(), Copy.data() + Offset, DiagnosticsTextField * sizeof(CHAR16));
    return Text.substr(0, Text.find(u'\0'));
  }

  static UINT8 IsMail() {
    return BrowserFake::Copies()[u"QzRemoteDiagnosticsSettings"]
                                [offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrlIsMail)];
  }

  /// Runs a question on the settings and gives its status.
  EFI_STATUS Edit(EFI_QUESTION_ID Question) {
    EFI_STATUS Status = EFI_ABORTED;
    InMachine([&] {
      OpenSetup();
      Status = Select(Question);
    });
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    return Status;
  }

  void Set(UINTN Offset, std::u16string_view Text) { WriteSettingText(Settings, Offset, Text); }

  const Fake::ScreenRecord& LastScreen() { return Person().Screens().back(); }

  QZ_REMOTE_DIAGNOSTICS_SETTINGS Settings{};
};

TEST_F(SetupQuestionsTest, TheAddressEditorsKeepAnAddressUnlessOneIsTyped) {
  Set(DownloadUrlAt, u"http://h/old.tar");
  const struct {
    std::vector<EFI_INPUT_KEY> Keys;
    std::u16string Stored;
  } Cases[] = {
      {{Fake::Escape}, u"http://h/old.tar"},
      {{Fake::Enter}, u"http://h/old.tar"},
      {{{SCAN_NULL, u'x'}, Fake::Enter}, u"x"},
  };
  for (const auto& Each : Cases) {
    Person().Press("Type a new Custom Download URL", Each.Keys);
    EXPECT_EQ(Edit(DownloadUrlQuestion), EFI_SUCCESS);
    EXPECT_EQ(Field(DownloadUrlAt), Each.Stored);
    EXPECT_TRUE(LastScreen().Shows("Current Download URL: http://h/old.tar"));
    EXPECT_TRUE(LastScreen().Shows("Press ESC to CANCEL"));
  }
  EXPECT_EQ(BrowserFake::Copies()[u"QzRemoteDiagnosticsSettings"][DownloadUrlAt - 1], 0)
      << "the editor leaves the switch of the custom address alone";

  const std::string Longest(255, 'u');
  Person().Type("There is no Custom Upload URL configured.", Longest);
  EXPECT_EQ(Edit(UploadUrlQuestion), EFI_SUCCESS);
  EXPECT_EQ(Fake::Utf8(Field(UploadUrlAt)), Longest);
}

TEST_F(SetupQuestionsTest, TheUploadAddressIsMarkedAsMailAndShownWithoutItsPassword) {
  Set(UploadUrlAt, u"ftp://me:Secret99@10.0.2.2/logs");
  Person().Type("Type a new Custom Upload URL", "smtps://mail.example.com/");
  EXPECT_EQ(Edit(UploadUrlQuestion), EFI_SUCCESS);
  EXPECT_TRUE(LastScreen().Shows("Current Upload URL: ftp://me:***@10.0.2.2/logs"));
  EXPECT_FALSE(Fw().LogHas("Secret99")) << "the password is never shown";
  EXPECT_EQ(IsMail(), 1);

  Settings.UploadUrlIsMail = 1;
  Person().Type("Type a new Custom Upload URL", "ftp://10.0.2.2/");
  EXPECT_EQ(Edit(UploadUrlQuestion), EFI_SUCCESS);
  EXPECT_EQ(IsMail(), 0);
  EXPECT_EQ(Field(UploadUrlAt), u"ftp://10.0.2.2/");
}

TEST_F(SetupQuestionsTest, AnEmptyUserNameAsksBeforeItClearsOne) {
  Person().Type("There is no Username configured.", "");
  EXPECT_EQ(Edit(UserNameQuestion), EFI_SUCCESS);
  EXPECT_FALSE(Fw().LogHas("Clear Username")) << "nothing to clear";

  Set(UserNameAt, u"diag user");
  Person().Type("Current Username: diag user", "").Choose("Would you like to clear", "No");
  EXPECT_EQ(Edit(UserNameQuestion), EFI_SUCCESS);
  EXPECT_EQ(Field(UserNameAt), u"diag user");
  Person().Type("Current Username: diag user", "").Choose("Would you like to clear", "Yes");
  EXPECT_EQ(Edit(UserNameQuestion), EFI_SUCCESS);
  EXPECT_EQ(Field(UserNameAt), u"");
  Person().Type("Current Username: diag user", "other");
  EXPECT_EQ(Edit(UserNameQuestion), EFI_SUCCESS);
  EXPECT_EQ(Field(UserNameAt), u"other");
}

TEST_F(SetupQuestionsTest, ThePasswordIsTypedMaskedAndWipedFromMemory) {
  Person().Type("There is no Upload Server Password configured.", "p@ss:w/rd%");
  EXPECT_EQ(Edit(PasswordQuestion), EFI_SUCCESS);
  EXPECT_TRUE(LastScreen().AsksSecret);
  EXPECT_EQ(Field(PasswordAt), u"p@ss:w/rd%") << "stored as typed";
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(u"p@ss:w/rd%")));

  Set(PasswordAt, u"old");
  Person().Press("There is an Upload Server Password configured.", {Fake::Escape});
  EXPECT_EQ(Edit(PasswordQuestion), EFI_ABORTED) << "Esc is the box's own answer";
  EXPECT_EQ(Field(PasswordAt), u"old");
  Person().Type("There is an Upload Server Password configured.", "").Choose("clear your", "No");
  EXPECT_EQ(Edit(PasswordQuestion), EFI_SUCCESS);
  EXPECT_EQ(Field(PasswordAt), u"old");
  Person().Type("There is an Upload Server Password configured.", "").Choose("clear your", "Yes");
  EXPECT_EQ(Edit(PasswordQuestion), EFI_SUCCESS);
  EXPECT_EQ(Field(PasswordAt), u"");
}

TEST_F(SetupQuestionsTest, WithoutABrowserCopyNoEditorShowsABox) {
  InMachine([&] {
    BrowserFake::Open({});
    for (const EFI_QUESTION_ID Question :
         {DownloadUrlQuestion, UploadUrlQuestion, UserNameQuestion, PasswordQuestion}) {
      EXPECT_EQ(Select(Question), EFI_NOT_FOUND) << Question;
    }
    SETUP_QUESTION_CALLBACK_ARGS Other{};
    Other.QuestionId = ExecuteQuestion;
    EXPECT_EQ(EditUploadPassword(&Other), EFI_INVALID_PARAMETER);
    EXPECT_EQ(EditDownloadUrl(nullptr), EFI_INVALID_PARAMETER);
  });
  EXPECT_TRUE(Person().Screens().empty());
}

class DriverStartTest : public Fake::FirmwareTest {};

TEST_F(DriverStartTest, WithoutTheQuestionRegistryTheDriverDoesNotStart) {
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    auto Handles = HandlesWith<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    ASSERT_TRUE(Handles);
    ASSERT_EQ(gBS->UninstallProtocolInterface((*Handles)[0],
                                              &QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL::Guid, Registry),
              EFI_SUCCESS);
    EXPECT_EQ(RemoteDiagnosticsEntry(), EFI_NOT_FOUND);
    EXPECT_FALSE(IsInstalled<QZ_REMOTE_DIAGNOSTICS_PROTOCOL>());
  });
}

TEST_F(DriverStartTest, ADriverThatDoesNotStartLeavesNoHandlerOrServiceBehind) {
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  // With SMM locked no run leaves a table of named variables for the platform.
  InMachine([] { ASSERT_EQ(InstallSignal<EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL>(), EFI_SUCCESS); });
  constexpr EFI_QUESTION_ID Questions[] = {DownloadUrlQuestion, ExecuteQuestion,
                                           UploadUrlQuestion,   UserNameQuestion,
                                           PasswordQuestion,    LastResultQuestion};
  /// Takes every handler of the questions out of the registry; true when there was one.
  const auto Withdraw = [&] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    bool Found = false;
    for (const EFI_QUESTION_ID Question : Questions) {
      SETUP_QUESTION_HANDLER Handler = nullptr;
      while (Registry->Lookup(Question, &Handler) == EFI_SUCCESS) {
        Found = true;
        Ignore(Registry->UnregisterHandler(Question, Handler));
      }
    }
    if (const auto Service = Locate<QZ_REMOTE_DIAGNOSTICS_PROTOCOL>()) {
      Found = true;
      Ignore(gBS->UninstallProtocolInterface((*HandlesWith<QZ_REMOTE_DIAGNOSTICS_PROTOCOL>())[0],
                                             &QZ_REMOTE_DIAGNOSTICS_PROTOCOL::Guid, *Service));
    }
    return Found;
  };
  UINTN Failed = 0;
  bool LeftBehind = false;
  // The registry's own records are allocated as handlers are registered, so a registration
  // fails part way.
  ForEachAllocationFailure([] { return RemoteDiagnosticsEntry(); },
                           [&](EFI_STATUS Status) {
                             InMachine([&] {
                               const bool Found = Withdraw();
                               if (EFI_ERROR(Status)) {
                                 Failed++;
                                 LeftBehind |= Found;
                               }
                             });
                           });
  EXPECT_GT(Failed, 0U);
  EXPECT_FALSE(LeftBehind);
}

TEST_F(SetupQuestionsTest, ProgressIsDrawnWhenThePercentChangesOrTwoSecondsPass) {
  const auto Drawn = [&] {
    return std::ranges::count_if(
        Fw().Log(), [](const std::string& Line) { return Line.starts_with("[progress]"); });
  };
  InMachine([&] {
    EXPECT_EQ(UpdateStepProgress(1000, 500, 25, 27), EFI_SUCCESS);
    EXPECT_TRUE(Fw().LogHas("[progress] 37"));
    EXPECT_TRUE(Fw().LogHas("Step 2/4 - Downloading QZ Veltrane"));
    const auto Before = Drawn();
    EXPECT_EQ(UpdateStepProgress(1000, 501, 25, 27), EFI_SUCCESS);
    EXPECT_EQ(Drawn(), Before) << "the same percent within two seconds";
    // Two seconds on the clock; the calibration of the time-stamp counter may count a little less.
    Stall(Milliseconds(2100));
    EXPECT_EQ(UpdateStepProgress(1000, 502, 25, 27), EFI_SUCCESS);
    EXPECT_EQ(Drawn(), Before + 1);
    EXPECT_FALSE(Fw().LogHas("This may take a few minutes."));
    Stall(Milliseconds(2100));
    EXPECT_EQ(UpdateStepProgress(1000, 503, 25, 27), EFI_SUCCESS);
    EXPECT_TRUE(Fw().LogHas("This may take a few minutes.")) << "each timed redraw adds a dot";
    EXPECT_EQ(UpdateStepProgress(1000, 1000, 25, 27), EFI_SUCCESS);
    EXPECT_TRUE(Fw().LogHas("[progress] 50"));
    EXPECT_EQ(UpdateStepProgress(0, 0, 75, 29), EFI_SUCCESS);
    EXPECT_TRUE(Fw().LogHas("[progress] 0"));
    EXPECT_TRUE(Fw().LogHas("Step 4/4 - Sending the logs")) << "each step shows its own line";
  });
}

TEST_F(SetupQuestionsTest, ARunFromSetupRecordsItsResultInTheBrowserAndTheVariable) {
  Person().Choose("Status of last attempt to execute: ", "Ok");
  InMachine([&] {
    OpenSetup();
    ASSERT_TRUE(Install(RunSupport));
    // This machine has no network interface.
    EXPECT_EQ(Select(ExecuteQuestion), EFI_SUCCESS);
  });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Fw().LogHas("Step 1/4 - Configuring the network"));
  EXPECT_FALSE(Fw().LogHas("will be executed in few seconds")) << "no confirmation from setup";

  const auto Stored =
      Fw().Store().Read(u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->Data, BrowserFake::Copies()[u"QzRemoteDiagnosticsLastExecutionData"]);
  QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Record;
  ASSERT_EQ(Stored->Data.size(), sizeof(Record));
  std::memcpy(&Record, Stored->Data.data(), sizeof(Record));
  EXPECT_EQ(Record.LastStatus, static_cast<UINT64>(NETWORK_NO_LINK));
  EXPECT_NE(Record.LastExecutionSeconds, DiagnosticsNeverExecuted);
}

}  // namespace
