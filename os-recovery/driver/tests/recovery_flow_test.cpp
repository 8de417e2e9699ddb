// The driver's decisions around a run: the boot order of manufacturing mode, the policy of a
// request, the SMM exchanges, the agent's URL, the hand-over variables and the texts of failures.
#include "framework/console.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/variable.h"
#include "include/network_services.h"
#include "include/platform_services.h"
#include "os-recovery/driver/tests/recovery_fixture.h"

EFI_STATUS OsRecoveryEntry();

namespace RecoveryTest {
namespace {

class RecoveryFlowTest : public RecoveryFixture {};

TEST_F(RecoveryFlowTest, ASuppressedEntryArmsNothingButTheVolumeLabelsAreFilteredAlways) {
  const VariableName FactoryFlags{u"FactoryConfigFlags", QZ_FACTORY_DATA_VARIABLE_GUID};
  std::array<UINT8, 26> Suppressed{};
  Suppressed[24] = 1;
  const UINT8 UnknownTrigger = 5;
  InMachine([&] {
    ASSERT_EQ(SetVariable(FactoryFlags, VARIABLE_NV_BS_RT, Suppressed), EFI_SUCCESS);
    ASSERT_EQ(
        SetVariable(OsRecoveryPendingTriggerVariable, VARIABLE_NV_BS_RT, AsBytes(UnknownTrigger)),
        EFI_SUCCESS);
    ASSERT_FALSE(IsInstalled<QZ_SHARED_LIST_PROTOCOL>());
    ASSERT_EQ(OsRecoveryEntry(), EFI_SUCCESS);
    EXPECT_TRUE(IsInstalled<QZ_SHARED_LIST_PROTOCOL>()) << "the constructors run in any case";
    EXPECT_FALSE(IsInstalled<QZ_RECOVERY_REQUEST_PROTOCOL>());
    const auto* Filter = *Locate<QZ_VOLUME_LABEL_FILTER_PROTOCOL>();
    for (const CHAR16* Label : {u"QZ_AED", u"KV_AED"}) {
      EXPECT_TRUE(Filter->IsFiltered(Label)) << Fake::Utf8(Label);
    }

    ASSERT_EQ(DeleteVariable(FactoryFlags), EFI_SUCCESS);
    ASSERT_EQ(OsRecoveryEntry(), EFI_SUCCESS);
    EXPECT_TRUE(IsInstalled<QZ_RECOVERY_REQUEST_PROTOCOL>());
    EXPECT_EQ(Recovery().PendingTrigger, 0) << "a trigger type above 4 is no trigger";
  });
}

TEST_F(RecoveryFlowTest, EmbeddedOptionsMoveLastWithTheirEnableBytes) {
  // E and F are the embedded device's options; each entry's enable byte is its number's low byte
  // plus one, so that a byte left behind shows.
  constexpr UINT16 E = 0xE, F = 0xF;
  const std::vector<UINT16> Before = {5, 7, E, 9, F};
  const std::vector<UINT16> After = {5, 7, 9, E, F};
  QZ_UEFI_BOOT_ORDER Order{.Count = static_cast<UINT16>(Before.size())};
  for (UINTN Index = 0; Index < Before.size(); Index++) {
    Order.OptionNumber[Index] = Before[Index];
    Order.Enabled[Index] = static_cast<UINT8>(Before[Index] + 1);
  }
  const auto IsEmbedded = [](UINT16 Number) { return Number == E || Number == F; };
  EXPECT_TRUE(MoveEmbeddedEntriesLast(Order, IsEmbedded));
  for (UINTN Index = 0; Index < After.size(); Index++) {
    // The record is packed: its fields are read by value.
    const UINT16 Number = Order.OptionNumber[Index];
    const UINT8 Enabled = Order.Enabled[Index];
    EXPECT_EQ(Number, After[Index]) << Index;
    EXPECT_EQ(Enabled, After[Index] + 1) << Index;
  }
  EXPECT_FALSE(MoveEmbeddedEntriesLast(Order, IsEmbedded));
}

TEST_F(RecoveryFlowTest, TheAgentUrlCarriesEncodedCredentials) {
  struct Case {
    const char* Url;
    const char* User;
    const char* Password;
    EFI_STATUS Status;
    const char* Composed;
  };
  const Case Cases[] = {
      {"http://host/a", "user", "pass", EFI_SUCCESS, "http://user:pass@host/a"},
      {"https://host/a", "user", "", EFI_SUCCESS, "https://user:@host/a"},
      {"ftp://host/a", "", "pass", EFI_SUCCESS, "ftp://host/a"},
      // A delimiter in a credential cannot move the host; a percent sign stays as it is.
      {"http://host/a", "u@evil", "p:/#?@%41", EFI_SUCCESS,
       "http://u%40evil:p%3A%2F%23%3F%40%41@host/a"},
      {"tftp://host/a", "user", "pass", EFI_UNSUPPORTED, ""},
      {"host/a", "", "", EFI_UNSUPPORTED, ""},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      RECOVERY_AGENT_CONFIG Config;
      Config.Url = *AsciiString::From(AsciiView(Each.Url));
      Config.UserName = *AsciiString::From(AsciiView(Each.User));
      Config.Password = *BasicString<CHAR8, Secrecy::Secret>::From(AsciiView(Each.Password));
      const auto Composed = ComposeSourceUrl(Config);
      EXPECT_EQ(Composed.Status(), Each.Status) << Each.Url;
      if (Composed) {
        EXPECT_EQ(Composed->Text(), AsciiView(Each.Composed)) << Each.Url;
      }
    }
  });
}

TEST_F(RecoveryFlowTest, SourcesFollowTheSelectionAndTheSettings) {
  InMachine([&] {
    // The settings put the local drive first, and leave the embedded device's source off.
    const auto Order = RecoverySourceOrder(SelectAll);
    EXPECT_EQ(std::vector<UINT32>(Order.begin(), Order.end()),
              (std::vector<UINT32>{SourceLocalDrive, SourceEmbeddedDevice, SourceNetwork}));
    EXPECT_TRUE(IsSourceEnabled(SourceLocalDrive));
    EXPECT_FALSE(IsSourceEnabled(SourceEmbeddedDevice));
    EXPECT_FALSE(IsSourceEnabled(SourceNever));
    // The network source follows byte 1 of QzCpr, and is allowed when setup has not written it.
    const UINT8 NetworkOff[] = {1, 0, 0, 0};
    const UINT8 NetworkOn[] = {1, 1, 0, 0};
    for (const auto& [Cpr, Enabled] :
         {std::pair{Bytes(NetworkOff), false}, std::pair{Bytes(NetworkOn), true},
          std::pair{Bytes(), true}}) {
      ASSERT_EQ(SetVariable(QzCprVariable, VARIABLE_NV_BS_RT, Cpr), EFI_SUCCESS);
      EXPECT_EQ(IsSourceEnabled(SourceNetwork), Enabled) << Cpr.size();
    }
  });
}

TEST_F(RecoveryFlowTest, TheTokenComesFromSmmAndAReplyCanAskForAReset) {
  InMachine([&] {
    ASSERT_EQ(FetchRecoveryToken(), EFI_SUCCESS);
    EXPECT_FALSE(IsAllZero(Recovery().Token));
    ASSERT_EQ(SendRecoveryEvent(RECOVERY_SMM_RUN_STARTS, Recovery().Token.data(), 2), EFI_SUCCESS);
  });
  EXPECT_TRUE(Fw().LogHas("[smm] recovery 6 value 2 source 0"));
  EXPECT_FALSE(Fw().LogHas("wrong token"));
}

class ResetOnReportTest : public RecoveryFixture {
 protected:
  ResetOnReportTest() : RecoveryFixture("recovery.reset_on_report=5\n") {}
};

TEST_F(ResetOnReportTest, AReplyThatAsksForAResetResetsBeforeAnyPrompt) {
  const auto Ending = Fw().Run([&] {
    Ignore(SendRecoveryEvent(RECOVERY_SMM_REQUEST_ACCEPTED, Recovery().Token.data(), 1));
  });
  EXPECT_EQ(Ending, Fake::Ending::ColdReset);
}

struct FactoryRecovery {
  static inline UINT32 Trigger = 0;
  static inline std::array<UINT8, RECOVERY_TOKEN_SIZE> Token{};
  static EFI_STATUS Request(UINT32 TriggerType, UINT8* Given) {
    Trigger = TriggerType;
    std::copy_n(Given, RECOVERY_TOKEN_SIZE, Token.begin());
    return EFI_SUCCESS;
  }
};

TEST_F(RecoveryFlowTest, ARequestThatThePolicyForbidsGoesToTheFactoryService) {
  QZ_FACTORY_RECOVERY_PROTOCOL Factory{FactoryRecovery::Request};
  const UINT8 Forbidden[] = {0, 1, 0, 0};
  std::array<UINT8, RECOVERY_TOKEN_SIZE> Token{};
  Token[0] = 0x5A;
  InMachine([&] {
    ASSERT_TRUE(Install(Factory));
    ASSERT_EQ(SetVariable(QzCprVariable, VARIABLE_NV_BS_RT, Forbidden), EFI_SUCCESS);
    EXPECT_EQ(StartRecovery(RECOVERY_TRIGGER_USER, Token.data()), EFI_SUCCESS);
    EXPECT_EQ(StartRecovery(RECOVERY_TRIGGER_BOOT_FAILURE, Token.data()), EFI_ACCESS_DENIED);
  });
  EXPECT_EQ(FactoryRecovery::Trigger, 1u);
  EXPECT_EQ(FactoryRecovery::Token, Token);
  EXPECT_FALSE(Fw().LogHas("[smm] recovery"));
}

TEST_F(RecoveryFlowTest, AWrongTypedCodeCancelsABootFailureRecovery) {
  const UINT8 AskForCode[] = {1, 0, 1, 1};
  Person().Type("type the code shown", "0000").Type("type the code shown", "0000");
  InMachine([&] {
    ASSERT_EQ(SetVariable(QzCprVariable, VARIABLE_NV_BS_RT, AskForCode), EFI_SUCCESS);
    EXPECT_EQ(StartRecovery(RECOVERY_TRIGGER_BOOT_FAILURE, Recovery().Token.data()), EFI_ABORTED);
  });
  EXPECT_TRUE(Fw().LogHas("type the code shown"));
  EXPECT_FALSE(Fw().LogHas("[smm] recovery 5"));
}

TEST_F(RecoveryFlowTest, AUserWhoCancelsTheSourceChoiceRestartsTheMachine) {
  const UINT8 NetworkAllowed[] = {1, 1, 0, 0};
  InMachine([&] {
    ASSERT_EQ(SetVariable(QzCprVariable, VARIABLE_NV_BS_RT, NetworkAllowed), EFI_SUCCESS);
  });
  Person().Choose("Choose where", "Cancel");
  const auto Ending =
      Fw().Run([&] { Ignore(StartRecovery(RECOVERY_TRIGGER_USER, Recovery().Token.data())); });
  EXPECT_EQ(Ending, Fake::Ending::WarmReset);
  const auto& Screens = Person().Screens();
  const auto Choice = std::ranges::find_if(
      Screens, [](const auto& Screen) { return Screen.Shows("Choose where"); });
  ASSERT_NE(Choice, Screens.end());
  // No local source has a good manifest, so only the network is offered.
  EXPECT_EQ(Choice->Choices, (std::vector<std::string>{"Restore from network", "Cancel"}));
  EXPECT_EQ(Choice->Default, 1u);
  EXPECT_FALSE(Fw().LogHas("[smm] recovery 6"));
}

TEST_F(RecoveryFlowTest, AWatchdogRequestThatIsEscapedRunsWithAllSources) {
  const UINT8 NetworkAllowed[] = {1, 1, 0, 0};
  InMachine([&] {
    ASSERT_EQ(SetVariable(QzCprVariable, VARIABLE_NV_BS_RT, NetworkAllowed), EFI_SUCCESS);
  });
  Person().Press("Choose where", {EscapeKey});
  const auto Ending =
      Fw().Run([&] { Ignore(StartRecovery(RECOVERY_TRIGGER_WATCHDOG, Recovery().Token.data())); });
  // Without a source the run ends at its failure screen, and in a cold reset.
  EXPECT_EQ(Ending, Fake::Ending::ColdReset);
  EXPECT_TRUE(Fw().LogHas("[smm] recovery 6 value 4"));
  EXPECT_TRUE(Fw().LogHas("QZ Restova Failed"));
}

TEST_F(RecoveryFlowTest, HandOverVariablesAreVolatileAndAFailedWriteIsReported) {
  InMachine([&] {
    const UINT8 Cpr[] = {1, 0, 0, 0};
    ASSERT_EQ(WriteFreshInfoLog(RECOVERY_TRIGGER_BOOT_FAILURE, Cpr), EFI_SUCCESS);
    const auto Image = ReadRecoveryConfig(2);
    ASSERT_TRUE(Image);
    ASSERT_EQ(PublishHandOverVariables(RECOVERY_TRIGGER_BOOT_FAILURE, *Image), EFI_SUCCESS);
  });
  const auto Password =
      Fw().Store().Read(u"OsRecoveryPassword", QZ_OS_RECOVERY_AGENT_VARIABLE_GUID);
  ASSERT_TRUE(Password);
  EXPECT_EQ(Password->Attributes, VARIABLE_BS_RT);
  EXPECT_EQ(Password->Data, Data(std::string_view("s3cret", 7)));
  EXPECT_FALSE(Fw().Store().Read(u"OsRecoveryTriggerFlags", QZ_OS_RECOVERY_AGENT_VARIABLE_GUID));

  // The third write is the password's.
  EFI_STATUS Failed = EFI_SUCCESS;
  InMachine([&] {
    const auto Image = ReadRecoveryConfig(2);
    ASSERT_TRUE(Image);
    Fw().Store().FailWrite(3);
    Failed = PublishHandOverVariables(RECOVERY_TRIGGER_BOOT_FAILURE, *Image);
  });
  EXPECT_TRUE(EFI_ERROR(Failed));
  const auto Log = Fw().Store().Read(u"OsRecoveryInfoLog", QZ_OS_RECOVERY_LOG_VARIABLE_GUID);
  ASSERT_TRUE(Log);
  ASSERT_EQ(Log->Data.size(), sizeof(OS_RECOVERY_INFO_LOG));
  EXPECT_EQ(Log->Data[offsetof(OS_RECOVERY_INFO_LOG, FailureReason)], ReasonHandOverFailed);
  EXPECT_EQ(Log->Data[offsetof(OS_RECOVERY_INFO_LOG, TriggerType)], 2);
}

TEST_F(RecoveryFlowTest, FailuresAreShownWithTheirOwnTexts) {
  struct Case {
    EFI_STATUS Status;
    std::u16string_view Text;
  };
  const Case Cases[] = {
      {EFI_SUCCESS, u"Execution Status: Success"},
      {EFI_ABORTED, u"Execution Status: The operation was canceled by the user."},
      {RECOVERY_BAD_SIGNATURE, u"Execution Status: The manifest signature is bad."},
      {RecoveryError(0x13), u"Execution Status: Unknown Error - c300000000000013"},
      {EFI_DEVICE_ERROR, u"Execution Status: QZ Internal Error - 8000000000000007"},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      const auto Text = FormatExecutionStatus(Each.Status);
      ASSERT_TRUE(Text);
      EXPECT_EQ(Text->Text(), Each.Text);
    }
    // A code of the transfer service is shown with the service's own text.
    const auto Transfer = FormatExecutionStatus(TransferError(0x6A));
    ASSERT_TRUE(Transfer);
    EXPECT_TRUE(Transfer->Text().starts_with(u"Execution Status: "));
    EXPECT_EQ(Transfer->Text().find(u"Internal Error"), std::u16string_view::npos)
        << Fake::Utf8(Transfer->Text());
  });
}

TEST_F(RecoveryFlowTest, ProgressIsDrawnOnceASecondUnlessThePercentMoves) {
  const auto Drawn = [&] {
    return std::ranges::count(Fw().Log(), std::string("[screen] QZ Restova"));
  };
  InMachine([&] {
    Ignore(RecoveryProgressCallback(100, 10));
    Ignore(RecoveryProgressCallback(100, 10));
    EXPECT_EQ(Drawn(), 1);
    Ignore(RecoveryProgressCallback(100, 11));
    EXPECT_EQ(Drawn(), 2);
    Stall(Milliseconds(1500));
    Ignore(RecoveryProgressCallback(100, 11));
    EXPECT_EQ(Drawn(), 3);
    Ignore(RecoveryProgressCallback(100, 100));
  });
}

class RetryTest : public RecoveryFixture {
 protected:
  // Two tries, without a pause between them.
  RetryTest() : RecoveryFixture("recovery.config_flags=8196\n") {}
};

TEST_F(RetryTest, ManagedDownloadsStopAfterTheirRetriesWithoutACountdown) {
  InMachine([&] {
    Recovery().BaseUrl = *String::From(u"http://10.0.2.100/nowhere");
    const auto First = FetchWithRetry(SourceNetwork, u"recovery.mft", 0);
    EXPECT_EQ(First.Status(), RECOVERY_RETRIES_EXHAUSTED);
    EXPECT_EQ(Recovery().RetryCount, 2u);
    // The budget covers the whole boot.
    EXPECT_EQ(FetchWithRetry(SourceNetwork, u"a.efi", 0).Status(), RECOVERY_RETRIES_EXHAUSTED);
    EXPECT_EQ(Recovery().RetryCount, 3u);
  });
  EXPECT_FALSE(Fw().LogHas("Retry Now"));
}

}  // namespace
}  // namespace RecoveryTest
