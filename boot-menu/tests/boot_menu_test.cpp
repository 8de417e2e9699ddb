// The boot menu's captions, its choice of options and of the video mode, and a run through the
// platform's screens.
#include "boot-menu/boot_menu.h"

#include "boot-options/tests/options_probe.h"
#include "framework/uefi/storage.h"
#include "tests/fake/test.h"

namespace {

class BootMenuTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  void MakeOption(LoadOption& Option, std::u16string_view Description, UINT32 Attributes,
                  UINT32 Flags, bool Network = false) {
    std::vector<UINT8> Ipv4(27);
    Ipv4[0] = 0x03;
    Ipv4[1] = 0x0C;
    Ipv4[2] = 27;
    const VENDOR_DEVICE_PATH Node{.Guid = "8A3C1F2E-5D4B-4E6A-9F70-1B2C3D4E5F61"_guid};
    const auto Path = *DevicePath::Join({NodeBytes(Node.Header), Network ? Bytes(Ipv4) : Bytes()});
    const std::u16string Text(Description);
    const LOAD_OPTION_TRAILER Trailer{Flags, 0};
    ASSERT_EQ(EfiBootManagerInitializeLoadOption(Option, 1, LoadOptionTypeBoot, Attributes,
                                                 Text.c_str(), Path.Get(), nullptr, 0, &Trailer),
              EFI_SUCCESS);
  }
};

TEST_F(BootMenuTest, CaptionsAreCutPastSeventyTwoCharacters) {
  struct Case {
    UINTN DescriptionLength;
    bool Network;
    UINTN CaptionLength;
    bool Cut;
  };
  const Case Cases[] = {{10, false, 17, false},
                        {65, false, 72, false},
                        {80, false, 71, true},
                        {61, true, 72, false},
                        {62, true, 71, true}};
  InMachine([&] {
    for (const Case& Each : Cases) {
      LoadOption Option;
      MakeOption(Option, std::u16string(Each.DescriptionLength, u'd'), LOAD_OPTION_ACTIVE, 0,
                 Each.Network);
      const auto Caption = BootMenuCaption(Option);
      ASSERT_TRUE(Caption);
      EXPECT_EQ(Caption->Text().size(), Each.CaptionLength) << Each.DescriptionLength;
      EXPECT_EQ(Caption->Text().ends_with(u"..."), Each.Cut);
      EXPECT_TRUE(Caption->Text().starts_with(Each.Network ? u"UEFI N/W - " : u"UEFI - "));
    }
  });
}

TEST_F(BootMenuTest, ListsActiveVisibleAllowedOptions) {
  struct Case {
    const char* Name;
    UINT32 Attributes;
    UINT32 Flags;
    bool NetworkMenu;
    bool Network;
    bool Listed;
  };
  const Case Cases[] = {
      {"active", LOAD_OPTION_ACTIVE, 0, false, false, true},
      {"hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, 0, false, false, false},
      {"refused", LOAD_OPTION_ACTIVE, TRAILER_REFUSED, false, false, false},
      {"inactive", 0, 0, false, false, false},
      {"inactive, listed by its flags", 0, 0x1, false, false, true},
      {"inactive, both flag bits", 0, 0x3, false, false, false},
      {"disk in the network menu", LOAD_OPTION_ACTIVE, 0, true, false, false},
      {"network in the network menu", LOAD_OPTION_ACTIVE, 0, true, true, true},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      LoadOption Option;
      MakeOption(Option, u"Disk", Each.Attributes, Each.Flags, Each.Network);
      EXPECT_EQ(IsListedInBootMenu(Option, Each.NetworkMenu), Each.Listed) << Each.Name;
    }
  });
}

TEST(BootVideoMode, PreferredElseLargest) {
  using Mode = std::optional<VIDEO_MODE_SIZE>;
  const Mode Modes[] = {VIDEO_MODE_SIZE{800, 600}, VIDEO_MODE_SIZE{1280, 720}, std::nullopt,
                        VIDEO_MODE_SIZE{1280, 1024}, VIDEO_MODE_SIZE{1280, 1024}};
  EXPECT_EQ(ChooseBootVideoMode(Modes, {0, 0}), 3U) << "taller wins a tie, the earlier a full tie";
  EXPECT_EQ(ChooseBootVideoMode(Modes, {1280, 720}), 1U);
  EXPECT_EQ(ChooseBootVideoMode(Modes, {1920, 1080}), 0U);
  EXPECT_EQ(ChooseBootVideoMode(Modes, {1280, 0}), 3U) << "both must be given";
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(BootMenuTest, EachFailedAllocationOrWriteOnABootFromTheMenuIsSurvived) {
  // Two options of the probe image, which prints the optional data that it was given; the user
  // picks the second. The probe's volume is a firmware volume of the machine.
  struct {
    VENDOR_DEVICE_PATH Node{.Guid = "8A3C1F2E-5D4B-4E6A-9F70-1B2C3D4E5F62"_guid};
    PathNode End = EndNode;
  } Volume;
  const auto BootVariables = [&] {
    std::vector<std::vector<UINT8>> Found;
    for (const char16_t* Name : {u"Boot0001", u"Boot0002", u"BootOrder"}) {
      const auto Stored = Fw().Store().Read(Name, EFI_GLOBAL_VARIABLE);
      Found.push_back(Stored ? Stored->Data : std::vector<UINT8>());
    }
    return Found;
  };
  std::vector<std::vector<UINT8>> Arranged;
  SweepFaults(
      {.Arrange =
           [&] {
             SetUp();
             InMachine([&] {
               EFI_HANDLE Handle = nullptr;
               ASSERT_EQ(Fw().Handles().Install(&Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Volume),
                         EFI_SUCCESS);
               ASSERT_EQ(
                   Fw().Handles().Install(&Handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL::Guid, nullptr),
                   EFI_SUCCESS);
               const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = OPTIONS_PROBE_FILE_GUID};
               const auto Path =
                   *DevicePath::Join({NodeBytes(Volume.Node.Header), NodeBytes(File.Header)});
               for (const UINT16 Number : {1, 2}) {
                 UINT8 Data[] = {'o', 'p', static_cast<UINT8>('0' + Number)};
                 const LOAD_OPTION_TRAILER Trailer{0, LOAD_OPTION_TRAILER_SIGNATURE};
                 LoadOption Option;
                 ASSERT_EQ(EfiBootManagerInitializeLoadOption(
                               Option, Number, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                               Number == 1 ? u"First" : u"Second", Path.Get(), Data, sizeof(Data),
                               &Trailer),
                           EFI_SUCCESS);
                 ASSERT_EQ(EfiBootManagerLoadOptionToVariable(Option), EFI_SUCCESS);
               }
             });
             Fw().Store().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, {1, 0, 2, 0});
             Arranged = BootVariables();
             // An option that a failure left out of the menu cannot be picked.
             Person().Choose("UEFI - Second", "UEFI - Second").Always("Boot Menu", {Fake::Escape});
           },
       .Drive =
           [&] {
             // The menu answers success unless it could not start at all.
             Ignore(Start("BootMenuApp"));
             EXPECT_EQ(BootVariables(), Arranged) << "the boot options changed";
             return Fw().Screen().Transcript().contains("[options-probe]");
           },
       // What was booted is the option that the user picked.
       .Holds = [&] { return Fw().Screen().Transcript().contains("[options-probe] 6F7032\r"); }});
}

}  // namespace
