// The condition flags that the hub writes at its start, and the SMBIOS scan of the system
// information page, from records built here.
#include "framework/hii.h"
#include "framework/protocol.h"
#include "framework/uefi/smbios.h"
#include "include/setup_platform.h"
#include "include/signals.h"
#include "include/variables.h"
#include "setup-hub/setup_hub.h"
#include "setup-hub/smbios_scan.h"
#include "tests/fake/test.h"

namespace {

/// An SMBIOS record: type, formatted bytes after the header, and its strings.
std::vector<UINT8> Record(UINT8 Type, UINT16 Handle, std::vector<UINT8> Formatted,
                          std::vector<std::string> Strings = {}) {
  // The length byte counts the four-byte header as well as the formatted bytes, but not the
  // strings: five formatted bytes give a length of 9. The handle is stored low byte first.
  std::vector<UINT8> Bytes{Type, static_cast<UINT8>(4 + Formatted.size()),
                           static_cast<UINT8>(Handle), static_cast<UINT8>(Handle >> 8)};
  Bytes.insert(Bytes.end(), Formatted.begin(), Formatted.end());
  for (const std::string& Text : Strings) {
    Bytes.insert(Bytes.end(), Text.begin(), Text.end());
    Bytes.push_back(0);
  }
  // Each string brings its own zero, and one more zero ends the set. A record without strings
  // still needs two zeros, so the first of them is added here.
  if (Strings.empty()) {
    Bytes.push_back(0);
  }
  Bytes.push_back(0);
  return Bytes;
}

// Offset counts from the start of the record, as in the SMBIOS tables, while Formatted begins
// after the header, hence the subtraction of 4. Offset must be at least 4. The vector grows to
// hold the field and is never cut: Offset 0x0D in an empty vector writes indexes 9 and 10 and
// leaves 11 bytes, the others zero.
void Put16(std::vector<UINT8>& Formatted, UINTN Offset, UINT16 Value) {
  Formatted.resize(std::max(Formatted.size(), Offset - 4 + 2));
  Formatted[Offset - 4] = static_cast<UINT8>(Value);
  Formatted[Offset - 3] = static_cast<UINT8>(Value >> 8);
}

// Low half first, so that the four bytes end up little-endian. The second call grows the vector to
// its final size.
void Put32(std::vector<UINT8>& Formatted, UINTN Offset, UINT32 Value) {
  Put16(Formatted, Offset, static_cast<UINT16>(Value));
  Put16(Formatted, Offset + 2, static_cast<UINT16>(Value >> 16));
}

void Put64(std::vector<UINT8>& Formatted, UINTN Offset, UINT64 Value) {
  Put32(Formatted, Offset, static_cast<UINT32>(Value));
  Put32(Formatted, Offset + 4, static_cast<UINT32>(Value >> 32));
}

/// The items that a table of records gives.
std::map<UINT32, std::string> ScanTable(const std::vector<std::vector<UINT8>>& Table,
                                        SystemInformation* Out = nullptr) {
  // The records are joined into one run of bytes and then parsed back, so each test also covers
  // finding where a record ends. The parsed records point into this vector, which therefore has to
  // stay alive and unchanged until the scan is done.
  std::vector<UINT8> Bytes;
  for (const auto& Entry : Table) {
    Bytes.insert(Bytes.end(), Entry.begin(), Entry.end());
  }
  std::vector<SmbiosRecord> Records;
  ::Bytes Rest(Bytes);
  while (!Rest.empty()) {
    UINTN Consumed = 0;
    auto Parsed = ReadSmbiosRecord(Rest, Consumed);
    EXPECT_TRUE(Parsed);
    // EXPECT_TRUE does not stop the function. Without this break, a failed read that left Consumed
    // at 0 would parse the same bytes for ever.
    if (!Parsed) {
      break;
    }
    Records.push_back(*Parsed);
    Rest = Rest.subspan(Consumed);
  }
  auto Info = ScanSmbiosRecords(Records);
  EXPECT_TRUE(Info);
  std::map<UINT32, std::string> Items;
  // If two items have the same index, the later one replaces the earlier one in the map.
  for (const SystemInfoItem& Item : Info->Items) {
    Items[Item.Index] = Fake::Utf8(Item.Text.Text());
  }
  // Info is moved from only after its items were copied into the map.
  if (Out != nullptr) {
    *Out = *std::move(Info);
  }
  return Items;
}

class SystemInformationTest : public Fake::FirmwareTest {};

TEST_F(SystemInformationTest, RecordsGiveTheirItemsAndFieldsPastTheirLengthAreAbsent) {
  InMachine([] {
    // 23 formatted bytes make a record of length 0x1B, so the family field at 0x1A is its last
    // byte.
    std::vector<UINT8> System(0x1B - 4);
    System[0x05 - 4] = 1;  // Product name
    System[0x07 - 4] = 2;  // Serial number
    System[0x19 - 4] = 3;  // SKU
    System[0x1A - 4] = 7;  // Family: beyond the strings present
    std::vector<UINT8> Short = System;
    Short.resize(0x08 - 4);  // An older record: the SKU and family fields do not exist.
    Short[0x07 - 4] = 2;
    SystemInformation Info;
    // The first record is of type 0. Its formatted bytes sit at offsets 4 to 8: the version at 5
    // names string 2, and the release date at 8 names string 3. String numbers count from 1, and 0
    // means that there is no string.
    const auto Items = ScanTable({Record(0, 1, {0, 2, 0, 0, 3}, {"Maker", "1.02", "05/01/2024"}),
                                  Record(1, 2, System, {std::string(51, 'P'), "SN123", "SKU9"})},
                                 &Info);
    EXPECT_EQ(Items.at(43), "1.02");
    EXPECT_EQ(Items.at(44), "05/01/2024");
    // One item joins the version and the date with two spaces, besides the items that show each
    // alone.
    EXPECT_EQ(Items.at(1), "1.02  05/01/2024");
    EXPECT_EQ(Items.at(4), "SN123");
    EXPECT_EQ(Items.at(6), "SKU9");
    EXPECT_FALSE(Items.contains(21)) << "a string number with no string";
    EXPECT_TRUE(Info.LongProductName) << "51 characters";

    // The third string is still in the record, but the record is only 8 bytes long, so no field is
    // left to refer to it. The same Info is filled again, which shows that the flag for a long
    // product name goes back to false at 50 characters.
    const auto Older =
        ScanTable({Record(1, 2, Short, {std::string(50, 'P'), "SN1", "SKU9"})}, &Info);
    EXPECT_EQ(Older.at(4), "SN1");
    EXPECT_FALSE(Older.contains(6)) << "the SKU lies past the record";
    EXPECT_FALSE(Info.LongProductName) << "50 characters";
  });
}

TEST_F(SystemInformationTest, MemorySizeIsTheSumOfEveryMappedRangeExtendedOnesIncluded) {
  InMachine([] {
    std::vector<UINT8> Low;
    Put32(Low, 0x04, 0);
    // The end address is inclusive: 2097151 - 0 + 1 KiB is 2048 MB. Forgetting the 1 would lose a
    // KiB from the range.
    Put32(Low, 0x08, 2 * 1024 * 1024 - 1);  // 2 GiB in KiB
    std::vector<UINT8> High;
    // All ones in the 32-bit start and end fields mean that the range is given by the 64-bit
    // fields at 0x0F and 0x17, which count bytes rather than KiB.
    Put32(High, 0x04, 0xFFFFFFFF);
    Put32(High, 0x08, 0xFFFFFFFF);
    Put16(High, 0x0C, 0);
    High.resize(0x0F - 4 + 1);
    Put64(High, 0x0F, UINT64{4} << 30);
    Put64(High, 0x17, (UINT64{10} << 30) - 1);  // 6 GiB above 4 GiB
    const auto Items = ScanTable({Record(19, 1, Low), Record(19, 2, High)});
    // The gap between 2 GiB and 4 GiB is not counted: 2048 MB from the first record and 6144 MB
    // from the second make 8192 MB. Taking the highest address instead would give 10240 MB.
    EXPECT_EQ(Items.at(14), "8192 MB");
  });
}

TEST_F(SystemInformationTest, SlotsCachesAndBatteriesFollowTheirRecords) {
  InMachine([] {
    std::vector<UINT8> Array;
    Put16(Array, 0x0D, 4);
    // Builds a memory device record that belongs to the array with handle 0x10. Locator and Maker
    // are string numbers. The rated speed of 3200 and the configured speed of 2933 differ, so that
    // the speed item shows which of them was used.
    const auto Device = [](UINT16 Size, UINT8 Locator, UINT8 Maker) {
      std::vector<UINT8> Formatted;
      Put16(Formatted, 0x04, 0x10);  // the first array
      Put16(Formatted, 0x0C, Size);
      Formatted.resize(0x22 - 4);
      Formatted[0x10 - 4] = Locator;
      Put16(Formatted, 0x15, 3200);
      Formatted[0x17 - 4] = Maker;
      Put16(Formatted, 0x20, 2933);
      return Formatted;
    };
    std::vector<UINT8> Cache;
    Put16(Cache, 0x05, 1);  // level 2
    // Bit 15 set means units of 64 KB, so 0x8010 is 16 * 64 KB = 1 MB.
    Put16(Cache, 0x07, 0x8010);
    Put16(Cache, 0x09, 0x8010);
    std::vector<UINT8> Processor(0x24 - 4);
    Put32(Processor, 0x08, 0x000806C1);
    Processor[0x10 - 4] = 1;
    Put16(Processor, 0x16, 2800);
    // The three words from 0x1A on are the handles of the level 1, 2 and 3 caches. 0xFFFF stands
    // for no cache, and 0x30 is the handle of the cache record below, which leads to "0 / 1 MB /
    // 0".
    Put16(Processor, 0x1A, 0xFFFF);
    Put16(Processor, 0x1C, 0x30);
    Put16(Processor, 0x1E, 0xFFFF);
    Processor[0x23 - 4] = 4;
    std::vector<UINT8> Battery;
    Put16(Battery, 0x10, 42);
    // The date is packed as years since 1980, month and day: 1980 + 44 is 2024, then month 3 and
    // day 7.
    Put16(Battery, 0x12, static_cast<UINT16>((44 << 9) | (3 << 5) | 7));
    SystemInformation Info;
    const auto Items =
        ScanTable({Record(16, 0x10, Array), Record(17, 0x11, Device(0, 1, 0), {"DIMM1"}),
                   Record(17, 0x12, Device(0x8004, 1, 0), {"KB"}),
                   Record(17, 0x13, Device(4096, 1, 2), {"DIMM2", "0000"}),
                   Record(17, 0x14, Device(8192, 1, 2), {"DIMM3", "Acme"}), Record(7, 0x30, Cache),
                   Record(4, 0x40, Processor, {"CPU X"}), Record(22, 0x50, Battery)},
                  &Info);
    EXPECT_EQ(Items.at(56), "DIMM1");
    EXPECT_EQ(Items.at(72), "Empty");
    EXPECT_EQ(Items.at(73), "4 GB") << "a maker of 0000 is left out";
    EXPECT_EQ(Items.at(58), "DIMM3") << "the kilobyte-sized device takes no slot";
    EXPECT_EQ(Items.at(74), "Acme 8 GB");
    EXPECT_EQ(Items.at(55), "2933 MHz");
    EXPECT_EQ(Items.at(47), "CPU X");
    EXPECT_EQ(Items.at(49), "2800 MHz");
    EXPECT_EQ(Items.at(51), " 1");
    EXPECT_EQ(Items.at(123), " 4");
    EXPECT_EQ(Items.at(45), "0 / 1 MB / 0");
    EXPECT_EQ(Items.at(28), "00042 2024/03/07");
    EXPECT_EQ(Info.ArrayDevices[0], 4);
    EXPECT_TRUE(Info.Processors[0].Present);
    EXPECT_FALSE(Info.Processors[1].Present);
  });
}

TEST_F(SystemInformationTest, CacheSizesAndBrokenRecords) {
  InMachine([] {
    // With bit 15 clear the word counts KB, with it set units of 64 KB: 0x4000 * 64 KB is 1 GB. A
    // size goes up to the next unit only when it divides evenly, so 1536 stays in KB instead of
    // becoming 1.5 MB.
    for (const auto& [Word, Text] :
         std::vector<std::pair<UINT16, std::u16string>>{{0x8010, u"1 MB"},
                                                        {0, u"0"},
                                                        {512, u"512 KB"},
                                                        {0x8000 | 0x4000, u"1 GB"},
                                                        {1536, u"1536 KB"}}) {
      EXPECT_EQ((*CacheSizeText(Word)).Text(), Text) << Word;
    }
    // Each case breaks one rule of the record's layout. The first has a length of 3, under the
    // four-byte header; the second claims 9 bytes where 8 exist; the third closes its string "b"
    // but lacks the further zero that ends the set.
    const std::vector<std::vector<UINT8>> Broken = {
        {1, 3, 0, 0, 0, 0},            // shorter than its header
        {1, 9, 0, 0, 0, 0, 0, 0},      // longer than the bytes
        {1, 4, 0, 0, 'a', 0, 'b', 0},  // no end to its strings
    };
    for (const auto& Bytes : Broken) {
      UINTN Consumed = 0;
      EXPECT_EQ(ReadSmbiosRecord(Bytes, Consumed).Status(), EFI_COMPROMISED_DATA);
    }
  });
}

// GetReport goes into the protocol as a plain function pointer and can capture nothing, so the
// report lives outside the test. It is copied at each call, so a change made here shows in the
// next report.
std::array<UINT8, PLATFORM_INFO_REPORT_SIZE> Report{};
EFI_STATUS GetReport(UINT8* Buffer) {
  std::memcpy(Buffer, Report.data(), Report.size());
  return EFI_SUCCESS;
}

TEST_F(SystemInformationTest, ConditionFlagsComeFromTheReportTheFeatureByteAndTheSettings) {
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
  // Without a report the flags still exist, as zeros.
  const auto Support = Fw().Store().Read(u"PlatformSupport", QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Support);
  EXPECT_EQ(Support->Data, std::vector<UINT8>(39));
  EXPECT_EQ(Support->Attributes, VARIABLE_BS_RT);
  EXPECT_EQ(Fw().Store().Read(u"SecurityMemFlags", QZ_SETUP_VARIABLE_GUID)->Data[9], 1);

  // The codes are UTF-16 text at the start of the variable. The zeros after them end the text.
  const auto FeatureByte = [&](std::u16string Text) {
    std::vector<UINT8> Data(500);
    std::memcpy(Data.data(), Text.data(), Text.size() * 2);
    Fw().Store().Put(u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID, VARIABLE_NV_BS_RT, Data);
  };
  const auto Android = [&](UINT8 Value) {
    Fw().Store().Put(u"AndroidSupport", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {Value});
  };
  struct Case {
    std::u16string Codes;
    UINT8 AndroidSupport;
    UINT8 Expected;
  };
  // The cases pin how codes are matched. "cq" clears the flag in "aacqbb", where it is the second
  // pair, but not in "acqb", where it straddles the pairs "ac" and "qb". With "qV" the
  // AndroidSupport byte decides. The last text is built with an explicit length to keep its
  // leading zero, which ends the text before "cq" is reached.
  const Case Cases[] = {
      {u"aacqbb", 0, 0},
      {u"aaqVbb", 1, 0},
      {u"aaqVbb", 0, 1},
      {u"acqb", 0, 1},
      {std::u16string(u"\0cq", 3), 0, 1},
  };
  Report.fill(0);
  Report[10] = 1;
  // Distinct values show that bytes are moved to other places and not copied straight across: 6
  // goes to 0, and 29 goes to 36.
  Report[6] = 0x66;
  Report[29] = 0x29;
  // The platform's report, as this test gives it.
  InMachine([] { (*Locate<QZ_PLATFORM_INFO_PROTOCOL>())->GetReport = GetReport; });
  for (const Case& Each : Cases) {
    FeatureByte(Each.Codes);
    Android(Each.AndroidSupport);
    InMachine([] { ASSERT_EQ(BuildPlatformSupport(), EFI_SUCCESS); });
    const auto Written = Fw().Store().Read(u"PlatformSupport", QZ_SETUP_VARIABLE_GUID)->Data;
    EXPECT_EQ(Written[17], Each.Expected) << Fake::Utf8(Each.Codes);
    EXPECT_EQ(Written[0], 0x66);
    EXPECT_EQ(Written[36], 0x29);
  }
  // End of DXE takes byte 31 from a fresh report.
  Report[23] = 0x23;
  InMachine([] { RefreshPlatformSupport(); });
  EXPECT_EQ(Fw().Store().Read(u"PlatformSupport", QZ_SETUP_VARIABLE_GUID)->Data[31], 0x23);

  // An empty vector stands for a variable that does not exist, which has to give the same flag as
  // a first byte of 1.
  for (const auto& [Hdd, Flag] :
       std::vector<std::pair<std::vector<UINT8>, UINT8>>{{{2, 0}, 1}, {{1, 0}, 0}, {{}, 0}}) {
    if (Hdd.empty()) {
      Fw().Store().Erase(u"HddOptions", QZ_SETUP_VARIABLE_GUID);
    } else {
      Fw().Store().Put(u"HddOptions", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Hdd);
    }
    InMachine([] { ASSERT_EQ(WriteConditionFlags(), EFI_SUCCESS); });
    EXPECT_EQ(Fw().Store().Read(u"SetupMemFlags", QZ_SETUP_VARIABLE_GUID)->Data[3], Flag);
  }
}

/// An SMBIOS service without records: the page is filled from the variables alone.
EFI_STATUS NoRecords(const EFI_SMBIOS_PROTOCOL*, UINT16*, const UINT8*, EFI_SMBIOS_TABLE_HEADER**,
                     EFI_HANDLE*) {
  // Ends the walk over the records at its first step.
  return EFI_NOT_FOUND;
}
EFI_SMBIOS_PROTOCOL EmptySmbios{.GetNext = NoRecords};

TEST_F(SystemInformationTest, TheFeatureByteTakesUpToFiveLinesOfNearlyEqualLength) {
  constexpr UINT32 FeatureByteItem = 15;
  struct Case {
    UINTN Length;
    std::vector<UINTN> Lines;  ///< The length of each line shown; empty: the whole text on one.
  };
  // A line holds at most 50 characters, and the text takes as few lines as that allows, with any
  // longer lines first. 101 characters need three lines: 101 / 3 is 33 with 2 left over, so 34, 34
  // and 33.
  const Case Cases[] = {
      {50, {50}}, {101, {34, 34, 33}}, {120, {40, 40, 40}}, {249, {50, 50, 50, 50, 49}},
      {250, {}},  // Longer than a Feature Byte may be: not split.
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Length);
    // Codes that differ along the text, so that each line shows where it was cut.
    std::u16string Text;
    for (UINTN Index = 0; Index < Each.Length; Index++) {
      Text += static_cast<char16_t>(u'a' + Index % 26);
    }
    // The variable has room for 250 characters. A text of 249 leaves one zero character at its
    // end, while one of 250 fills the variable with no terminator.
    std::vector<UINT8> Config(500);
    std::memcpy(Config.data(), Text.data(), std::min<UINTN>(Text.size() * 2, Config.size()));
    Fw().Store().Put(u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID, VARIABLE_NV_BS_RT, Config);
    // The variable is nonvolatile, so it is still there after the power cycle. A fresh boot for
    // each case keeps the lines of the case before out of the strings.
    Fw().PowerCycle();
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "SetupHubDxe"}), Fake::Ending::Returned);
    InMachine([] {
      // The SMBIOS service is installed before the signal, so that work started by the signal
      // already finds it.
      ASSERT_TRUE(Install(EmptySmbios));
      ASSERT_EQ(InstallSignal<QZ_SETUP_INFO_READY_PROTOCOL>(), EFI_SUCCESS);
    });
    std::vector<std::u16string> Shown;
    InMachine([&] {
      auto* Strings = *Locate<QZ_PLATFORM_STRING_PROTOCOL>();
      // The five lines have consecutive item numbers, 15 to 19. All five must resolve to a string,
      // even when the text needs fewer lines.
      for (UINT32 Item = FeatureByteItem; Item < FeatureByteItem + 5; Item++) {
        EFI_HII_HANDLE Handle = nullptr;
        EFI_STRING_ID Id = 0;
        ASSERT_EQ(Strings->GetSetupStringInfo(Item, &Handle, &Id), EFI_SUCCESS);
        const auto Line = HiiGetString(Handle, Id, EnglishLanguage);
        ASSERT_TRUE(Line);
        Shown.emplace_back(Line->Text());
      }
    });
    // Byte 1 holds the number of lines of a text that was split, which is 1 for a text of 50
    // characters. 0 means that it was left whole.
    const UINT8 LineCount = Fw().Store().Read(u"SetupMemFlags", QZ_SETUP_VARIABLE_GUID)->Data[1];
    if (Each.Lines.empty()) {
      EXPECT_EQ(Shown[0], Text) << "the whole text on one line";
      EXPECT_EQ(LineCount, 0);
      continue;
    }
    EXPECT_EQ(LineCount, Each.Lines.size());
    // Start follows the cuts, for 101 characters 0, 34 and 68, so the lines must join up with no
    // character lost or shown twice.
    UINTN Start = 0;
    for (UINTN Line = 0; Line < Each.Lines.size(); Line++) {
      EXPECT_EQ(Shown[Line], Text.substr(Start, Each.Lines[Line])) << "line " << Line;
      Start += Each.Lines[Line];
    }
  }
}

}  // namespace
