// The reference platform's services, started as in the machine and used as the features use them.
#include <numeric>

#include "common/smm.h"
#include "framework/device_path.h"
#include "framework/hii.h"
#include "framework/image.h"
#include "framework/pcd.h"
#include "framework/protocol.h"
#include "framework/uefi/storage.h"
#include "include/boot_options.h"
#include "include/drive_password.h"
#include "include/pcds.h"
#include "include/platform_services.h"
#include "include/screens.h"
#include "include/setup_services.h"
#include "platform/boot_order_sync.h"
#include "tests/fake/memory_space.h"
#include "tests/fake/signer.h"
#include "tests/fake/test.h"

namespace {

// Starts each test with EmulationDxe and PlatformDxe booted. A test first queues what the person
// will do through Person(), then calls services inside InMachine, and afterwards reads the log,
// the pool or the clock from outside.
class PlatformTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // machine that did not start.
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  static bool Logged(std::string_view Text) { return Fake::Machine().LogHas(Text); }
};

TEST_F(PlatformTest, AMaskedAnswerNeverReachesTheLogAndIsWipedAfterUse) {
  constexpr std::u16string_view Secret = u"hunter2!";
  // The answer must be queued before InMachine, because InputBox runs to its end inside it and
  // takes the answer on the way.
  Person().Type("Drive password", Fake::Utf8(Secret));
  InMachine([&] {
    auto* Popup = *Locate<QZ_POPUP_DIALOG_PROTOCOL>();
    const CHAR16* Lines[] = {u"Enter the password of drive 1"};
    UINT16 Length = 0;
    CHAR16* Text = nullptr;
    ASSERT_EQ(Popup->InputBox(u"Drive password", 1, Lines, true, 32, &Length, &Text), EFI_SUCCESS);
    ASSERT_NE(Text, nullptr);
    // Length counts characters, not bytes or a terminator: the 8 characters here make 16 bytes to
    // wipe below.
    EXPECT_EQ(std::u16string_view(Text, Length), Secret);
    // As every caller does with a secret: wipe it, then free it.
    std::memset(Text, 0, Length * sizeof(CHAR16));
    // The order matters to the last check of this test: freeing first would leave the caller's own
    // copy of the secret in freed memory, and the search would find it.
    FreePool(Text);
  });
  // The logged 32 is the limit passed to InputBox, not the 8 characters typed, so the entry does
  // not give away the length of the secret.
  EXPECT_TRUE(Logged("[secret] 32"));
  EXPECT_FALSE(Logged("hunter2"));
  // The log is searched for narrow text, but the pool for the UTF-16 bytes, which is the form in
  // which the secret was handed over.
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(Secret))) << "the platform left a copy";
}

TEST_F(PlatformTest, TextEntryEndsWithEscape) {
  // The x is typed before Escape, so there is pending text at the moment of the abort that must
  // not be handed out.
  Person().Press("Server address", {{SCAN_NULL, u'x'}, Fake::Escape});
  InMachine([] {
    auto* Screens = *Locate<QZ_SCREEN_LIST_PROTOCOL>();
    SCREEN_TEXT_LINE Line{0, 0, const_cast<CHAR16*>(u"Type the address.")};
    // The list of lines ends with a null pointer instead of carrying a count. The buttons of
    // ShowDialog are passed the same way.
    SCREEN_TEXT_LINE* Lines[] = {&Line, nullptr};
    UINT16 Length = 7;
    // A deliberately wrong pointer: only if InputText itself writes null on the abort does the
    // check below pass, and a caller may then test Text without looking at the status.
    CHAR16* Text = reinterpret_cast<CHAR16*>(1);
    EXPECT_EQ(Screens->InputText(u"Server address", nullptr, Lines, nullptr, 64, &Length, &Text),
              EFI_ABORTED);
    EXPECT_EQ(Text, nullptr);
  });
  EXPECT_TRUE(Logged("[input] 64"));
}

TEST_F(PlatformTest, ATimedDialogCountsDownAndTimesOut) {
  // Nobody is scripted to answer, so the countdown of 10 is the only way out of the dialog,
  // although it offers a button.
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
  // Shows that the dialog really waited in machine time and did not merely log the countdown and
  // return.
  EXPECT_GE(Fw().Timing().Now(), 10 * Fake::TicksPerSecond);
}

// The test tells these two handlers apart only by their addresses and does not call them, so they
// must stay two distinct functions.
EFI_STATUS First(SETUP_QUESTION_CALLBACK_ARGS*) { return EFI_SUCCESS; }
EFI_STATUS Second(SETUP_QUESTION_CALLBACK_ARGS*) { return EFI_SUCCESS; }

// Lookup hands out one handler per call: EFI_VOLUME_FULL comes with a handler when more follow,
// EFI_SUCCESS with the last one. A caller therefore has to use the handler in both cases and
// repeat the call while it gets EFI_VOLUME_FULL.
TEST_F(PlatformTest, TheQuestionRegistryHandsOutEveryHandlerOfAQuestionInTurn) {
  InMachine([] {
    auto* Registry = *Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
    ASSERT_EQ(Registry->RegisterHandler(0x7002, First), EFI_SUCCESS);
    ASSERT_EQ(Registry->RegisterHandler(0x7002, Second), EFI_SUCCESS);
    ASSERT_EQ(Registry->RegisterHandler(0x7002, First), EFI_SUCCESS) << "a repeat is ignored";
    ASSERT_EQ(Registry->RegisterHandler(0x1234, Second), EFI_SUCCESS);

    // The three registrations leave two entries, First and Second. The second round shows that the
    // walk starts over once the last handler has been handed out.
    for (int Round = 0; Round < 2; Round++) {
      SETUP_QUESTION_HANDLER Handler = nullptr;
      EXPECT_EQ(Registry->Lookup(0x7002, &Handler), EFI_VOLUME_FULL);
      EXPECT_EQ(Handler, First);
      EXPECT_EQ(Registry->Lookup(0x7002, &Handler), EFI_SUCCESS);
      EXPECT_EQ(Handler, Second);
    }
    SETUP_QUESTION_HANDLER Handler = nullptr;
    // A question with a single handler answers EFI_SUCCESS at once, although the walk over another
    // question came before it.
    EXPECT_EQ(Registry->Lookup(0x1234, &Handler), EFI_SUCCESS);
    EXPECT_EQ(Registry->Lookup(0x9999, &Handler), EFI_NOT_FOUND);
  });
}

TEST_F(PlatformTest, TheFeaturesPcdsKeepWhatIsSet) {
  InMachine([] {
    EXPECT_EQ(GetPcd(PcdSelectedNic), 0U);
    // All eight bytes differ and the upper half is in use, so a value cut to 32 bits or stored in
    // the wrong byte order would not compare equal.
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
  // Media points at this member and the handle database is given the address of the whole object.
  // A copied or moved Medium would leave both pointing at the old place, so it has to stay where
  // it was built while the machine uses it.
  EFI_BLOCK_IO_MEDIA Info{};

  Medium(Fake::Volume& Disk, bool Removable) : EFI_BLOCK_IO_PROTOCOL{} {
    Info.RemovableMedia = Removable;
    Info.MediaPresent = true;
    Info.BlockSize = 512;
    Media = &Info;
    // Install takes the handle by address, hence the local copy. Block I/O goes on the volume's
    // own handle, so that the files and the medium's properties are found together.
    EFI_HANDLE Handle = Disk.Handle();
    EXPECT_EQ(Fake::Machine().Handles().Install(&Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, this),
              EFI_SUCCESS);
  }
};

// The machine is described before it boots: drive 0 has a port label, drive 1 has none. The
// unlabelled drive is there for the label test, which must not list it.
class StorageServicesTest : public Fake::FirmwareTest {
 protected:
  StorageServicesTest()
      : FirmwareTest("drive.0.kind=ata\ndrive.0.label=Bay 1: \ndrive.1.kind=nvme\n") {}
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  EFI_STATUS Write(const CHAR16* Name, std::string_view Text) {
    // Starts as an error, so a call that was not made cannot pass for a successful write.
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      Status = (*Locate<QZ_REMOVABLE_MEDIA_FILE_PROTOCOL>())
                   ->WriteFile(0, 0, 0, Name, Text.data(), static_cast<UINT32>(Text.size()));
    });
    return Status;
  }
};

TEST_F(StorageServicesTest, FilesGoToARemovableMediumOnly) {
  // The fixed disk is alone at first, so EFI_NO_MEDIA shows that it is refused outright and not
  // just passed over for a better choice.
  Fake::Volume Fixed(u"SYSTEM");
  Medium FixedDisk(Fixed, false);
  EXPECT_EQ(Write(u"log.txt", "erased"), EFI_NO_MEDIA);
  EXPECT_FALSE(Fixed.Exists(u"\\log.txt"));

  Fake::Volume Stick(u"STICK");
  Medium Removable(Stick, true);
  // The old file is longer than the new text on purpose: writing 6 bytes over 100 without
  // truncating would leave 94 old ones behind.
  Stick.Put(u"\\log.txt", std::vector<UINT8>(100, 'x'));
  EXPECT_EQ(Write(u"log.txt", "erased"), EFI_SUCCESS);
  EXPECT_EQ(Stick.Get(u"\\log.txt"), (std::vector<UINT8>{'e', 'r', 'a', 's', 'e', 'd'}))
      << "replaced, not overlaid";
  EXPECT_TRUE(Fw().LogHas("[file] log.txt 6"));

  Stick.ReadOnly = true;
  // Any error will do here; which status a write-protected medium gives is left open.
  EXPECT_TRUE(EFI_ERROR(Write(u"other.txt", "x")));
}

TEST_F(StorageServicesTest, DrivePortsCarryTheLabelsOfTheMachine) {
  InMachine([] {
    const auto* Core = *Locate<QZ_PLATFORM_CORE_PROTOCOL>();
    std::vector<std::pair<std::string, UINT8>> Labels;
    // StoragePortLabels is the head of a circular list and carries no label itself, so the walk
    // starts behind it and ends on coming back to it. An empty list gives no rounds.
    for (LIST_ENTRY* Link = Core->StoragePortLabels->ForwardLink; Link != Core->StoragePortLabels;
         Link = Link->ForwardLink) {
      // The cast relies on the list link being the first member of the entry.
      const auto* Entry = reinterpret_cast<const STORAGE_PORT_LABEL_ENTRY*>(Link);
      const auto Text = HiiGetString(Entry->HiiHandle, Entry->StringId, "en-US");
      const auto* Pci = FindNode<PCI_DEVICE_PATH>(Entry->DevicePath);
      // A missing string or PCI node is recorded as an empty text or 0 instead of being skipped,
      // so it shows up in the comparison.
      Labels.emplace_back(Text ? Fake::Utf8(Text->Text()) : "", Pci != nullptr ? Pci->Device : 0);
    }
    EXPECT_EQ(Labels, (std::vector<std::pair<std::string, UINT8>>{{"Bay 1: ", 0x10}}))
        << "only labelled drives";
  });
}

// Order holds positions counted from 1 into OptionNumber and Enabled, and 0 ends it. With Order
// {2, 1}, Numbers {5, 6} and Enabled {1, 0}, option 6 comes first and is off, option 5 follows and
// is on. The copies are not bounded, so the lists must fit the record's arrays.
QZ_UEFI_BOOT_ORDER PlatformOrder(std::vector<UINT8> Order, std::vector<UINT16> Numbers,
                                 std::vector<UINT8> Enabled) {
  QZ_UEFI_BOOT_ORDER Record{};
  Record.Count = static_cast<UINT16>(Numbers.size());
  std::ranges::copy(Order, Record.Order);
  for (UINTN Index = 0; Index < Numbers.size(); Index++) {
    Record.OptionNumber[Index] = Numbers[Index];  // Unaligned: no block copy.
  }
  std::ranges::copy(Enabled, Record.Enabled);
  Record.KeepOrder = 1;
  return Record;
}

TEST(PlatformBootOrderTest, FollowsBootOrderAndKeepsPlacesAndSwitches) {
  struct Case {
    const char* Name;
    QZ_UEFI_BOOT_ORDER Before;
    std::vector<UINT16> BootOrder;
    std::vector<UINT16> Numbers;  ///< In their places after the change.
    std::vector<UINT8> Enabled;
  };
  // The count of 200 exceeds the record's entries, and places 9 and 0 lead to no option of the
  // boot order. Only 2 does, so option 8 comes first. Options 7 and 9 follow in boot order, and 7
  // is still off because its switch is found by option number, not by place.
  auto Damaged = PlatformOrder({9, 0, 2}, {7, 8, 9}, {0, 1, 1});
  Damaged.Count = 200;
  // The first row has the boot order {5, 6} but expects {6, 5}: the platform's own places win as
  // long as its options still exist. The boot order decides only which options remain and where
  // new ones are appended.
  const Case Cases[] = {
      {"unchanged", PlatformOrder({2, 1}, {5, 6}, {1, 0}), {5, 6}, {6, 5}, {0, 1}},
      {"a removed option loses its entry",
       PlatformOrder({3, 1, 2}, {1, 2, 3}, {1, 0, 1}),
       {1, 2},
       {1, 2},
       {1, 0}},
      {"a new option comes last, enabled", PlatformOrder({1}, {4}, {0}), {4, 9}, {4, 9}, {0, 1}},
      {"a damaged record is read as far as it goes", Damaged, {7, 8, 9}, {8, 7, 9}, {1, 0, 1}},
      {"none at all", QZ_UEFI_BOOT_ORDER{}, {}, {}, {}},
  };
  for (const Case& Each : Cases) {
    const QZ_UEFI_BOOT_ORDER After = FollowBootOrder(Each.Before, Each.BootOrder);
    std::vector<UINT16> Numbers;
    std::vector<UINT8> Enabled;
    for (UINTN Place = 0; Place < After.Count; Place++) {
      // A place of 0 would make the index below wrap around, so the test stops here instead of
      // reading outside the record.
      ASSERT_GE(After.Order[Place], 1) << Each.Name;
      Numbers.push_back(static_cast<UINT16>(After.OptionNumber[After.Order[Place] - 1]));
      Enabled.push_back(After.Enabled[After.Order[Place] - 1]);
    }
    EXPECT_EQ(Numbers, Each.Numbers) << Each.Name;
    EXPECT_EQ(Enabled, Each.Enabled) << Each.Name;
    // The place after the last one must hold 0, since readers may stop there instead of counting.
    EXPECT_EQ(After.Order[After.Count], 0) << Each.Name;
    EXPECT_EQ(After.KeepOrder, Each.Before.KeepOrder) << Each.Name;
  }
}

TEST(PlatformBootOrderTest, HoldsAtMostItsEntries) {
  std::vector<UINT16> Many(40);
  // Option numbers run from 0 to 39, so each equals its index, and the last number kept shows that
  // the surplus was dropped from the end.
  std::iota(Many.begin(), Many.end(), 0);
  const QZ_UEFI_BOOT_ORDER After = FollowBootOrder(QZ_UEFI_BOOT_ORDER{}, Many);
  EXPECT_EQ(After.Count, PLATFORM_BOOT_ENTRIES);
  // Copied out first because the field may be unaligned and the comparison takes its operands by
  // reference.
  const UINT16 Last = After.OptionNumber[PLATFORM_BOOT_ENTRIES - 1];
  EXPECT_EQ(Last, PLATFORM_BOOT_ENTRIES - 1);
}

TEST_F(PlatformTest, TheLabelFilterSkipsOnlyRegisteredLabels) {
  InMachine([] {
    const auto* Filter = *Locate<QZ_VOLUME_LABEL_FILTER_PROTOCOL>();
    EXPECT_FALSE(Filter->IsFiltered(u"RECOVERY"));
    // The length counts the terminator: RECOVERY has 8 letters, hence 9. RECOVERED has 9 letters,
    // so the same 9 leaves its terminator out and is refused.
    EXPECT_EQ(Filter->Register(u"RECOVERY", 9), EFI_SUCCESS);
    EXPECT_EQ(Filter->Register(u"", 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Filter->Register(u"RECOVERED", 9), EFI_INVALID_PARAMETER) << "no terminator";
    EXPECT_TRUE(Filter->IsFiltered(u"RECOVERY"));
    // A label must match whole; the beginning of a registered one is not enough.
    EXPECT_FALSE(Filter->IsFiltered(u"RECOVER"));
    EXPECT_FALSE(Filter->IsFiltered(nullptr));
  });
}

TEST_F(PlatformTest, TheNoticeWaitsForAnAcceptedKey) {
  Person().Press("did not authenticate", {{0, u'x'}, {0, u'\r'}});
  InMachine([] {
    const auto* Notice = *Locate<QZ_NOTICE_DIALOG_PROTOCOL>();
    const CHAR16* Lines[] = {u"Selected boot image did not authenticate."};
    const EFI_INPUT_KEY Keys[] = {{0, u'y'}, {0, u'\r'}};
    // Starts outside the range of the two keys, so the 1 checked below must have been written by
    // Show. It is the index of Enter in Keys.
    UINTN Selection = 9;
    EXPECT_EQ(Notice->Show(u"Secure boot", Lines, 1, Keys, 2, false, 0, &Selection, true),
              EFI_SUCCESS);
    EXPECT_EQ(Selection, 1U) << "the x was not among the keys";
  });
}

// The crypto service hashes the pieces that it is given as one message, and answers the digest
// size it needs when the room is too small.
TEST_F(PlatformTest, TheCryptoServiceChecksSignaturesOverPiecesAndHashes) {
  const Fake::TestSigner Signer;
  const std::vector<UINT8> Message = {'r', 'e', 'c', 'o', 'v', 'e', 'r', 'y', '\n', '1'};
  const std::vector<UINT8> Key = Signer.Modulus();
  std::vector<UINT8> Signature = Signer.Sign(Message);
  InMachine([&] {
    auto* Crypto = *Locate<QZ_IMAGE_CRYPTO_PROTOCOL>();
    // The ten bytes are cut into 4 and 6, while the signature was made over the whole message. It
    // verifies only if both pieces feed one hash.
    const void* Pieces[] = {Message.data(), Message.data() + 4};
    const UINTN Sizes[] = {4, Message.size() - 4};
    EXPECT_EQ(Crypto->Verify(Pieces, Sizes, 2, Key.data(), Key.size(), Signature.data(),
                             Signature.size(), HASH_ID_SHA256),
              EFI_SUCCESS);
    // With a count of 1 only the first four bytes are hashed, so the same signature no longer
    // fits.
    EXPECT_EQ(Crypto->Verify(Pieces, Sizes, 1, Key.data(), Key.size(), Signature.data(),
                             Signature.size(), HASH_ID_SHA256),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Crypto->Verify(Pieces, Sizes, 2, Key.data(), Key.size(), Signature.data(),
                             Signature.size(), 1),
              EFI_UNSUPPORTED);

    UINT8 Digest[32] = {};
    // One byte short of a SHA-256 digest. The refused call must write 32 back, and the next call
    // depends on that because Size is not set again.
    UINTN Size = 31;
    EXPECT_EQ(Crypto->Hash(HASH_ID_SHA256, u8"abc", 3, Digest, &Size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, 32u);
    ASSERT_EQ(Crypto->Hash(HASH_ID_SHA256, u8"abc", 3, Digest, &Size), EFI_SUCCESS);
    // The first and last byte of the well-known SHA-256 digest of "abc".
    EXPECT_EQ(Digest[0], 0xBA);
    EXPECT_EQ(Digest[31], 0xAD);
  });
}

}  // namespace

// On resume the handler points the NVMe controller at the record's window, so it keeps only
// records whose window is memory-mapped I/O that the drive lock claimed, whole and aligned.
TEST_F(PlatformTest, TheDriveUnlockHandlerKeepsOpalRecordsOnlyWithAClaimedWindow) {
  Fw().Run([] {
    auto* Dxe = static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
    ASSERT_NE(Dxe, nullptr);
    // Goes in as the highest address allowed and comes back as the base of the window. The limit
    // keeps the window below 4 GiB, as the record's address fields have only 32 bits. The
    // alignment of 16 is a power of two, so the base is a multiple of 0x10000.
    EFI_PHYSICAL_ADDRESS Window = 0xFFFFFFFF;
    ASSERT_EQ(Dxe->AllocateMemorySpace(EfiGcdAllocateMaxAddressSearchBottomUp,
                                       EfiGcdMemoryTypeMemoryMappedIo, 16, 0x10000, &Window,
                                       gImageHandle, nullptr),
              EFI_SUCCESS);
    // Sends one record as the drive lock would: the record lies in a communication block, the
    // message carries its address and size, and the handler's verdict comes back in the message's
    // Status.
    const auto Send = [](UINT64 MmioBase, UINT32 BufferBase) {
      OPAL_S3_UNLOCK_RECORD Record{};
      Record.Length = sizeof(Record);
      Record.MmioBase = static_cast<UINT32>(MmioBase);
      Record.BufferBase = BufferBase;
      DRIVE_UNLOCK_SMM_MESSAGE Message{};
      if (auto Block = AcquireSmmCommBufferWithData(AsBytes(Record))) {
        Message.Kind = DriveUnlockOpal;
        Message.Records = reinterpret_cast<UINTN>(Block->data());
        Message.RecordsSize = sizeof(Record);
        // A status that no case expects, so an answer the handler did not write would be noticed.
        Message.Status = EFI_NOT_FOUND;
        EXPECT_EQ(SmmExchange(QZ_DRIVE_UNLOCK_SMM_GUID, AsBytes(Message)), EFI_SUCCESS);
      }
      // Gives the blocks back after each case, so that the next one starts with them free.
      ReleaseSmmCommBuffers();
      return static_cast<EFI_STATUS>(Message.Status);
    };
    // Each refused row changes a single value of the accepted first row, so its refusal can be put
    // down to that value. Window + 0x10000 is the first address after the claimed 0x10000 bytes.
    const struct {
      UINT64 MmioBase;
      UINT32 BufferBase;
      EFI_STATUS Expected;
      const char* What;
    } Cases[] = {
        {Window, 0x00100000, EFI_SUCCESS, "the claimed window"},
        {Window + 0x1000, 0x00100000, EFI_INVALID_PARAMETER, "inside it, not aligned"},
        {Window + 0x10000, 0x00100000, EFI_INVALID_PARAMETER, "free I/O space beside it"},
        {0x00200000, 0x00100000, EFI_INVALID_PARAMETER, "memory"},
        {Window, 0, EFI_INVALID_PARAMETER, "no pages for the queues"},
    };
    for (const auto& Case : Cases) {
      EXPECT_EQ(Send(Case.MmioBase, Case.BufferBase), Case.Expected) << Case.What;
    }
  });
}
