// The driver's start, its check at the boot screens, the date of the last check, and the setup
// questions that restart into a check or test the connection.
#include "framework/hii.h"
#include "include/error_messages.h"
#include "include/modules.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "network-update/tests/update_fixture.h"

EFI_STATUS NetworkUpdateDriverEntry();

namespace {

using namespace UpdateFixture;

class DriverTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    Set(NetworkUpdateAutomaticSettingVariable, {4});
    ServeCatalog({"Ver='01.12.00' Bin='new.bin'"});
    ServeImage("new.bin", Pattern(1000, 1));
  }

  void Start() {
    InMachine([] { ASSERT_EQ(NetworkUpdateDriverEntry(), EFI_SUCCESS); });
  }

  Fake::Ending SignalBootUiReady() {
    return Fw().Run([] { Ignore(InstallSignal<QZ_BOOT_UI_READY_PROTOCOL>()); });
  }

  SETUP_QUESTION_HANDLER Handler(UINT16 QuestionId) {
    SETUP_QUESTION_HANDLER Found = nullptr;
    InMachine([&] {
      const auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
      ASSERT_TRUE(Registry);
      ASSERT_FALSE(EFI_ERROR((*Registry)->Lookup(QuestionId, &Found)));
    });
    return Found;
  }

  void ExpectForcedCheck(UINT8 Forced, bool Interactive) {
    Set(NetworkUpdateForceCheckVariable, {Forced});
    // The request is there before the driver starts, and is seen all the same.
    InMachine(
        [] { ASSERT_EQ(InstallSignal<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>(), EFI_SUCCESS); });
    if (Interactive) {
      Person().Choose("BitLocker", "Cancel");
    }
    Start();
    InMachine([] { EXPECT_TRUE(IsInstalled<QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL>()); });
    EXPECT_EQ(SignalBootUiReady(), Fake::Ending::ColdReset);
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_EQ(Stored(NetworkUpdateForceCheckVariable), std::vector<UINT8>{0});
    EXPECT_EQ(Fw().LogHas("BitLocker"), Interactive);
    EXPECT_EQ(FlashService::Received.size(), Interactive ? 0U : 1U);
    const auto Stamp = Stored(NetworkUpdateLastTimeStampVariable);
    ASSERT_TRUE(Stamp && Stamp->size() == 8);
    EXPECT_NE(*reinterpret_cast<const UINT64*>(Stamp->data()), 0U);
  }
};

TEST_F(DriverTest, ACheckSetInSetupRunsUnattendedAtTheBootScreensAndEndsInAColdReset) {
  ExpectForcedCheck(1, false);
}

TEST_F(DriverTest, ACheckNowFromSetupIsInteractive) {
  ExpectForcedCheck(FORCE_CHECK_INTERACTIVE, true);
}

TEST_F(DriverTest, ACheckThatFailsStillEndsInAColdReset) {
  mServer.Files.clear();
  InMachine(
      [] { ASSERT_EQ(InstallSignal<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>(), EFI_SUCCESS); });
  Start();
  EXPECT_EQ(SignalBootUiReady(), Fake::Ending::ColdReset);
  EXPECT_TRUE(Fw().LogHas("The file was not found on the server."));
  EXPECT_TRUE(FlashService::Received.empty());
}

/// What a driver can leave in the firmware: events, interfaces, strings, handlers and memory.
struct Traces {
  UINTN Events;
  UINTN Providers;
  bool Marker;
  bool Strings;
  EFI_STATUS UrlQuestion;
  UINTN Memory;
  auto operator<=>(const Traces&) const = default;
};

TEST_F(DriverTest, AnUnloadedDriverLeavesNothingBehind) {
  Set(NetworkUpdateForceCheckVariable, {1});
  const auto Take = [this] {
    Traces Now{};
    InMachine([&] {
      Now.Events = Fw().Timing().Count();
      Now.Providers = Fw().Handles().HandlesWith(QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL::Guid).size();
      Now.Marker = IsInstalled<QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL>();
      Now.Strings = static_cast<bool>(HiiFindPackageList(QZ_NETWORK_UPDATE_PACKAGE_GUID));
      SETUP_QUESTION_HANDLER Handler = nullptr;
      Now.UrlQuestion = (*Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>())
                            ->Lookup(NETWORK_UPDATE_QUESTION_EDIT_URL, &Handler);
      Now.Memory = Fw().Pool().Outstanding().size();
    });
    return Now;
  };
  const Traces Before = Take();
  InMachine([this] { ASSERT_EQ(Fw().Modules().Start("NetworkFirmwareUpdateDxe"), EFI_SUCCESS); });
  RetainWhatStays();
  const Traces Running = Take();
  EXPECT_GT(Running.Events, Before.Events);
  EXPECT_EQ(Running.Providers, Before.Providers + 1);
  EXPECT_TRUE(Running.Marker && Running.Strings);
  EXPECT_EQ(Running.UrlQuestion, EFI_SUCCESS);

  // The driver is the image that can be unloaded. Its table of named variables stays: it holds
  // only copies, which the platform owns.
  EFI_HANDLE Driver = nullptr;
  for (const EFI_HANDLE Image : Fw().Handles().HandlesWith(EFI_LOADED_IMAGE_PROTOCOL::Guid)) {
    void* Information = nullptr;
    ASSERT_EQ(Fw().Handles().Get(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, &Information),
              EFI_SUCCESS);
    if (static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(Information)->Unload != nullptr) {
      Driver = Image;
    }
  }
  ASSERT_NE(Driver, nullptr);
  InMachine([Driver] { ASSERT_EQ(gBS->UnloadImage(Driver), EFI_SUCCESS); });
  EXPECT_EQ(Take(), Before);
  // The boot screens that come later find nobody to run a check.
  EXPECT_EQ(SignalBootUiReady(), Fake::Ending::Returned);
  EXPECT_TRUE(mServer.Requests.empty());
}

TEST_F(DriverTest, WithoutACheckTheDateOfTheLastOneIsShownInSetup) {
  Set(NetworkUpdateLastTimeStampVariable, Fake::BytesOf(UINT64{1798502400}));  // 2026-12-29
  Start();
  EXPECT_EQ(SignalBootUiReady(), Fake::Ending::Returned);
  EXPECT_TRUE(Fw().LogHas("[info] 2 12/29/2026"));
  EXPECT_TRUE(mServer.Requests.empty());

  struct Case {
    UINT64 Stamp;
    std::string Line;  ///< Empty: no line.
  };
  const Case Cases[] = {
      {951782400, "[info] 2 02/29/2000"},
      {0, ""},
      // Beyond any valid date: refused at once, however large.
      {~UINT64{0}, ""},
      {4102444800, ""},  // 2100-01-01
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Stamp);
    Set(NetworkUpdateLastTimeStampVariable, Fake::BytesOf(Each.Stamp));
    const UINTN Before = Fw().Log().size();
    InMachine([] { Ignore(PublishLastCheckDate()); });
    const std::vector<std::string> Added(Fw().Log().begin() + Before, Fw().Log().end());
    std::vector<std::string> Lines;
    std::ranges::copy_if(Added, std::back_inserter(Lines),
                         [](const std::string& Line) { return Line.starts_with("[info] 2 "); });
    EXPECT_EQ(Lines,
              Each.Line.empty() ? std::vector<std::string>{} : std::vector<std::string>{Each.Line});
  }
}

TEST_F(DriverTest, TimesConvertBothWaysAndAbsurdOnesAreRefused) {
  InMachine([] {
    EFI_TIME Time{.Year = 2026,
                  .Month = 12,
                  .Day = 29,
                  .Hour = 13,
                  .Minute = 5,
                  .Second = 9,
                  .TimeZone = 0x7FF};
    const UINT64 Seconds = EfiTimeToEpochSeconds(&Time);
    EXPECT_EQ(Seconds, 1798549509U);
    const auto Back = EpochSecondsToEfiTime(Seconds);
    ASSERT_TRUE(Back);
    EXPECT_EQ((*Back).Day, 29);
    EXPECT_EQ((*Back).Hour, 13);
    Time.TimeZone = 60;
    EXPECT_EQ(EfiTimeToEpochSeconds(&Time), Seconds + 3600);
    // A 31st of a month of 30 days passes, as the firmware's own check lets it.
    EFI_TIME Loose{.Year = 2026, .Month = 4, .Day = 31, .TimeZone = 0};
    EXPECT_TRUE(IsEfiTimeValid(&Loose));
    Loose.Year = 1997;
    EXPECT_FALSE(IsEfiTimeValid(&Loose));
    EXPECT_EQ(EfiTimeToEpochSeconds(&Loose), 0U);
    EXPECT_FALSE(IsEfiTimeValid(nullptr));
    EXPECT_FALSE(EpochSecondsToEfiTime(~UINT64{0}));
  });
}

TEST_F(DriverTest, CheckNowStoresAnInteractiveCheckAndRestarts) {
  Start();
  const SETUP_QUESTION_HANDLER CheckNow = Handler(NETWORK_UPDATE_QUESTION_CHECK_MAKER);
  ASSERT_NE(CheckNow, nullptr);
  EXPECT_EQ(Handler(NETWORK_UPDATE_QUESTION_CHECK_NETWORK), CheckNow);
  SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId = NETWORK_UPDATE_QUESTION_CHECK_NETWORK};
  EXPECT_EQ(Fw().Run([&] { Ignore(CheckNow(&Args)); }), Fake::Ending::ColdReset);
  EXPECT_EQ(Stored(NetworkUpdateForceCheckVariable), std::vector<UINT8>{0x81});
}

TEST_F(DriverTest, TheConnectionTestShowsTheNetworkAndNeverTheUrlPassword) {
  UseCustomBase(u"http://kvb:s3cret@10.0.2.100/fw");
  const std::string Catalog = "<BIOS/>";
  mServer.Files["http://kvb:s3cret@10.0.2.100/fw/ABCD/ABCD.xml"] = {
      {Catalog.begin(), Catalog.end()}};
  mNics[0]->LeaseDnsServers = {NicFixture::Ip(10, 0, 2, 3), NicFixture::Ip(10, 0, 2, 4)};
  Start();
  const SETUP_QUESTION_HANDLER Test = Handler(NETWORK_UPDATE_QUESTION_TEST_CONNECTION);
  ASSERT_NE(Test, nullptr);
  SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId = NETWORK_UPDATE_QUESTION_TEST_CONNECTION};

  Person().Choose("Your network server connection is working.", "Ok");
  InMachine([&] { EXPECT_EQ(Test(&Args), EFI_SUCCESS); });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Fw().LogHas("Current Custom Source URL: http://kvb:***@10.0.2.100/fw"));
  EXPECT_TRUE(Fw().LogHas("IPv4 Address: 10.0.2.15"));
  EXPECT_TRUE(Fw().LogHas("Primary DNS: 10.0.2.3"));
  EXPECT_TRUE(Fw().LogHas("Secondary DNS: 10.0.2.4"));
  EXPECT_TRUE(Fw().LogHas("IPv4 Configuration: Automatic"));

  mServer.Files.clear();
  Person().Choose("Test Network Connection Failed", "Ok");
  InMachine([&] { EXPECT_EQ(Test(&Args), EFI_SUCCESS); });
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_TRUE(Fw().LogHas("Error: The file was not found on the server."));
  for (const std::string& Line : Fw().Log()) {
    EXPECT_EQ(Line.find("s3cret"), std::string::npos) << Line;
  }
}

TEST_F(DriverTest, AStoredUrlWithoutTerminatorIsReadNoFurtherThanTheSetting) {
  // 256 characters of URL fill the 512 bytes, with no terminator after them.
  std::u16string Url = u"http://10.0.2.100/";
  Url.resize(256, u'x');
  UseCustomBase(Url);
  Start();
  const SETUP_QUESTION_HANDLER Test = Handler(NETWORK_UPDATE_QUESTION_TEST_CONNECTION);
  SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId = NETWORK_UPDATE_QUESTION_TEST_CONNECTION};
  Person().Choose("Test Network Connection Failed", "Ok");
  InMachine([&] { EXPECT_EQ(Test(&Args), EFI_SUCCESS); });
  ASSERT_EQ(mServer.Requests.size(), 1U);
  EXPECT_EQ(mServer.Requests[0],
            std::string(256, 'x').replace(0, 18, "http://10.0.2.100/") + "/ABCD/ABCD.xml");
}

}  // namespace
