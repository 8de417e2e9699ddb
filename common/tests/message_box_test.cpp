// Message boxes, shown by the reference platform's screens and answered by the scripted user.
#include "common/message_box.h"

#include "tests/fake/test.h"

namespace {

constexpr const CHAR16* Title = u"Recovery";
constexpr const CHAR16* Question[] = {u"The download failed."};

/// Boots the device models and the platform, whose screens the boxes use.
class MessageBoxTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  /// Shows a standard box at the application level, as callers do.
  Result<UINT64> Ask(STANDARD_BUTTON_MASK Buttons, STANDARD_BUTTON_MASK Default,
                     UINT8 Timeout = NoTimeout) {
    std::optional<Result<UINT64>> Outcome;
    InMachine([&] {
      Outcome.emplace(ShowStandardMessageBox(Title, Question, Buttons, Default, Timeout));
    });
    return Outcome.value_or(EFI_ABORTED);
  }

  const Fake::ScreenRecord& LastScreen() {
    static const Fake::ScreenRecord None;
    return Person().Screens().empty() ? None : Person().Screens().back();
  }
};

TEST_F(MessageBoxTest, StandardButtonsComeInTheirFixedOrderWithTheirDefault) {
  struct Case {
    STANDARD_BUTTON_MASK Buttons;
    STANDARD_BUTTON_MASK Default;
    std::vector<std::string> Shown;
    UINTN DefaultIndex;
  };
  const Case Cases[] = {
      {ButtonRetry | ButtonCancel, 0, {"Retry", "Cancel"}, 0},
      {ButtonOk | ButtonCancel, ButtonOk, {"Ok", "Cancel"}, 0},
      {ButtonYes | ButtonNo | ButtonCancel, ButtonNo, {"Yes", "Cancel", "No"}, 2},
      {0x7F,
       ButtonCancel | ButtonAbort,
       {"Ok", "Yes", "Continue", "Retry", "Cancel", "No", "Abort"},
       6},
  };
  for (const Case& Each : Cases) {
    Person().Press("The download failed.", {Fake::Escape});
    EXPECT_EQ(Ask(Each.Buttons, Each.Default).Status(), EFI_ABORTED);
    EXPECT_EQ(LastScreen().Title, "Recovery");
    EXPECT_EQ(LastScreen().Choices, Each.Shown);
    EXPECT_EQ(LastScreen().Default, Each.DefaultIndex);
  }
}

TEST_F(MessageBoxTest, TheChosenButtonGivesItsBit) {
  Person().Choose("The download failed.", "Cancel");
  const auto Chosen = Ask(ButtonOk | ButtonCancel, ButtonOk);
  ASSERT_TRUE(Chosen);
  EXPECT_EQ(*Chosen, ButtonCancel);
  EXPECT_EQ(LastScreen().Lines.front(), "The download failed.");
}

TEST_F(MessageBoxTest, KeysPressedBeforeTheBoxDoNotChoose) {
  Person().PressNow({Fake::Down, Fake::Enter});
  Person().Choose("The download failed.", "Retry");
  const auto Chosen = Ask(ButtonRetry | ButtonCancel, ButtonRetry);
  ASSERT_TRUE(Chosen);
  EXPECT_EQ(*Chosen, ButtonRetry);
}

TEST_F(MessageBoxTest, ABoxTimesOutOnTheVirtualClock) {
  const Fake::Ticks Start = Fw().Timing().Now();
  EXPECT_EQ(Ask(ButtonOk, ButtonOk, 30).Status(), EFI_TIMEOUT);
  EXPECT_GE(Fw().Timing().Now() - Start, 30 * Fake::TicksPerSecond);
  EXPECT_LT(Fw().Timing().Now() - Start, 32 * Fake::TicksPerSecond);
  EXPECT_EQ(LastScreen().Countdown, 30U);
}

TEST_F(MessageBoxTest, AnEmptyBoxIsRefused) {
  InMachine([] {
    EXPECT_EQ(ShowStandardMessageBox(Title, {}, ButtonOk, ButtonOk, NoTimeout).Status(),
              EFI_INVALID_PARAMETER);
  });
}

TEST(MessageBoxWithoutScreens, ReturnsTheLocateStatus) {
  Fake::Firmware Machine;
  EXPECT_EQ(Machine.Run([] {
    EXPECT_EQ(ShowStandardMessageBox(Title, Question, ButtonOk, ButtonOk, NoTimeout).Status(),
              EFI_NOT_FOUND);
  }),
            Fake::Ending::Returned);
  EXPECT_TRUE(Machine.Shutdown().empty());
}

}  // namespace
