// Load option variables, their names and trailers, and the platform's boot order record, as pure
// functions and through the variable store.
#include "boot-options/lib/load_options.h"

#include "boot-options/lib/boot.h"
#include "boot-options/lib/boot_filter.h"
#include "boot-options/lib/path_expansion.h"
#include "boot-options/lib/platform_boot.h"
#include "tests/fake/test.h"

namespace {

constexpr EFI_GUID SomeFile = "0D6C6B1E-4F7A-4A53-9E2B-3C8D5A71F699"_guid;

std::vector<UINT8> FvPath() {
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = SomeFile};
  auto Path = Fake::BytesOf(File);
  const auto End = Fake::BytesOf(EndNode);
  Path.insert(Path.end(), End.begin(), End.end());
  return Path;
}

std::vector<UINT8> Variable(std::u16string_view Description, const std::vector<UINT8>& Path,
                            const std::vector<UINT8>& Tail) {
  std::vector<UINT8> Data = Fake::BytesOf(UINT32{LOAD_OPTION_ACTIVE});
  const auto Length = Fake::BytesOf(static_cast<UINT16>(Path.size()));
  Data.insert(Data.end(), Length.begin(), Length.end());
  const auto Text = Fake::AsSpan(Description);
  Data.insert(Data.end(), Text.begin(), Text.end());
  Data.insert(Data.end(), {0, 0});
  Data.insert(Data.end(), Path.begin(), Path.end());
  Data.insert(Data.end(), Tail.begin(), Tail.end());
  return Data;
}

std::vector<UINT8> Trailer(UINT32 Flags) {
  return Fake::BytesOf(LOAD_OPTION_TRAILER{Flags, LOAD_OPTION_TRAILER_SIGNATURE});
}

std::vector<UINT8> Join(std::vector<UINT8> Left, const std::vector<UINT8>& Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

TEST(LoadOptionParse, SplitsOptionalDataAndTrailer) {
  struct Case {
    const char* Name;
    std::vector<UINT8> Tail;
    UINTN OptionalSize;
    std::optional<UINT32> Flags;
  };
  const Case Cases[] = {
      {"no tail", {}, 0, std::nullopt},
      {"data only", {1, 2, 3}, 3, std::nullopt},
      {"trailer only", Trailer(0x08000000), 0, 0x08000000},
      {"data and trailer", Join({0xF0, 0x00}, Trailer(9)), 2, 9},
      // Four bytes of data that end in the signature: the eight bytes before them include the
      // path's end node, which is no trailer.
      {"signature inside the path", Fake::BytesOf(LOAD_OPTION_TRAILER_SIGNATURE), 4, std::nullopt},
  };
  for (const Case& Each : Cases) {
    const auto Data = Variable(u"Disk", FvPath(), Each.Tail);
    const auto Parsed = ParseLoadOption(Data);
    ASSERT_TRUE(Parsed) << Each.Name;
    EXPECT_EQ(Parsed->OptionalData.size(), Each.OptionalSize) << Each.Name;
    EXPECT_EQ(Parsed->Trailer.has_value(), Each.Flags.has_value()) << Each.Name;
    if (Each.Flags) {
      EXPECT_EQ(Parsed->Trailer->Flags, *Each.Flags) << Each.Name;
    }
  }
}

TEST(LoadOptionParse, RefusesMalformedVariables) {
  auto Good = Variable(u"Disk", FvPath(), {});
  ASSERT_TRUE(BmValidateOption(Good));
  const auto Cut = [&](UINTN Size) {
    return std::vector<UINT8>(Good.begin(), Good.begin() + Size);
  };
  const auto Path = FvPath();
  auto NoEnd = Variable(u"Disk", std::vector<UINT8>(Path.begin(), Path.end() - 4), {});
  auto ZeroLength = Good;
  ZeroLength[4] = ZeroLength[5] = 0;
  auto TooLong = Good;
  TooLong[4] = 0xFF;
  const std::vector<UINT8> ShortNode =
      Variable(u"D", {0x04, 0x06, 0x02, 0x00, 0x7F, 0xFF, 4, 0}, {});
  const std::vector<UINT8> Unterminated{1, 0, 0, 0, 24, 0, 'D', 0, 'i', 0};
  for (const auto& Bad : {Cut(6), Cut(12), NoEnd, ZeroLength, TooLong, ShortNode, Unterminated}) {
    EXPECT_FALSE(BmValidateOption(Bad));
  }
}

TEST(LoadOptionNames, BothPassesAndUpperCaseDigits) {
  struct Case {
    std::u16string_view Name;
    bool Valid;
    UINT32 Type;
    UINT16 Number;
  };
  const Case Cases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 0x000A},
      {u"Boot000a", false, 0, 0},
      {u"Driver1234", true, LoadOptionTypeDriver, 0x1234},
      {u"PlatformRecovery0000", true, LoadOptionTypePlatformRecovery, 0},
      {u"SysPrepFFFF", true, LoadOptionTypeSysPrep, 0xFFFF},
      {u"BootX12AB", true, LoadOptionTypeBoot, 0x12AB},
      {u"BootOrder", false, 0, 0},
      {u"BootNext", false, 0, 0},
      {u"Boot", false, 0, 0},
      {u"Other0001", false, 0, 0},
  };
  for (const Case& Each : Cases) {
    UINT32 Type = 99;
    UINT16 Number = 99;
    EXPECT_EQ(EfiBootManagerIsValidLoadOptionVariableName(Each.Name, &Type, &Number), Each.Valid)
        << Fake::Utf8(Each.Name);
    if (Each.Valid) {
      EXPECT_EQ(Type, Each.Type);
      EXPECT_EQ(Number, Each.Number);
    }
  }
}

QZ_UEFI_BOOT_ORDER OrderOf(std::vector<UINT8> Places, std::vector<UINT16> Numbers,
                           std::vector<UINT8> Enabled) {
  QZ_UEFI_BOOT_ORDER Order{};
  Order.Count = static_cast<UINT16>(Numbers.size());
  std::ranges::copy(Places, Order.Order);
  std::memcpy(reinterpret_cast<UINT8*>(&Order) + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber),
              Numbers.data(), Numbers.size() * sizeof(UINT16));
  std::ranges::copy(Enabled, Order.Enabled);
  return Order;
}

TEST(PlatformBootOrder, RemovingAnEntryClosesTheGap) {
  struct Case {
    std::vector<UINT8> Places;
    UINT16 Removed;
    std::vector<UINT8> After;
  };
  const Case Cases[] = {
      {{2, 3, 1}, 0x11, {2, 1, 0}},
      {{3, 1, 2}, 0x11, {2, 1, 0}},
      {{1, 2, 3}, 0x10, {1, 2, 0}},
      {{1, 2, 3}, 0x12, {1, 2, 0}},
  };
  for (const Case& Each : Cases) {
    auto Order = OrderOf(Each.Places, {0x10, 0x11, 0x12}, {1, 0, 1});
    ASSERT_TRUE(RemoveEntry(Order, Each.Removed));
    EXPECT_EQ(Order.Count, 2);
    EXPECT_EQ(std::vector<UINT8>(Order.Order, Order.Order + 3), Each.After);
  }
  auto Single = OrderOf({1}, {7}, {1});
  ASSERT_TRUE(RemoveEntry(Single, 7));
  EXPECT_EQ(Single.Count, 0);
  EXPECT_EQ(Single.Order[0], 0);
  EXPECT_FALSE(RemoveEntry(Single, 7));
}

TEST(PlatformBootOrder, FirstEntryDecidesAndCountStaysWithinTheRecord) {
  auto Order = OrderOf({1, 2}, {5, 5}, {0, 1});
  EXPECT_EQ(IsEntryEnabled(Order, 5), false);
  EXPECT_EQ(IsEntryEnabled(Order, 6), std::nullopt);

  QZ_UEFI_BOOT_ORDER Overfull{};
  Overfull.Count = 0xFFFF;
  std::ranges::fill(Overfull.Order, 0xFF);
  const UINT16 Three = 3;
  std::memcpy(reinterpret_cast<UINT8*>(&Overfull) + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber) + 48,
              &Three, sizeof(Three));
  Overfull.Enabled[24] = 1;
  EXPECT_EQ(UsedEntries(Overfull), PLATFORM_BOOT_ENTRIES);
  EXPECT_EQ(IsEntryEnabled(Overfull, 3), true);
  ASSERT_TRUE(RemoveEntry(Overfull, 3));
  EXPECT_EQ(Overfull.Count, 24);
}

TEST(BootImageChecks, ApplicationsBitLockerSectorsAndMemoryPages) {
  std::vector<UINT8> Image(512);
  Image[0] = 'M';
  Image[1] = 'Z';
  const auto SetPe = [&](UINT32 Offset, UINT16 Subsystem) {
    std::memcpy(&Image[0x3C], &Offset, 4);
    if (UINT64{Offset} + 264 <= Image.size()) {
      std::memcpy(&Image[Offset], "PE\0\0", 4);
      const UINT16 Magic = 0x20B;
      std::memcpy(&Image[Offset + 24], &Magic, 2);
      std::memcpy(&Image[Offset + 92], &Subsystem, 2);
    }
  };
  SetPe(0x80, 10);
  EXPECT_TRUE(IsEfiApplicationImage(Image));
  SetPe(0x80, 11);
  EXPECT_FALSE(IsEfiApplicationImage(Image)) << "a driver is no boot image";
  SetPe(0xFFFFFFF0, 10);
  EXPECT_FALSE(IsEfiApplicationImage(Image)) << "a header offset past the end";
  EXPECT_FALSE(IsEfiApplicationImage(std::vector<UINT8>{'M', 'Z'}));

  std::vector<UINT8> Sector(512);
  std::memcpy(&Sector[3], "-FVE-FS-", 8);
  EXPECT_TRUE(IsBitLockerBootSector(Sector));
  Sector[16] = 1;
  EXPECT_FALSE(IsBitLockerBootSector(Sector));
  EXPECT_FALSE(IsBitLockerBootSector(Bytes(Sector).first(20)));

  EXPECT_EQ(NextMemoryTypePages(100, 200, false), 250U);
  EXPECT_EQ(NextMemoryTypePages(400, 100, false), 400U);
  EXPECT_EQ(NextMemoryTypePages(400, 100, true), 125U);
  EXPECT_EQ(NextMemoryTypePages(0, 2, false), 4U);
}

class PartitionCache : public Fake::FirmwareTest {};

TEST_F(PartitionCache, NewestFirstAtMostTwelve) {
  InMachine([] {
    Buffer Cache;
    std::vector<std::vector<UINT8>> Paths;
    for (UINT32 Number = 1; Number <= 13; Number++) {
      const HARDDRIVE_DEVICE_PATH Node{.PartitionNumber = Number};
      auto Path = *DevicePath::Join({NodeBytes(Node.Header)});
      Cache = *BmCachePartitionDevicePath(Cache, Path.Get());
    }
    auto Instances = *SplitPathInstances(Cache);
    ASSERT_EQ(Instances.size(), 12U);
    const auto PartitionOf = [](Bytes Instance) {
      return *ReadAt<UINT32>(Instance, offsetof(HARDDRIVE_DEVICE_PATH, PartitionNumber));
    };
    EXPECT_EQ(PartitionOf(Instances[0]), 13U);
    EXPECT_EQ(PartitionOf(Instances[11]), 2U) << "the oldest went";
    // Caching an instance again moves it to the front without a copy.
    const HARDDRIVE_DEVICE_PATH Seven{.PartitionNumber = 7};
    auto Path = *DevicePath::Join({NodeBytes(Seven.Header)});
    Cache = *BmCachePartitionDevicePath(Cache, Path.Get());
    Instances = *SplitPathInstances(Cache);
    EXPECT_EQ(Instances.size(), 12U);

    // A cache that is not exactly one multi-instance path is none.
    const std::vector<UINT8> Trailing{0x7F, 0xFF, 0x04, 0x00, 0x00};
    const std::vector<UINT8> ShortNode{0x04, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
    const std::vector<UINT8> NoEnd{0x7F, 0x01, 0x04, 0x00};
    for (const auto& Bad : {Trailing, ShortNode, NoEnd}) {
      EXPECT_FALSE(SplitPathInstances(Bad));
    }
  });
}

class LoadOptionVariables : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  void PutOption(UINT16 Number, std::vector<UINT8> Data) {
    Fw().Store().Put(Fake::Utf16(std::format("Boot{:04X}", Number)), EFI_GLOBAL_VARIABLE,
                     VARIABLE_NV_BS_RT, std::move(Data));
  }

  void PutBootOrder(std::vector<UINT16> Numbers) {
    std::vector<UINT8> Data(Numbers.size() * 2);
    std::memcpy(Data.data(), Numbers.data(), Data.size());
    Fw().Store().Put(u"BootOrder", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, Data);
  }

  std::vector<UINT16> BootOrder() {
    const auto Stored = Fw().Store().Read(u"BootOrder", EFI_GLOBAL_VARIABLE);
    std::vector<UINT16> Numbers(Stored ? Stored->Data.size() / 2 : 0);
    if (Stored) {
      std::memcpy(Numbers.data(), Stored->Data.data(), Numbers.size() * 2);
    }
    return Numbers;
  }

  bool Exists(UINT16 Number) {
    return Fw()
        .Store()
        .Read(Fake::Utf16(std::format("Boot{:04X}", Number)), EFI_GLOBAL_VARIABLE)
        .has_value();
  }
};

TEST_F(LoadOptionVariables, WriteAppendsTheTrailerAndReadKeepsIt) {
  InMachine([&] {
    LoadOption Option;
    const auto Path = FvPath();
    const UINT8 Data[] = {0xF0, 0x00};
    ASSERT_EQ(EfiBootManagerInitializeLoadOption(
                  Option, 0x0A, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Disk",
                  reinterpret_cast<const PathNode*>(Path.data()), Data, 2),
              EFI_SUCCESS);
    ASSERT_EQ(EfiBootManagerLoadOptionToVariable(Option), EFI_SUCCESS);
    const auto Stored = Fw().Store().Read(u"Boot000A", EFI_GLOBAL_VARIABLE);
    ASSERT_TRUE(Stored);
    EXPECT_EQ(Stored->Attributes, VARIABLE_NV_BS_RT);
    EXPECT_EQ(Stored->Data, Variable(u"Disk", Path, Join({0xF0, 0x00}, Trailer(0))));

    LoadOption Read;
    ASSERT_EQ(ReadBootOptionByNumber(0x0A, Read), EFI_SUCCESS);
    EXPECT_EQ(Read.OptionalDataSize, 2U);
    EXPECT_EQ(Read.Trailer.Signature, LOAD_OPTION_TRAILER_SIGNATURE);
    EXPECT_TRUE(IsSameLoadOption(Option, Read));
    Read.Attributes = 0;
    Read.Trailer.Flags = 0x08000000;
    EXPECT_EQ(
        EfiBootManagerFindLoadOption(Option, {&static_cast<BOOT_MANAGER_LOAD_OPTION&>(Read), 1}), 0)
        << "attributes and trailers take no part in a match";
  });
}

/// A variable policy service that only notes the policies that it is given.
struct NotedPolicies {
  static inline std::vector<std::pair<std::u16string, UINT8>> Locked;

  static EFI_STATUS Register(const VARIABLE_POLICY_ENTRY* Entry) {
    const auto* Name = reinterpret_cast<const CHAR16*>(reinterpret_cast<const UINT8*>(Entry) +
                                                       Entry->OffsetToName);
    Locked.emplace_back(Name, Entry->LockPolicyType);
    return EFI_SUCCESS;
  }

  EDKII_VARIABLE_POLICY_PROTOCOL Protocol{.RegisterVariablePolicy = Register};
};

TEST_F(LoadOptionVariables, EachTypeIsWrittenUnderItsOwnName) {
  NotedPolicies Policies;
  NotedPolicies::Locked.clear();
  InMachine([&] {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        Fw().Handles().Install(&Handle, &EDKII_VARIABLE_POLICY_PROTOCOL::Guid, &Policies.Protocol),
        EFI_SUCCESS);
    const auto Path = FvPath();
    for (const UINT32 Type : {LoadOptionTypeDriver, LoadOptionTypeSysPrep, LoadOptionTypeBoot,
                              LoadOptionTypePlatformRecovery}) {
      LoadOption Option;
      ASSERT_EQ(EfiBootManagerInitializeLoadOption(Option, 0, Type, LOAD_OPTION_ACTIVE, u"Disk",
                                                   reinterpret_cast<const PathNode*>(Path.data()),
                                                   nullptr, 0),
                EFI_SUCCESS);
      ASSERT_EQ(EfiBootManagerLoadOptionToVariable(Option), EFI_SUCCESS);
    }
    for (const UINTN Number : {LOAD_OPTION_NUMBER_UNASSIGNED, UINTN{0x12345}}) {
      LoadOption Option;
      ASSERT_EQ(EfiBootManagerInitializeLoadOption(
                    Option, Number, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Disk",
                    reinterpret_cast<const PathNode*>(Path.data()), nullptr, 0),
                EFI_SUCCESS);
      EXPECT_EQ(EfiBootManagerLoadOptionToVariable(Option), EFI_INVALID_PARAMETER) << Number;
    }
  });
  EXPECT_FALSE(Fw().Store().Read(u"Boot2345", EFI_GLOBAL_VARIABLE)) << "no number is cut short";
  const std::pair<std::u16string_view, UINT32> Expected[] = {
      {u"Driver0000", VARIABLE_NV_BS_RT},
      {u"SysPrep0000", VARIABLE_NV_BS_RT},
      {u"Boot0000", VARIABLE_NV_BS_RT},
      {u"PlatformRecovery0000", VARIABLE_BS_RT},
  };
  for (const auto& [Name, Attributes] : Expected) {
    const auto Stored = Fw().Store().Read(Name, EFI_GLOBAL_VARIABLE);
    ASSERT_TRUE(Stored) << Fake::Utf8(Name);
    EXPECT_EQ(Stored->Attributes, Attributes) << Fake::Utf8(Name);
  }
  const decltype(NotedPolicies::Locked) OnlyRecovery{
      {u"PlatformRecovery0000", VARIABLE_POLICY_TYPE_LOCK_NOW}};
  EXPECT_EQ(NotedPolicies::Locked, OnlyRecovery) << "only the recovery option is locked";
}

TEST_F(LoadOptionVariables, ListingDeletesOnlyMissingOrMalformedOptions) {
  PutOption(1, Variable(u"One", FvPath(), {}));
  PutOption(2, {1, 0, 0, 0, 0, 0});
  PutOption(4, Variable(u"Four", FvPath(), Trailer(0)));
  PutBootOrder({1, 2, 3, 4});
  Fw().Store().Put(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                   Fake::BytesOf(OrderOf({1, 2, 3}, {2, 3, 4}, {1, 1, 1})));
  InMachine([&] {
    const auto List = EfiBootManagerGetLoadOptions();
    ASSERT_TRUE(List);
    ASSERT_EQ(List->Options().size(), 2U);
    EXPECT_EQ(List->Options()[1].OptionNumber, 4U);
  });
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 4}));
  EXPECT_FALSE(Exists(2));
  const auto Platform = Fw().Store().Read(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Platform);
  QZ_UEFI_BOOT_ORDER Order;
  std::memcpy(&Order, Platform->Data.data(), sizeof(Order));
  EXPECT_EQ(Order.Count, 1);
  UINT16 First;
  std::memcpy(&First, Platform->Data.data() + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber), 2);
  EXPECT_EQ(First, 4);
}

TEST_F(LoadOptionVariables, AFailingAllocationDeletesNothing) {
  PutOption(1, Variable(u"One", FvPath(), {}));
  PutOption(2, Variable(u"Two", FvPath(), Trailer(0)));
  PutBootOrder({1, 2});
  ForEachAllocationFailure([&] { return EfiBootManagerGetLoadOptions().Status(); },
                           [&](EFI_STATUS) {
                             EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1, 2}));
                             EXPECT_TRUE(Exists(1) && Exists(2));
                           });
}

TEST_F(LoadOptionVariables, DeletingAnUnlistedNumberLeavesTheOrders) {
  PutOption(5, Variable(u"Five", FvPath(), {}));
  PutBootOrder({1});
  const auto Platform = Fake::BytesOf(OrderOf({1}, {5}, {1}));
  Fw().Store().Put(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Platform);
  InMachine([&] { EXPECT_EQ(EfiBootManagerDeleteLoadOptionVariable(5), EFI_SUCCESS); });
  EXPECT_FALSE(Exists(5));
  EXPECT_EQ(BootOrder(), (std::vector<UINT16>{1}));
  EXPECT_EQ(Fw().Store().Read(u"QZ_UefiBootOrder", QZ_SETUP_VARIABLE_GUID)->Data, Platform);
}

TEST_F(LoadOptionVariables, FreeNumbersSkipBootOrderAndBootNext) {
  PutBootOrder({0, 1, 3});
  Fw().Store().Put(u"BootNext", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT, Fake::BytesOf(UINT16{2}));
  InMachine([&] { EXPECT_EQ(*BmGetFreeOptionNumber(), 4); });
}

}  // namespace
