// Dialogs of string ids, shown by the platform's screens and answered by the scripted user, and
// checked against a screen service that records what it is given.
#include "drive-password/lib/dialogs.h"

#include "common/strings.h"
#include "strings/test_strings.h"
#include "tests/fake/test.h"

namespace {

namespace Str = TestStringsStr;
constexpr EFI_STRING_ID Missing = 99;

class DialogTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  EFI_STATUS Show(std::vector<EFI_STRING_ID> Lines, EFI_STRING_ID Button = Str::Ok) {
    EFI_STATUS Status = EFI_ABORTED;
    InMachine([&] {
      ASSERT_TRUE(AddModuleStrings(Str::Packages()));
      Status = ShowDialogByStringIds(Str::Empty, Lines, Button);
    });
    return Status;
  }

  const Fake::ScreenRecord& LastScreen() {
    static const Fake::ScreenRecord None;
    return Person().Screens().empty() ? None : Person().Screens().back();
  }
};

TEST_F(DialogTest, TheUserConfirmsTheImagesOwnStrings) {
  Person().Choose("The drive is unlocked.", "OK");
  EXPECT_EQ(Show({Str::Unlocked, Str::Remove}), EFI_SUCCESS);
  EXPECT_EQ(LastScreen().Title, "");
  EXPECT_EQ(LastScreen().Lines,
            (std::vector<std::string>{"The drive is unlocked.", "Remove the password in setup."}));
  EXPECT_EQ(LastScreen().Choices, std::vector<std::string>{"OK"});
}

TEST_F(DialogTest, AMissingLineEndsTheTextThere) {
  Person().Choose("The drive is unlocked.", "Close");
  EXPECT_EQ(Show({Str::Unlocked, Missing, Str::Remove}, Str::Close), EFI_SUCCESS);
  EXPECT_EQ(LastScreen().Lines, std::vector<std::string>{"The drive is unlocked."});
  EXPECT_EQ(LastScreen().Choices, std::vector<std::string>{"Close"});
}

TEST_F(DialogTest, AMissingCaptionOrNoLinesShowNothing) {
  EXPECT_EQ(Show({Str::Unlocked}, Missing), EFI_NOT_FOUND);
  EXPECT_EQ(Show({}), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Person().Screens().empty());
}

TEST(DialogWithoutScreens, ReturnsTheLocateStatus) {
  Fake::Firmware Machine;
  const EFI_STRING_ID Lines[] = {Str::Unlocked};
  EXPECT_EQ(Machine.Run([&] {
    EXPECT_EQ(ShowDialogByStringIds(Str::Empty, Lines, Str::Ok), EFI_NOT_FOUND);
  }),
            Fake::Ending::Returned);
  EXPECT_TRUE(Machine.Shutdown().empty());
}

// --- What reaches the screen service

struct DialogCall {
  std::u16string Title;
  std::vector<std::u16string> Lines;
  std::vector<std::pair<std::u16string, UINT64>> Buttons;
  std::vector<UINT64>
      Flags;  // Reserved, AllowEscape, ListFlag, DefaultIndex, Timer, Timeout, Flag.
};
std::vector<DialogCall> gCalls;

EFI_STATUS RecordDialog(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image,
                        ScreenLineArray Lines, DialogButtonArray Buttons, UINT64 Reserved,
                        UINT8 AllowEscape, UINT8 ListFlag, UINT16 DefaultIndex, UINT64* Selected,
                        UINT8 TimerFlag, UINT16 TimeoutSeconds, UINT8 Flag) {
  DialogCall Call{Title,
                  {},
                  {},
                  {Reserved, AllowEscape, ListFlag, DefaultIndex, TimerFlag, TimeoutSeconds, Flag}};
  EXPECT_EQ(Image, nullptr);
  for (; *Lines != nullptr; Lines++) {
    const SCREEN_TEXT_LINE Line = **Lines;  // A packed record: copied before its fields are read.
    EXPECT_EQ(Line.Kind, SCREEN_LINE_TEXT);
    EXPECT_EQ(UINT32{Line.Attribute}, 0U);
    Call.Lines.emplace_back(static_cast<const CHAR16*>(Line.Text));
  }
  for (; *Buttons != nullptr; Buttons++) {
    Call.Buttons.emplace_back((*Buttons)->Caption, (*Buttons)->Value);
  }
  gCalls.push_back(std::move(Call));
  *Selected = 7;
  return EFI_SUCCESS;
}

class RecordedDialogTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    gCalls.clear();
    Screens.ShowDialog = RecordDialog;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, &QZ_SCREEN_LIST_PROTOCOL::Guid, &Screens),
              EFI_SUCCESS);
  }

  QZ_SCREEN_LIST_PROTOCOL Screens{};
};

TEST_F(RecordedDialogTest, TheWaitOptionsAndFixedFlagsReachSlotSixteen) {
  InMachine([] {
    ASSERT_TRUE(AddModuleStrings(Str::Packages()));
    const EFI_STRING_ID Lines[] = {Str::Unlocked, Str::Remove};
    EXPECT_EQ(
        ShowDialogByStringIds(Str::Empty, Lines, Str::Ok, {.TimerFlag = 1, .TimeoutSeconds = 300}),
        EFI_SUCCESS);
    EXPECT_EQ(ShowDialogByStringIds(Missing, Lines, Str::Close), EFI_SUCCESS);
  });
  ASSERT_EQ(gCalls.size(), 2U);
  EXPECT_EQ(gCalls[0].Title, u"");
  EXPECT_EQ(gCalls[0].Lines, (std::vector<std::u16string>{u"The drive is unlocked.",
                                                          u"Remove the password in setup."}));
  EXPECT_EQ(gCalls[0].Buttons, (std::vector<std::pair<std::u16string, UINT64>>{{u"OK", 0}}));
  EXPECT_EQ(gCalls[0].Flags, (std::vector<UINT64>{0, 1, 0, 0, 1, 300, 1}));
  EXPECT_EQ(gCalls[1].Title, u"") << "a missing title shows as empty";
  EXPECT_EQ(gCalls[1].Flags, (std::vector<UINT64>{0, 1, 0, 0, 0, 0, 1}));
}

TEST_F(RecordedDialogTest, AFailedAllocationShowsNoPartOfTheDialog) {
  InMachine([] { ASSERT_TRUE(AddModuleStrings(Str::Packages())); });
  ForEachAllocationFailure(
      [] {
        gCalls.clear();
        const EFI_STRING_ID Lines[] = {Str::Unlocked, Str::Remove};
        return ShowDialogByStringIds(Str::Empty, Lines, Str::Ok);
      },
      [](EFI_STATUS Status) {
        // A string that the English fallback fetched again gives the whole dialog.
        if (Status == EFI_SUCCESS) {
          ASSERT_EQ(gCalls.size(), 1U);
          EXPECT_EQ(gCalls[0].Lines.size(), 2U) << "no shortened dialog";
        } else {
          EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
          EXPECT_TRUE(gCalls.empty());
        }
      });
}

}  // namespace
