// The reference platform's services, started as in the machine and used as the features use them.
#include "framework/device_path.h"
#include "framework/hii.h"
#include "framework/pcd.h"
#include "framework/protocol.h"
#include "framework/uefi/storage.h"
#include "include/pcds.h"
#include "include/platform_services.h"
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

namespace {

/// A medium that the platform may write to: removable or fixed, present or not.
struct Medium : EFI_BLOCK_IO_PROTOCOL {
  EFI_BLOCK_IO_MEDIA Info{};

  Medium(Fake::Volume& Disk, bool Removable) : EFI_BLOCK_IO_PROTOCOL{} {
    Info.RemovableMedia = Removable;
    Info.MediaPresent = true;
    Info.BlockSize = 512;
    Media = &Info;
    EFI_HANDLE Handle = Disk.Handle();
    EXPECT_EQ(Fake::Machine().Handles().Install(&Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, this),
              EFI_SUCCESS);
  }
};

class StorageServicesTest : public Fake::FirmwareTest {
 protected:
  StorageServicesTest()
      : FirmwareTest("drive.0.kind=ata\ndrive.0.label=Bay 1: \ndrive.1.kind=nvme\n") {}
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  EFI_STATUS Write(const CHAR16* Name, std::string_view Text) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      Status = (*Locate<QZ_REMOVABLE_MEDIA_FILE_PROTOCOL>())
                   ->WriteFile(0, 0, 0, Name, Text.data(), static_cast<UINT32>(Text.size()));
    });
    return Status;
  }
};

TEST_F(StorageServicesTest, FilesGoToARemovableMediumOnly) {
  Fake::Volume Fixed(u"SYSTEM");
  Medium FixedDisk(Fixed, false);
  EXPECT_EQ(Write(u"log.txt", "erased"), EFI_NO_MEDIA);
  EXPECT_FALSE(Fixed.Exists(u"\\log.txt"));

  Fake::Volume Stick(u"STICK");
  Medium Removable(Stick, true);
  Stick.Put(u"\\log.txt", std::vector<UINT8>(100, 'x'));
  EXPECT_EQ(Write(u"log.txt", "erased"), EFI_SUCCESS);
  EXPECT_EQ(Stick.Get(u"\\log.txt"), (std::vector<UINT8>{'e', 'r', 'a', 's', 'e', 'd'}))
      << "replaced, not overlaid";
  EXPECT_TRUE(Fw().LogHas("[file] log.txt 6"));

  Stick.ReadOnly = true;
  EXPECT_TRUE(EFI_ERROR(Write(u"other.txt", "x")));
}

TEST_F(StorageServicesTest, DrivePortsCarryTheLabelsOfTheMachine) {
  InMachine([] {
    const auto* Core = *Locate<QZ_PLATFORM_CORE_PROTOCOL>();
    std::vector<std::pair<std::string, UINT8>> Labels;
    for (LIST_ENTRY* Link = Core->StoragePortLabels->ForwardLink; Link != Core->StoragePortLabels;
         Link = Link->ForwardLink) {
      const auto* Entry = reinterpret_cast<const STORAGE_PORT_LABEL_ENTRY*>(Link);
      const auto Text = HiiGetString(Entry->HiiHandle, Entry->StringId, "en-US");
      const auto* Pci = FindNode<PCI_DEVICE_PATH>(Entry->DevicePath);
      Labels.emplace_back(Text ? Fake::Utf8(Text->Text()) : "", Pci != nullptr ? Pci->Device : 0);
    }
    EXPECT_EQ(Labels, (std::vector<std::pair<std::string, UINT8>>{{"Bay 1: ", 0x10}}))
        << "only labelled drives";
  });
}

}  // namespace
