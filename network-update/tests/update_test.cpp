// The update check from the catalog to the flash service: the policy, the dialogs, staging the
// image, and how each failure reaches the user.
#include "framework/console.h"
#include "include/error_messages.h"
#include "network-update/tests/update_fixture.h"

namespace {

using namespace UpdateFixture;

constexpr EFI_INPUT_KEY F2Key{SCAN_F2, 0};

std::vector<UINT8> Utf16WithTerminator(std::u16string_view Text) {
  std::vector<UINT8> Data((Text.size() + 1) * 2, 0);
  std::memcpy(Data.data(), Text.data(), Text.size() * 2);
  return Data;
}

CATALOG_RELEASE Release(UINT32 Version, UINT64 Level = 0) {
  CATALOG_RELEASE Made{};
  Made.Version = Version;
  Made.Level = Level;
  return Made;
}

TEST_F(UpdateTest, TheChoiceTakesTheNewestUpdateAndRollbackThatThePolicyAllows) {
  struct Case {
    UINT8 Policy;
    UINT32 Update;
    UINT32 Rollback;
  };
  // Current 11000; releases 10900, 11100 and 11200 of level 0, 11150 of level 1; 11200 twice.
  const Case Cases[] = {{2, 11200, 10900}, {3, 11150, 10900}, {4, 11200, 10900}, {5, 11150, 10900}};
  for (const Case& Each : Cases) {
    CATALOG_RELEASE Update = Release(11000);
    CATALOG_RELEASE Rollback = Release(0);
    InMachine([&] {
      for (auto [Version, Level, Bin] : {std::tuple{10900U, 0U, "a"},
                                         {11100U, 0U, "b"},
                                         {11150U, 1U, "c"},
                                         {11200U, 0U, "d"},
                                         {11200U, 0U, "e"},
                                         {11000U, 0U, "f"}}) {
        CATALOG_RELEASE Offered = Release(Version, Level);
        Offered.Bin = *AsciiString::From(AsciiView(Bin));
        OfferRelease(Offered, 11000, Each.Policy, Update, Rollback);
      }
      EXPECT_EQ(Update.Version, Each.Update) << "policy " << int(Each.Policy);
      EXPECT_EQ(Rollback.Version, Each.Rollback);
      // Of two equal versions the first stays.
      if (Each.Update == 11200) {
        EXPECT_EQ(Update.Bin.Text(), "d");
      }
      Update = {};
      Rollback = {};
    });
  }
}

TEST_F(UpdateTest, ThePolicyTheCheckAndTheIgnoredVersionDecide) {
  struct Case {
    const char* Name;
    UINT8 Policy;
    bool Interactive;
    UINT32 Update;    ///< 11000 for none.
    UINT32 Rollback;  ///< 0 for none.
    bool UpdateIgnored;
    std::string Answer;  ///< A caption to choose, "F2", or empty to let the dialog time out.
    UpdateDecision Decision;
    std::vector<std::string> Captions;  ///< Those offered, when a dialog should come.
  };
  const std::vector<std::string> AskCaptions{"Skip this BIOS update", "Update BIOS now"};
  const Case Cases[] = {
      {"ask, left alone", 1, false, 11200, 0, false, "", DecisionNothing, AskCaptions},
      {"ask, skipped", 1, false, 11200, 0, false, "Skip", DecisionSkipUpdate, AskCaptions},
      {"ask, F2", 1, false, 11200, 0, false, "F2", DecisionSkipUpdate, AskCaptions},
      {"normal, left alone", 2, false, 11200, 10900, false, "", DecisionInstallUpdate, AskCaptions},
      {"important, updated", 3, false, 11200, 0, false, "Update BIOS", DecisionInstallUpdate,
       AskCaptions},
      {"quiet", 4, false, 11200, 10900, false, "", DecisionInstallUpdate, {}},
      {"quiet, nothing newer", 5, false, 11000, 10900, false, "", DecisionUpToDate, {}},
      {"unattended, ignored", 2, false, 11200, 10900, true, "", DecisionUpToDate, {}},
      {"quiet, ignored", 4, false, 11200, 0, true, "", DecisionUpToDate, {}},
      {"unattended, rollback only", 2, false, 11000, 10900, false, "", DecisionUpToDate, {}},
      {"interactive, nothing", 2, true, 11000, 0, false, "", DecisionUpToDate, {}},
      {"interactive, update",
       2,
       true,
       11200,
       10900,
       false,
       "Update to 01.12.00",
       DecisionInstallUpdate,
       {"Update to 01.12.00", "Rollback to 01.09.00", "Cancel"}},
      {"interactive, rollback",
       1,
       true,
       11200,
       10900,
       false,
       "Rollback to",
       DecisionInstallRollback,
       {"Update to 01.12.00", "Rollback to 01.09.00", "Cancel"}},
      {"interactive, cancelled",
       2,
       true,
       11200,
       10900,
       false,
       "Cancel",
       DecisionNothing,
       {"Update to 01.12.00", "Rollback to 01.09.00", "Cancel"}},
      {"interactive, ignored",
       2,
       true,
       11200,
       10900,
       true,
       "Rollback to",
       DecisionInstallRollback,
       {"Rollback to 01.09.00", "Cancel"}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Person().Forget();
    Fw().Store().Erase(NetworkUpdateIgnoredVersionVariable.Name,
                       NetworkUpdateIgnoredVersionVariable.Vendor);
    if (Each.UpdateIgnored) {
      Set(NetworkUpdateIgnoredVersionVariable, Utf16WithTerminator(u"01.12.00"));
    }
    if (Each.Answer == "F2") {
      // The dialog says that F2 skips.
      Person().Press("New BIOS Update", {F2Key});
    } else if (!Each.Answer.empty()) {
      Person().Choose("New BIOS Update", Each.Answer);
    }
    const UINTN LogBefore = Fw().Log().size();
    Result<UpdateDecision> Decision = EFI_NOT_STARTED;
    InMachine([&] {
      CATALOG_RELEASE Update = Release(Each.Update);
      CATALOG_RELEASE Rollback = Release(Each.Rollback);
      Decision = DecideUpdate(Update, Rollback, 11000, Each.Interactive, Each.Policy);
    });
    ASSERT_TRUE(Decision) << static_cast<UINT64>(Decision.Status());
    EXPECT_EQ(int(*Decision), int(Each.Decision));
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    std::vector<std::string> Offered;
    for (UINTN Index = LogBefore; Index < Fw().Log().size(); Index++) {
      const std::string& Line = Fw().Log()[Index];
      for (const std::string_view Kind : {"[choice] ", "[default] "}) {
        if (Line.starts_with(Kind)) {
          Offered.push_back(Line.substr(Kind.size()));
        }
      }
    }
    EXPECT_EQ(Offered, Each.Captions);
  }
}

TEST_F(UpdateTest, VersionsPrintAsTheirLastSixDigitsInPairs) {
  InMachine([] {
    for (auto [Version, Text] : {std::pair{11000U, u"01.10.00"},
                                 {70011000U, u"01.10.00"},
                                 {123456789U, u"00.00.00"},
                                 {0U, u"00.00.00"}}) {
      EXPECT_EQ((*VersionToText(Version)).Text(), StringView(Text)) << Version;
    }
  });
}

class UpdateRunTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    Set(NetworkUpdateAutomaticSettingVariable, {4});
    ServeCatalog({"Ver='01.09.00' Bin='old.bin'", "Ver='01.12.00' L='0' Bin='new.bin'"});
    ServeImage("new.bin", Pattern(3000, 7));
  }
};

TEST_F(UpdateRunTest, AnUnattendedUpdateIsStagedOnTheFirstGptVolumeAndHandedOver) {
  Fake::Volume& NoEfi = AddVolume(true);
  Fake::Volume& First = AddVolume(true);
  Fake::Volume& Second = AddVolume(true);
  Fake::Volume& Other = AddVolume(false);
  for (Fake::Volume* Each : {&First, &Second}) {
    Each->Put(u"\\EFI\\BOOT\\BOOTX64.EFI", {1});
  }
  Other.Put(u"\\QZ\\x", {1});
  // An older, longer image leaves nothing behind.
  First.Put(u"\\EFI\\QZ\\DEVFW\\Firmware.BIN", Pattern(5000, 99));

  EXPECT_EQ(Run(false), EFI_SUCCESS);
  EXPECT_EQ(First.Get(u"\\EFI\\QZ\\DEVFW\\Firmware.BIN"), Pattern(3000, 7));
  EXPECT_FALSE(NoEfi.Exists(u"\\EFI\\QZ"));
  EXPECT_FALSE(Second.Exists(u"\\EFI\\QZ"));
  EXPECT_FALSE(Other.Exists(u"\\QZ\\DEVFW"));
  ASSERT_EQ(FlashService::Received.size(), 1U);
  EXPECT_EQ(FlashService::Received[0], Pattern(3000, 7));
  EXPECT_EQ(mServer.Requests,
            (std::vector<std::string>{std::string(CatalogUrl), ImageUrl("new.bin")}));
  EXPECT_TRUE(Fw().LogHas("Network BIOS update has completed successfully!"));
  EXPECT_TRUE(Fw().LogHas("[progress] 100"));
  EXPECT_TRUE(ReportedCodes().empty());
  EXPECT_EQ(mServer.Numbers[OptionMaximumSize.Item], 0x6000000U);
}

TEST_F(UpdateRunTest, WithoutAGptVolumeTheImageGoesToAnotherVolumeThatHasTheFolder) {
  AddVolume(false).Put(u"\\other", {1});
  Fake::Volume& WithFolder = AddVolume(false);
  WithFolder.Put(u"\\QZ\\readme", {1});
  EXPECT_EQ(Run(false), EFI_SUCCESS);
  EXPECT_EQ(WithFolder.Get(u"\\QZ\\DEVFW\\Firmware.BIN"), Pattern(3000, 7));
}

TEST_F(UpdateRunTest, AVolumeWithoutRoomGetsNothingAndTheFlashIsStillRequested) {
  Fake::Volume& Small = AddVolume(true, 2048);
  Small.Put(u"\\EFI\\x", {1});
  EXPECT_EQ(Run(false), EFI_SUCCESS);
  EXPECT_FALSE(Small.Exists(u"\\EFI\\QZ\\DEVFW\\Firmware.BIN"));
  EXPECT_EQ(FlashService::Received.size(), 1U);
}

TEST_F(UpdateRunTest, EachFailureEndsTheRunAndIsReportedAsItsCategory) {
  struct Case {
    const char* Name;
    EFI_STATUS Flash;
    EFI_STATUS Download;
    EFI_STATUS Status;
    std::string Shown;
    std::vector<UINT32> Codes;
  };
  const std::string FlashText = "Failure while flashing BIOS image";
  const Case Cases[] = {
      {"image rejected",
       EFI_INVALID_PARAMETER,
       EFI_SUCCESS,
       EFI_INCOMPATIBLE_VERSION,
       FlashText,
       {0xF0979883}},
      {"bad signature",
       EFI_SECURITY_VIOLATION,
       EFI_SUCCESS,
       EFI_SECURITY_VIOLATION,
       FlashText,
       {0xF0979883}},
      {"flash device failed",
       EFI_DEVICE_ERROR,
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       FlashText,
       {0xF0979883}},
      {"download failed",
       EFI_SUCCESS,
       EFI_DEVICE_ERROR,
       EFI_DEVICE_ERROR,
       "Internal error.",
       {0xF0979880}},
      {"connection lost",
       EFI_SUCCESS,
       TRANSFER_CONNECTION_LOST,
       TRANSFER_CONNECTION_LOST,
       "A network error has occurred.",
       {0xF0979881}},
      // The transfer service's own text stands in place of the category's.
      {"image missing",
       EFI_SUCCESS,
       TRANSFER_FILE_NOT_FOUND,
       TRANSFER_FILE_NOT_FOUND,
       "The file was not found on the server.",
       {}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Fw().StatusCodes();
    const UINTN CodesBefore = ReportedCodes().size();
    FlashService::Answer = Each.Flash;
    FlashService::Received.clear();
    mServer.Files[ImageUrl("new.bin")].Status = Each.Download;
    EXPECT_EQ(Run(false), Each.Status);
    EXPECT_TRUE(Fw().LogHas(Each.Shown));
    const auto Codes = ReportedCodes();
    EXPECT_EQ(std::vector<UINT32>(Codes.begin() + CodesBefore, Codes.end()), Each.Codes);
    EXPECT_EQ(FlashService::Received.size(), EFI_ERROR(Each.Download) ? 0U : 1U);
    EXPECT_FALSE(Fw().LogHas("completed successfully"));
  }
}

TEST_F(UpdateRunTest, EscDuringTheDownloadCancelsWithoutAMessage) {
  Person().Press("Downloading BIOS image", {EscapeKey});
  EXPECT_EQ(Run(false), UPDATE_CANCELLED);
  EXPECT_TRUE(FlashService::Received.empty());
  EXPECT_FALSE(Fw().LogHas("Operation cancelled."));
  EXPECT_TRUE(ReportedCodes().empty());
}

TEST_F(UpdateRunTest, ASkippedReleaseIsRememberedAndNotOfferedUnattendedAgain) {
  Set(NetworkUpdateAutomaticSettingVariable, {1});
  Person().Choose("New BIOS Update", "Skip this BIOS update");
  EXPECT_EQ(Run(false), EFI_SUCCESS);
  EXPECT_EQ(Stored(NetworkUpdateIgnoredVersionVariable), Utf16WithTerminator(u"01.12.00"));
  EXPECT_TRUE(FlashService::Received.empty());

  Set(NetworkUpdateAutomaticSettingVariable, {4});
  EXPECT_EQ(Run(false), EFI_SUCCESS);
  EXPECT_TRUE(Fw().LogHas("Your BIOS is up-to-date"));
  EXPECT_TRUE(FlashService::Received.empty());
}

TEST_F(UpdateRunTest, AnInteractiveCheckAsksAboutDiskEncryptionFirst) {
  Person().Choose("BitLocker", "Cancel");
  EXPECT_EQ(Run(true), UPDATE_CANCELLED);
  EXPECT_TRUE(mServer.Requests.empty());
  EXPECT_TRUE(ReportedCodes().empty());

  // Without prompts the policy would install the update at once, even when asked from setup.
  Set(NetworkUpdateAutomaticSettingVariable, {2});
  Person().Choose("BitLocker", "Continue").Choose("Would you like to install", "Rollback to");
  ServeImage("old.bin", Pattern(100, 3));
  EXPECT_EQ(Run(true), EFI_SUCCESS);
  ASSERT_EQ(FlashService::Received.size(), 1U);
  EXPECT_EQ(FlashService::Received[0], Pattern(100, 3));
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
}

TEST_F(UpdateRunTest, ACatalogThatCannotBeReadIsACatalogError) {
  const std::vector<std::pair<std::string, std::vector<UINT32>>> Catalogs = {
      {"<BIOS><SysId>ABCD</SysId><Rel Ver='1'B='2'/></BIOS>", {0xF0979882}},
      {"", {0xF0979880}},
      {"<BIOS><SysId>WXYZ</SysId><Rel Ver='01.12.00'/></BIOS>", {0xF0979880}},
  };
  for (const auto& [Catalog, Codes] : Catalogs) {
    SCOPED_TRACE(Catalog);
    const UINTN Before = ReportedCodes().size();
    mServer.Files[std::string(CatalogUrl)] = {{Catalog.begin(), Catalog.end()}};
    EXPECT_TRUE(EFI_ERROR(Run(false)));
    const auto After = ReportedCodes();
    EXPECT_EQ(std::vector<UINT32>(After.begin() + Before, After.end()), Codes);
  }
  EXPECT_TRUE(FlashService::Received.empty());
}

TEST_F(UpdateTest, TheErrorProviderGivesTheCategoryTexts) {
  InMachine([] {
    CHAR16* Title = nullptr;
    CHAR16* Body = nullptr;
    ASSERT_EQ(GetUpdateErrorMessage(0xF0979883, "en-US", &Title, &Body, nullptr), EFI_SUCCESS);
    EXPECT_EQ(ViewOf(Title), StringView(u"Qz Network BIOS Update Error."));
    EXPECT_TRUE(ViewOf(Body).starts_with(u"Failure while flashing"));
    FreePool(Title);
    FreePool(Body);
    CHAR16* Only = nullptr;
    EXPECT_EQ(GetUpdateErrorMessage(0xF0979884, "en-US", nullptr, &Only, nullptr), EFI_SUCCESS);
    EXPECT_EQ(ViewOf(Only), StringView(u"Operation cancelled."));
    FreePool(Only);
    EXPECT_EQ(GetUpdateErrorMessage(0xF0979885, "en-US", nullptr, &Only, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(GetUpdateErrorMessage(0xF0979880, "en-US", nullptr, nullptr, nullptr),
              EFI_INVALID_PARAMETER);
  });
}

TEST_F(UpdateTest, StatusesFallIntoTheirCategories) {
  const std::pair<EFI_STATUS, UINT32> Cases[] = {
      {EFI_SUCCESS, 0},
      {EFI_DEVICE_ERROR, 7},
      {EFI_INCOMPATIBLE_VERSION, 10},
      {UPDATE_CANCELLED, 11},
      {CATALOG_BAD_ATTRIBUTE, 9},
      {NETWORK_NO_INTERFACE, 8},
      {NETWORK_BAD_STATIC_SETTING, 7},
      {UPDATE_NO_NETWORK, 8},
      {TRANSFER_HOST_NOT_FOUND, 8},
  };
  for (const auto& [Status, Category] : Cases) {
    EXPECT_EQ(ErrorCategoryOfStatus(Status), Category) << static_cast<UINT64>(Status);
  }
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(UpdateRunTest, EachFailedAllocationOrWriteOnAnUnattendedUpdateIsSurvived) {
  const auto Release = [&] {
    InMachine([] { EndImageState(StateEnd::Destroy); });
    mVolumes.clear();
    mNics.clear();
  };
  Release();
  SweepFaults({.Arrange =
                   [&] {
                     SetUp();
                     AddVolume(true).Put(u"\\EFI\\BOOT\\BOOTX64.EFI", {1});
                   },
               .Drive =
                   [&] {
                     const EFI_STATUS Status = Run(false);
                     return Status == EFI_SUCCESS ||
                            Fw().LogHas("Network BIOS update has completed successfully!");
                   },
               .Holds =
                   [&] {
                     return FlashService::Received.size() == 1 &&
                            FlashService::Received[0] == Pattern(3000, 7);
                   },
               .Release = Release});
}

}  // namespace
