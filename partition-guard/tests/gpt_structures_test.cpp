// The guard's pure parts: the tests of an MBR, a header and a layout, the backup record, the
// storage-path key and the digit of a numbered choice.
#include <cstring>

#include "partition-guard/backup_record.h"
#include "partition-guard/gpt_layout.h"
#include "partition-guard/partition_guard.h"
#include "partition-guard/system_disk.h"
#include "partition-guard/tests/gpt_disk.h"
#include "tests/fake/test.h"

namespace {

using GptTest::TestDisk;

class GptStructuresTest : public Fake::FirmwareTest {
 protected:
  static std::vector<UINT8> Slot(const TestDisk& Disk, UINT64 Lba) {
    const auto* Start = Disk.Bytes.data() + Lba * Disk.Shape.BlockSize;
    return {Start, Start + GPT_HEADER_SLOT};
  }

  static DiskGeometry GeometryOf(const TestDisk& Disk) {
    return {Disk.Shape.BlockSize, Disk.LastBlock()};
  }

  /// Changes one field of a header and seals it again with a right CRC.
  template <class T>
  static std::vector<UINT8> Resealed(std::vector<UINT8> Header, UINTN Offset, T Value) {
    std::memcpy(Header.data() + Offset, &Value, sizeof(T));
    UINT32 Size = 0;
    std::memcpy(&Size, Header.data() + 12, 4);
    Size = std::min<UINT32>(Size, Header.size());
    std::memset(Header.data() + 16, 0, 4);
    const UINT32 Crc = GptTest::Crc32(Header.data(), Size);
    std::memcpy(Header.data() + 16, &Crc, 4);
    return Header;
  }
};

TEST_F(GptStructuresTest, AProtectiveMbrHasItsRecordInAnySlotStartingAtLbaOne) {
  struct Case {
    UINTN Slot;
    UINT8 Boot;
    UINT8 Type;
    UINT32 Start;
    bool Protective;
  };
  const Case Cases[] = {
      {0, 0, 0xEE, 1, true},  {2, 0, 0xEE, 1, true},  // a hybrid MBR
      {0, 0, 0xEE, 2, false}, {0, 0x80, 0xEE, 1, false}, {3, 0, 0x07, 1, false},
  };
  for (const Case& Each : Cases) {
    std::array<UINT8, 512> Mbr{};
    UINT8* Record = Mbr.data() + 446 + Each.Slot * 16;
    Record[0] = Each.Boot;
    Record[4] = Each.Type;
    std::memcpy(Record + 8, &Each.Start, 4);
    EXPECT_EQ(IsProtectiveMbr(Mbr), Each.Protective) << "slot " << Each.Slot;
  }
}

TEST_F(GptStructuresTest, AHeaderIsSoundOnlyWithFieldsThatFitItsSlot) {
  TestDisk Disk;
  GptTest::WriteGpt(Disk);
  const auto Primary = Slot(Disk, 1);
  const DiskGeometry Geometry = GeometryOf(Disk);
  EXPECT_TRUE(IsGptHeaderSound(Primary, 1, Geometry));
  EXPECT_TRUE(IsGptHeaderSound(Slot(Disk, Disk.LastBlock()), Disk.LastBlock(), Geometry));
  EXPECT_FALSE(IsGptHeaderSound(Primary, 2, Geometry)) << "MyLBA";

  struct Case {
    const char* What;
    UINTN Offset;
    UINT32 Value;
  };
  const Case Cases[] = {
      {"HeaderSize 0", 12, 0},
      {"HeaderSize short of the fields", 12, 91},
      {"HeaderSize beyond the slot", 12, 513},
      {"SizeOfPartitionEntry 127", 84, 127},
  };
  for (const Case& Each : Cases) {
    EXPECT_FALSE(IsGptHeaderSound(Resealed(Primary, Each.Offset, Each.Value), 1, Geometry))
        << Each.What;
  }
  EXPECT_TRUE(IsGptHeaderSound(Resealed(Primary, 12, UINT32{512}), 1, Geometry));
  EXPECT_FALSE(IsGptHeaderSound(Resealed(Primary, 12, UINT32{512}), 1, {256, Disk.LastBlock()}))
      << "a header larger than the block";
  auto Flipped = Primary;
  Flipped[60] ^= 1;
  EXPECT_FALSE(IsGptHeaderSound(Flipped, 1, Geometry)) << "CRC";
  EXPECT_FALSE(IsGptHeaderSound(std::span(Primary).first(91), 1, Geometry)) << "a cut slot";
}

TEST_F(GptStructuresTest, AnEntryArrayMustLieInsideTheDisk) {
  const DiskGeometry Disk{512, 8191};
  GPT_HEADER Header{
      .PartitionEntryLba = 2, .NumberOfPartitionEntries = 128, .SizeOfPartitionEntry = 128};
  const auto Inside = EntryArrayExtent(Header, Disk);
  ASSERT_TRUE(Inside);
  EXPECT_EQ(Inside->Offset, 1024U);
  EXPECT_EQ(Inside->Size, 16384U);

  Header.PartitionEntryLba = 8192 - 32;
  EXPECT_TRUE(EntryArrayExtent(Header, Disk)) << "ending at the disk's end";
  Header.PartitionEntryLba = 8192 - 31;
  EXPECT_FALSE(EntryArrayExtent(Header, Disk));
  // Four billion entries of four gigabytes each: refused before anything is allocated for them.
  Header = {.PartitionEntryLba = 2,
            .NumberOfPartitionEntries = 0xFFFFFFFF,
            .SizeOfPartitionEntry = 0xFFFFFFFF};
  EXPECT_FALSE(EntryArrayExtent(Header, Disk));
  Header = {
      .PartitionEntryLba = ~0ULL / 256, .NumberOfPartitionEntries = 1, .SizeOfPartitionEntry = 128};
  EXPECT_FALSE(EntryArrayExtent(Header, Disk)) << "an offset that overflows";
}

TEST_F(GptStructuresTest, OnlyALayoutThatTheImageHoldsWholeCanBeRestored) {
  for (const UINT32 BlockSize : {512U, 4096U}) {
    TestDisk Disk({.BlockSize = BlockSize});
    GptTest::WriteGpt(Disk);
    const DiskGeometry Geometry = GeometryOf(Disk);
    const GPT_HEADER Primary = HeaderIn(Slot(Disk, 1));
    const GPT_HEADER Backup = HeaderIn(Slot(Disk, Disk.LastBlock()));
    EXPECT_EQ(CheckRestorableLayout(Primary, Backup, Geometry), EFI_SUCCESS) << BlockSize;
    EXPECT_EQ(CheckRestorableLayout(Primary, Backup, {BlockSize, Disk.LastBlock() + 8}),
              EFI_UNSUPPORTED)
        << "a disk of another size";
  }
  // A smaller array lets partitions start inside the 16 KiB that a restore writes.
  TestDisk Small;
  GptTest::WriteGpt(Small, {.Entries = 64});
  EXPECT_EQ(CheckRestorableLayout(HeaderIn(Slot(Small, 1)),
                                  HeaderIn(Slot(Small, Small.LastBlock())), GeometryOf(Small)),
            EFI_UNSUPPORTED);
  TestDisk Large;
  GptTest::WriteGpt(Large, {.Entries = 256});
  EXPECT_EQ(CheckRestorableLayout(HeaderIn(Slot(Large, 1)),
                                  HeaderIn(Slot(Large, Large.LastBlock())), GeometryOf(Large)),
            EFI_UNSUPPORTED)
      << "an array larger than the image keeps";
}

TEST_F(GptStructuresTest, ARecordIsExactlyItsHeaderAndItsDataWithTheirCrc) {
  const std::vector<UINT8> Compressed = {1, 2, 3, 4, 5};
  const DiskIdentity Identity{'G', 'P', 'T'};
  const Sha256Digest Digest{0xAA};
  auto Record = BuildGptBackupRecord(Identity, Digest, Compressed);
  ASSERT_TRUE(Record);
  const std::vector<UINT8> Good(Record->begin(), Record->end());
  const auto Parsed = ParseGptBackupRecord(Good);
  ASSERT_TRUE(Parsed);
  EXPECT_EQ(Parsed->Header.Identity, Identity);
  EXPECT_EQ(Parsed->Header.Sha256, Digest);
  EXPECT_TRUE(std::ranges::equal(Parsed->Compressed, Compressed));

  auto Flipped = Good;
  Flipped[66] ^= 0x10;
  auto Longer = Good;
  Longer.push_back(0);
  const std::vector<std::pair<const char*, std::vector<UINT8>>> Refused = {
      {"a bit flipped in the data", Flipped},
      {"a byte more", Longer},
      {"a byte less", {Good.begin(), Good.end() - 1}},
      {"shorter than its header", {Good.begin(), Good.begin() + 40}},
      {"empty", {}},
  };
  for (const auto& [What, Bytes] : Refused) {
    EXPECT_FALSE(ParseGptBackupRecord(Bytes)) << What;
  }
}

TEST_F(GptStructuresTest, TheStoragePathKeyTellsNamespacesAndPortsApart) {
  const auto Path = [](std::vector<std::vector<UINT8>> Nodes) {
    std::vector<UINT8> Bytes;
    for (const auto& Node : Nodes) {
      Bytes.insert(Bytes.end(), Node.begin(), Node.end());
    }
    const auto End = Fake::BytesOf(EndNode);
    Bytes.insert(Bytes.end(), End.begin(), End.end());
    return Bytes;
  };
  const auto Pci = [](UINT8 Device, UINT8 Function) {
    return Fake::BytesOf(PCI_DEVICE_PATH{.Function = Function, .Device = Device});
  };
  const auto Nvme = [](UINT32 Namespace) {
    return Fake::BytesOf(NVME_NAMESPACE_DEVICE_PATH{.NamespaceId = Namespace});
  };
  const auto Root = Fake::BytesOf(ACPI_HID_DEVICE_PATH{.HID = PCI_ROOT_BRIDGE_HID});
  const auto KeyOf = [](const std::vector<UINT8>& Bytes) {
    return ParseStoragePath(reinterpret_cast<const PathNode*>(Bytes.data()));
  };

  const auto First = Path({Root, Pci(0x1C, 0), Pci(0, 0), Nvme(1)});
  const auto Second = Path({Root, Pci(0x1C, 0), Pci(0, 0), Nvme(2)});
  ASSERT_TRUE(KeyOf(First) && KeyOf(Second));
  EXPECT_EQ(*KeyOf(First), (STORAGE_PATH_KEY{0, 0, 1})) << "the last PCI node before the disk";
  EXPECT_NE(*KeyOf(First), *KeyOf(Second));
  const auto Sata = Path(
      {Root, Pci(0x1F, 2),
       Fake::BytesOf(SATA_DEVICE_PATH{.HbaPortNumber = 3, .PortMultiplierPortNumber = 0xFFFF})});
  EXPECT_EQ(*KeyOf(Sata), (STORAGE_PATH_KEY{0x1F, 2, 3}));
  EXPECT_EQ(KeyOf(Path({Root, Pci(0x1F, 2)})).Status(), EFI_NOT_FOUND);
  EXPECT_EQ(ParseStoragePath(nullptr).Status(), EFI_INVALID_PARAMETER);
}

TEST_F(GptStructuresTest, AChoiceIsTheFirstCharacterOneToThree) {
  UINT8 Choice = 0;
  EXPECT_TRUE(ParseGptChoiceDigit(u"2", 1, &Choice));
  EXPECT_EQ(Choice, 2);
  EXPECT_TRUE(ParseGptChoiceDigit(u"3x", 2, &Choice));
  EXPECT_EQ(Choice, 3);
  for (const char16_t* Refused : {u"4", u"0", u"a", u""}) {
    EXPECT_FALSE(ParseGptChoiceDigit(Refused, 1, &Choice));
  }
  EXPECT_FALSE(ParseGptChoiceDigit(u"1", 0, &Choice)) << "nothing typed";
  EXPECT_FALSE(ParseGptChoiceDigit(nullptr, 1, &Choice));
}

}  // namespace
