// The reference platform's services, started as in the machine and used as the features use them.
#include "framework/pcd.h"
#include "framework/protocol.h"
#include "include/pcds.h"
#include "include/screens.h"
#include "include/setup_services.h"
#include "tests/fake/test.h"

namespace {

class PlatformTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  static bool Logged(std::string_view Text) { return Fake::Machine().LogHas(Text); }
};

TEST_F(PlatformTest, AMaskedAnswerNeverReachesTheLogAndIsWipedAfterUse) {
  constexpr std::u16string_view Secret = u"hunter2!";
  Person().Type("Drive password", Fake::Utf8(Secret));
  InMachine([&] {
    auto* Popup = *Locate<QZ_POPUP_DIALOG_PROTOCOL>();
    const CHAR16* Lines[] = {u"Enter the password of drive 1"};
    UINT16 Length = 0;
    CHAR16* Text = nullptr;
    ASSERT_EQ(Popup->InputBox(u"Drive password", 1, Lines, true, 32, &Length, &Text), EFI_SUCCESS);
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(std::u16string_view(Text, Length), Secret);
    // As every caller does with a secret: wipe it, then free it.
    std::memset(Text, 0, Length * sizeof(CHAR16));
    FreePool(Text);
  });
  EXPECT_TRUE(Logged("[secret] 32"));
  EXPECT_FALSE(Logged("hunter2"));
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(Secret))) << "the platform left a copy";
}

TEST_F(PlatformTest, TextEntryEndsWithEscape) {
  Person().Press("Server address", {{SCAN_NULL, u'x'}, Fake::Escape});
  InMachine([] {
    auto* Screens = *Locate<QZ_SCREEN_LIST_PROTOCOL>();
    SCREEN_TEXT_LINE Line{0, 0, const_cast<CHAR16*>(u"Type the address.")};
    SCREEN_TEXT_LINE* Lines[] = {&Line, nullptr};
    UINT16 Length = 7;
    CHAR16* Text = reinterpret_cast<CHAR16*>(1);
    EXPECT_EQ(Screens->InputText(u"Server address", nullptr, Lines, nullptr, 64, &Length, &Text),
              EFI_ABORTED);
    EXPECT_EQ(Text, nullptr);
  });
  EXPECT_TRUE(Logged("[input] 64"));
}

TEST_F(PlatformTest, ATimedDialogCountsDownAndTimesOut) {
  InMachine([] {
    auto* Screens = *Locate<QZ_SCREEN_LIST_PROTOCOL>();
    SCREEN_TEXT_LINE Line{0, 0, const_cast<CHAR16*>(u"Restarting.")};
    SCREEN_TEXT_LINE* Lines[] = {&Line, nullptr};
    DIALOG_BUTTON Ok{const_cast<CHAR16*>(u"OK"), 5};
    DIALOG_BUTTON* Buttons[] = {&Ok, nullptr};
    UINT64 Selected = 0;
    EXPECT_EQ(
        Screens->ShowDialog(u"Update", nullptr, Lines, Buttons, 0, 1, 0, 0, &Selected, 1, 10, 0),
        EFI_TIMEOUT);
  });
  EXPECT_TRUE(Logged("[countdown] 10"));
  EXPECT_GE(Fw().Timing().Now(), 10 * Fake::TicksPerSecond);
}

EFI_STATUS First(SETUP_QUESTION_CALLBACK_ARGS*) { return EFI_SUCCESS; }
EFI_STATUS Second(SETUP_QUESTION_CALLBACK_ARGS*) { return EFI_SUCCESS; }

TEST_F(PlatformTest, TheQuestionRegistryHandsOutEveryHandlerOfAQuestionInTurn) {
  InMachine([] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    ASSERT_EQ(Registry->RegisterHandler(0x7002, First), EFI_SUCCESS);
    ASSERT_EQ(Registry->RegisterHandler(0x7002, Second), EFI_SUCCESS);
    ASSERT_EQ(Registry->RegisterHandler(0x7002, First), EFI_SUCCESS) << "a repeat is ignored";
    ASSERT_EQ(Registry->RegisterHandler(0x1234, Second), EFI_SUCCESS);

    for (int Round = 0; Round < 2; Round++) {
      SETUP_QUESTION_HANDLER Handler = nullptr;
      EXPECT_EQ(Registry->Lookup(0x7002, &Handler), EFI_VOLUME_FULL);
      EXPECT_EQ(Handler, First);
      EXPECT_EQ(Registry->Lookup(0x7002, &Handler), EFI_SUCCESS);
      EXPECT_EQ(Handler, Second);
    }
    SETUP_QUESTION_HANDLER Handler = nullptr;
    EXPECT_EQ(Registry->Lookup(0x1234, &Handler), EFI_SUCCESS);
    EXPECT_EQ(Registry->Lookup(0x9999, &Handler), EFI_NOT_FOUND);
  });
}

TEST_F(PlatformTest, TheFeaturesPcdsKeepWhatIsSet) {
  InMachine([] {
    EXPECT_EQ(GetPcd(PcdSelectedNic), 0U);
    ASSERT_EQ(SetPcd(PcdSelectedNic, UINT64{0x1122334455667788}), EFI_SUCCESS);
    EXPECT_EQ(GetPcd(PcdSelectedNic), 0x1122334455667788U);
    ASSERT_EQ(SetPcd(PcdWirelessConnected, true), EFI_SUCCESS);
    EXPECT_TRUE(GetPcd(PcdWirelessConnected));
  });
}

}  // namespace
