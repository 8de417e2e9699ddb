// The graphics error texts as the start-up error display asks for them.
#include "graphics-checks/graphics_errors.h"

#include <string>

#include "framework/hii.h"
#include "framework/protocol.h"
#include "include/modules.h"
#include "strings/graphics_checks.h"
#include "tests/fake/test.h"

namespace {

constexpr char16_t NoPanelHint[] =
    u"\r\nIf the display head is attached, check the cables for proper connection.\r\n"
    u"Enable the 'Allow No Panel configuration' setting in BIOS Setup (F10) to stop reporting "
    u"this error message.\r\nDisable the setting to verify proper panel cable connections on each "
    u"boot\r\n";

struct MESSAGE {
  EFI_STATUS Status;
  std::optional<std::u16string> Title, Body, Footer;
};

std::optional<std::u16string> Take(CHAR16* Text) {
  if (Text == nullptr) {
    return std::nullopt;
  }
  std::u16string Copy(Text);
  FreePool(Text);
  return Copy;
}

class GraphicsErrorsTest : public Fake::FirmwareTest {
 protected:
  explicit GraphicsErrorsTest(std::string Description = {})
      : FirmwareTest(std::move(Description)) {}

  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  /// Asks for all three texts, or only the body, in a machine with the driver's strings.
  MESSAGE Ask(UINT32 Code, bool All = true, const CHAR8* Language = "en-US") {
    MESSAGE Answer{};
    InMachine([&] {
      auto List =
          HiiAddPackages(QZ_GRAPHICS_CHECK_PACKAGE_GUID, nullptr, {GraphicsChecksStr::Packages()});
      ASSERT_TRUE(List);
      EFI_HANDLE TableHandle = nullptr;
      if (Table) {
        TableHandle = *Install(VIDEO_DEVICE_TABLE::Guid, &*Table);
      }
      ASSERT_EQ(SetPcd(PcdGraphicsTimeoutMode, TimeoutMode), EFI_SUCCESS);
      CHAR16* Unwritten = reinterpret_cast<CHAR16*>(1);
      CHAR16 *Title = Unwritten, *Body = Unwritten, *Footer = Unwritten;
      Answer.Status = GetGraphicsErrorMessage(Code, Language, All ? &Title : nullptr, &Body,
                                              All ? &Footer : nullptr);
      if (Answer.Status != EFI_SUCCESS) {
        EXPECT_TRUE(Title == Unwritten && Body == Unwritten && Footer == Unwritten)
            << "a failure writes no output";
        return;
      }
      EXPECT_NE(Body, Unwritten);
      Answer.Body = Take(Body);
      Answer.Title = Title != Unwritten ? Take(Title) : std::nullopt;
      Answer.Footer = Footer != Unwritten ? Take(Footer) : std::nullopt;
      if (Table) {
        EXPECT_EQ(gBS->UninstallProtocolInterface(TableHandle, &VIDEO_DEVICE_TABLE::Guid, &*Table),
                  EFI_SUCCESS);
      }
    });
    return Answer;
  }

  VIDEO_DEVICE_RECORD& AddRecord(UINT8 Slot, UINT16 Vendor, CHAR16* Name) {
    if (!Table) {
      Table.emplace();
    }
    VIDEO_DEVICE_RECORD& Record = Table->Records[Table->Count++];
    Record.Present = 1;
    Record.SlotIndex = Slot;
    Record.VendorId = Vendor;
    Record.Name = Name;
    return Record;
  }

  std::optional<VIDEO_DEVICE_TABLE> Table;
  bool TimeoutMode = false;
};

TEST_F(GraphicsErrorsTest, EachCodeOfTheTableHasItsTexts) {
  struct TextCase {
    UINT32 Code;
    const char16_t *Title, *Body, *Footer;
  };
  const TextCase Cases[] = {
      {0xF0B4B401, u"VRKM 3.3 Error - 83F1",
       u"[83F1] There's no available VGA controller. HALT\r\n", u"HALT"},
      {0xF0B4B403, u"VRKM 3.3 Error - 83F3",
       u"[83F3] There's no EFI option rom image on add-on VGA card in UEFI boot. Timeout 15 "
       u"seconds "
       u"and boot continually\r\n",
       u"Timeout 15 seconds and boot continually"},
      {0xF0B4B409, u"DisplayLink GOP Not Install Before QZ Logo",
       u"DisplayLink GOP is not installed before QZ Logo.\r\n",
       u"Timeout 15 seconds and boot continually"},
      // Outside time-out mode a time-out code has the bare text, with no controller's name.
      {0xF0B4B415, u"Graphics initialization Time Out",
       u" has timed out from graphics initialization", u"Timeout 15 seconds and boot continually"},
  };
  for (const auto& [Code, Title, Body, Footer] : Cases) {
    const MESSAGE Answer = Ask(Code);
    ASSERT_EQ(Answer.Status, EFI_SUCCESS) << std::hex << Code;
    EXPECT_EQ(Answer.Title, Title);
    EXPECT_EQ(Answer.Body, Body);
    EXPECT_EQ(Answer.Footer, Footer);
  }
  const MESSAGE BodyOnly = Ask(0xF0B4B402, false);
  EXPECT_EQ(BodyOnly.Body, u"[83F2] There's no legacy option rom image in legacy boot. HALT\r\n");
  EXPECT_FALSE(BodyOnly.Title || BodyOnly.Footer);
}

TEST_F(GraphicsErrorsTest, CodesOutsideTheTableAreLeftToOtherProviders) {
  for (const UINT32 Code : {0xF0B4B405U, 0xF0B4B406U, 0xF0B4B416U, 0xF0B4B3FFU, 0U}) {
    EXPECT_EQ(Ask(Code).Status, EFI_UNSUPPORTED) << std::hex << Code;
  }
  InMachine([] {
    EXPECT_EQ(GetGraphicsErrorMessage(GFX_ERROR_NO_CONTROLLER, nullptr, nullptr, nullptr, nullptr),
              EFI_INVALID_PARAMETER);
  });
}

TEST_F(GraphicsErrorsTest, AMissingPanelGivesTheHintOutsideTheFactory) {
  const MESSAGE Answer = Ask(GFX_ERROR_NO_PANEL);
  EXPECT_EQ(Answer.Title, u"");
  EXPECT_EQ(Answer.Body, std::u16string(u"A01-Panel Missing or Not Connected\r\n") + NoPanelHint);
  EXPECT_EQ(Answer.Footer, u"ENTER - Continue");
}

class FactoryGraphicsErrorsTest : public GraphicsErrorsTest {
 protected:
  FactoryGraphicsErrorsTest() : GraphicsErrorsTest("manufacturing_mode=1\n") {}
};

TEST_F(FactoryGraphicsErrorsTest, AMissingPanelGivesNoHintOnTheFactoryLine) {
  EXPECT_EQ(Ask(GFX_ERROR_NO_PANEL).Body, u"A01-Panel Missing or Not Connected\r\n");
}

TEST_F(GraphicsErrorsTest, TimeoutModeNamesTheControllerOfTheCode) {
  TimeoutMode = true;
  CHAR16 Intel[] = u"Intel UHD", Radeon[] = u"Radeon", GeForce[] = u"GeForce";
  AddRecord(0, PCI_VENDOR_INTEL, Intel);
  AddRecord(1, PCI_VENDOR_AMD, Radeon);
  AddRecord(1, PCI_VENDOR_NVIDIA, GeForce);
  AddRecord(2, PCI_VENDOR_NVIDIA, nullptr);
  AddRecord(3, PCI_VENDOR_NVIDIA, GeForce).Present = 0;
  const std::u16string Tail = u" has timed out from graphics initialization";
  EXPECT_EQ(Ask(0xF0B4B40A).Body, u"Intel UHD" + Tail);
  EXPECT_EQ(Ask(0xF0B4B40D).Body, u"GeForce" + Tail);
  EXPECT_EQ(Ask(0xF0B4B40C).Body, u"Radeon" + Tail);
  EXPECT_EQ(Ask(0xF0B4B40F).Body, Tail) << "a record without a name";
  EXPECT_EQ(Ask(0xF0B4B411).Body, u"") << "an absent record is not named";
  EXPECT_EQ(Ask(0xF0B4B40B).Body, u"") << "no AMD controller in slot 0";
  // The other codes keep their titles and footers, with an empty body.
  const MESSAGE NoController = Ask(GFX_ERROR_NO_CONTROLLER);
  EXPECT_EQ(NoController.Title, u"VRKM 3.3 Error - 83F1");
  EXPECT_EQ(NoController.Body, u"");
  EXPECT_EQ(NoController.Footer, u"HALT");
}

TEST_F(GraphicsErrorsTest, TimeoutModeWithoutTheTableStillSetsTheBody) {
  TimeoutMode = true;
  const MESSAGE Answer = Ask(0xF0B4B40A);
  EXPECT_EQ(Answer.Status, EFI_SUCCESS);
  EXPECT_EQ(Answer.Body, u"");
  EXPECT_EQ(Answer.Title, u"Graphics initialization Time Out");
}

TEST(GraphicsTimeoutCodes, SlotAndVendorSelectTheCode) {
  EXPECT_EQ(GraphicsTimeoutCode(0, PCI_VENDOR_INTEL), 0xF0B4B40AU);
  EXPECT_EQ(GraphicsTimeoutCode(0, PCI_VENDOR_AMD), 0xF0B4B40BU);
  EXPECT_EQ(GraphicsTimeoutCode(0, PCI_VENDOR_NVIDIA), 0U);
  for (UINT8 Slot = 1; Slot <= 5; Slot++) {
    EXPECT_EQ(GraphicsTimeoutCode(Slot, PCI_VENDOR_AMD), 0xF0B4B40CU + 2 * (Slot - 1U));
    EXPECT_EQ(GraphicsTimeoutCode(Slot, PCI_VENDOR_NVIDIA), 0xF0B4B40DU + 2 * (Slot - 1U));
  }
  EXPECT_EQ(GraphicsTimeoutCode(1, PCI_VENDOR_INTEL), 0U);
  EXPECT_EQ(GraphicsTimeoutCode(6, PCI_VENDOR_AMD), 0U);
}

}  // namespace
