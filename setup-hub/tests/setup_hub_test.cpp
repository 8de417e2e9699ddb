// SetupHubDxe in the fake firmware: its formsets and services, the dispatch of question callbacks
// and the configuration header.
#include "setup-hub/setup_hub.h"

#include "framework/hii.h"
#include "framework/protocol.h"
#include "include/setup_platform.h"
#include "include/setup_services.h"
#include "include/variables.h"
#include "setup-hub/lib/image_loader.h"
#include "tests/fake/test.h"

namespace {

constexpr EFI_QUESTION_ID Question = 0x7777;

std::vector<int> Calls;
EFI_STATUS FirstHandler(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  Calls.push_back(Args->QuestionId == Question ? 1 : -1);
  return EFI_SUCCESS;
}
EFI_STATUS SecondHandler(SETUP_QUESTION_CALLBACK_ARGS*) {
  Calls.push_back(2);
  return EFI_ACCESS_DENIED;
}

class SetupHubTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    Calls.clear();
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
  }

  /// The configuration access of the first formset.
  static EFI_HII_CONFIG_ACCESS_PROTOCOL& Access() {
    auto Handles = HandlesWith<EFI_HII_CONFIG_ACCESS_PROTOCOL>();
    Assert(Handles && !Handles->empty());
    return **ProtocolOn<EFI_HII_CONFIG_ACCESS_PROTOCOL>((*Handles)[0]);
  }
};

TEST_F(SetupHubTest, FormsetHandlesAreThoseThatTheDatabaseListsForEachFormset) {
  InMachine([] {
    auto* Formsets = *Locate<QZ_FORMSET_HANDLE_PROTOCOL>();
    for (const EFI_GUID& Guid : {QZ_MAIN_FORMSET_GUID, QZ_SECURITY_FORMSET_GUID,
                                 QZ_ADVANCED_FORMSET_GUID, QZ_UEFI_DRIVERS_FORMSET_GUID}) {
      const EFI_HII_HANDLE Handle = Formsets->GetFormsetHiiHandle(&Guid);
      EXPECT_NE(Handle, nullptr);
      EXPECT_EQ(Handle, HiiFindPackageList(Guid).ValueOr(nullptr));
    }
    EXPECT_EQ(Formsets->GetFormsetHiiHandle(&QZ_SETUP_VARIABLE_GUID), nullptr);
  });
}

TEST_F(SetupHubTest, SetupStringItemsLeadToTheirFormsetsStrings) {
  InMachine([] {
    auto* Strings = *Locate<QZ_PLATFORM_STRING_PROTOCOL>();
    EFI_HII_HANDLE Handle = nullptr;
    EFI_STRING_ID Id = 0;
    EXPECT_EQ(Strings->GetSetupStringInfo(139, &Handle, &Id), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Strings->GetSetupStringInfo(135, &Handle, &Id), EFI_NOT_FOUND);
    EXPECT_EQ(Strings->GetSetupStringInfo(23, &Handle, &Id), EFI_NOT_FOUND);
    // Every other item of the table has a string of the shared packages.
    for (UINT32 Index = 0; Index <= 131; Index++) {
      if (Index != 23) {
        EXPECT_EQ(Strings->GetSetupStringInfo(Index, &Handle, &Id), EFI_SUCCESS) << Index;
        EXPECT_TRUE(HiiGetString(Handle, Id, EnglishLanguage)) << Index;
      }
    }
    EXPECT_EQ(Strings->GetSetupStringInfo(2, nullptr, &Id), EFI_INVALID_PARAMETER);

    ASSERT_EQ(Strings->GetSetupStringInfo(2, &Handle, &Id), EFI_SUCCESS);
    EXPECT_EQ(Handle, HiiFindPackageList(QZ_MAIN_FORMSET_GUID).ValueOr(nullptr));
    const auto Text = HiiGetString(Handle, Id, EnglishLanguage);
    ASSERT_TRUE(Text);
    EXPECT_EQ((*Text).Text(), u"Never Checked");
    // The memory slot lines follow each other: label 3 and value 3 of the first array.
    ASSERT_EQ(Strings->GetSetupStringInfo(58, &Handle, &Id), EFI_SUCCESS);
    EFI_STRING_ID Value = 0;
    ASSERT_EQ(Strings->GetSetupStringInfo(74, &Handle, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value - Id, 16);
  });
}

TEST_F(SetupHubTest, OneSelectionRunsEachHandlerOnceAndOtherCallsRunNone) {
  InMachine([] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    ASSERT_EQ(Registry->RegisterHandler(Question, FirstHandler), EFI_SUCCESS);
    ASSERT_EQ(Registry->RegisterHandler(Question, SecondHandler), EFI_SUCCESS);
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Hub = Access();
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    const auto Call = [&](EFI_BROWSER_ACTION Action) {
      return Hub.Callback(&Hub, Action, Question, 0, &Value, &Request);
    };
    for (const EFI_BROWSER_ACTION Quiet :
         {EFI_BROWSER_ACTION_FORM_OPEN, EFI_BROWSER_ACTION_RETRIEVE, EFI_BROWSER_ACTION_CHANGING,
          EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_DEFAULT_STANDARD,
          EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING, EFI_BROWSER_ACTION_SUBMITTED}) {
      EXPECT_EQ(Call(Quiet), EFI_UNSUPPORTED) << "action " << Quiet;
    }
    EXPECT_TRUE(Calls.empty());
    // Both handlers in the registry's order; the browser sees the second one's status.
    EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED), EFI_ACCESS_DENIED);
    EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
    // A reference has no changed call: its handlers run on the one before its form opens.
    Calls.clear();
    EXPECT_EQ(Hub.Callback(&Hub, EFI_BROWSER_ACTION_CHANGING, Question, EFI_IFR_TYPE_REF, &Value,
                           &Request),
              EFI_ACCESS_DENIED);
    EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
    // A question that nobody serves succeeds silently.
    EXPECT_EQ(Hub.Callback(&Hub, EFI_BROWSER_ACTION_CHANGED, 0x7778, 0, &Value, &Request),
              EFI_SUCCESS);
  });
}

TEST_F(SetupHubTest, InTextModeNoHandlerRuns) {
  Fw().Store().Put(u"QZ_IsTextModeUefiDriver", QZ_SETUP_VARIABLE_GUID, VARIABLE_BS, {1});
  InMachine([] {
    ASSERT_EQ(
        (*Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>())->RegisterHandler(Question, FirstHandler),
        EFI_SUCCESS);
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Hub = Access();
    EFI_IFR_TYPE_VALUE Value{};
    EFI_BROWSER_ACTION_REQUEST Request = 0;
    EXPECT_EQ(Hub.Callback(&Hub, EFI_BROWSER_ACTION_CHANGED, Question, 0, &Value, &Request),
              EFI_UNSUPPORTED);
    EXPECT_TRUE(Calls.empty());
  });
}

TEST_F(SetupHubTest, ConfigHeadersGiveVendorAndNameAndStayWithinTheirText) {
  InMachine([] {
    // The GUID's bytes in memory order: FB3B9ECE-4ABA-4933-B49D-B4D67D892351.
    const auto Header =
        ParseConfigHeader(u"GUID=ce9e3bfbba4a3349b49db4d67d892351&NAME=00410042&PATH=00");
    ASSERT_TRUE(Header);
    EXPECT_EQ(Header->Vendor, QZ_SETUP_VARIABLE_GUID);
    EXPECT_EQ(Header->Name.Text(), u"AB");

    for (const StringView Bad : {
             u"GUID=ce9e3bfbba4a3349b49db4d67d892351XNAME=00410042&",
             u"GUID=ce9e3bfbba4a3349b49db4d67d89235g&NAME=00410042&",
             u"GUID=ce9e3bfbba4a3349b49db4d67d892351&NAME=0041",
             u"GUID=ce9e3bfbba4a3349b49db4d67d892351&NAME=004&",
             u"GUID=ce9e3bfbba4a3349b49db4d67d892351&NAME=",
             u"GUID=ce9e",
         }) {
      EXPECT_EQ(ParseConfigHeader(Bad).Status(), EFI_INVALID_PARAMETER)
          << std::string(Bad.begin(), Bad.end());
    }
  });
}

TEST_F(SetupHubTest, AnImageStartRefusesAHandleThatIsSetAndPassesALoadFailureOn) {
  InMachine([] {
    const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = QZ_DIAGNOSTICS_APP_FILE_GUID};
    const auto Path = DevicePath::Join({AsBytes(File)});
    ASSERT_TRUE(Path);
    EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(1);
    EXPECT_EQ(LoadAndStartImage(Path->Get(), &Image), EFI_INVALID_PARAMETER);
    EXPECT_EQ(LoadAndStartImage(nullptr, &Image), EFI_INVALID_PARAMETER);
    Image = nullptr;
    EXPECT_TRUE(EFI_ERROR(LoadAndStartImage(Path->Get(), &Image))) << "no such file";
    EXPECT_EQ(Image, nullptr);
  });
}

}  // namespace

// A store whose variable is missing, as a volatile store whose owner is not on the machine, must
// not refuse the save of the other stores of its formset; it stays missing.
TEST_F(SetupHubTest, SavingAStoreWithoutItsVariableSucceedsAndCreatesNothing) {
  InMachine([] {
    EFI_HII_CONFIG_ACCESS_PROTOCOL& Hub = Access();
    const auto Header = BuildConfigHeader(QZ_SETUP_VARIABLE_GUID, u"TheftRecoveryState", {});
    ASSERT_TRUE(Header);
    StringBuilder Text;
    Text.Append(Header->Text());
    Text.Append(u"&OFFSET=0000&WIDTH=0001&VALUE=01");
    const auto Configuration = Text.Finish();
    ASSERT_TRUE(Configuration);
    CHAR16* Progress = nullptr;
    EXPECT_EQ(Hub.RouteConfig(&Hub, Configuration->CStr(), &Progress), EFI_SUCCESS);
    EXPECT_FALSE(GetVariable({u"TheftRecoveryState", QZ_SETUP_VARIABLE_GUID}));
  });
}
