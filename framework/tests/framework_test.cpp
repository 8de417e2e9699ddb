#include <chrono>
#include <format>
#include <map>

#include "framework/device_path.h"
#include "framework/event.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/text.h"
#include "framework/time.h"
#include "framework/variable.h"
#include "tests/fake/test.h"

namespace {

using Fake::BytesOf;
using ByteList = std::vector<UINT8>;

ByteList operator+(ByteList Left, const ByteList& Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

std::u16string Owned(StringView Text) { return std::u16string(Text); }

class FrameworkTest : public Fake::FirmwareTest {};

// ---------------------------------------------------------------------------------------------
// Bytes

TEST(ByteReading, SliceAndFitsWithinRefuseRangesThatWrapOrRunPastTheEnd) {
  constexpr UINT64 Most = std::numeric_limits<UINT64>::max();
  struct Case {
    UINT64 Offset;
    UINT64 Size;
    bool Fits;
  };
  const Case Cases[] = {
      {0, 8, true},  {8, 0, true},     {7, 1, true},     {8, 1, false},    {0, 9, false},
      {9, 0, false}, {1, Most, false}, {Most, 1, false}, {Most, 0, false}, {Most - 7, 16, false},
  };
  const std::array<UINT8, 8> Data{1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << "offset " << Each.Offset << " size " << Each.Size);
    EXPECT_EQ(FitsWithin(Each.Offset, Each.Size, Data.size()), Each.Fits);
    const auto Taken = Slice(Data, Each.Offset, Each.Size);
    ASSERT_EQ(static_cast<bool>(Taken), Each.Fits);
    if (Taken) {
      EXPECT_EQ(Taken->data(), Data.data() + Each.Offset);
      EXPECT_EQ(Taken->size(), Each.Size);
    } else {
      EXPECT_EQ(Taken.Status(), EFI_BAD_BUFFER_SIZE);
    }
  }
}

TEST(ByteReading, ReaderTakesInOrderAndAFailedReadTakesNothing) {
  const UINT8 Data[] = {0x01, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD, 0x99};
  ByteReader Reader(Data);
  EXPECT_EQ(*Reader.Read<UINT8>(), 0x01);
  EXPECT_EQ(*Reader.Read<UINT16>(), 0x1234) << "little-endian";
  EXPECT_EQ(*Reader.ReadBigEndian<UINT32>(), 0xAABBCCDDU);

  EXPECT_EQ(Reader.Read<UINT16>().Status(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Reader.Skip(2), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Reader.Skip(std::numeric_limits<UINT64>::max()), EFI_BAD_BUFFER_SIZE);
  ASSERT_EQ(Reader.Rest().size(), 1U) << "failed reads leave the rest where it was";
  EXPECT_EQ(*Reader.Read<UINT8>(), 0x99);
  EXPECT_TRUE(Reader.AtEnd());
  EXPECT_EQ(Reader.Read<UINT8>().Status(), EFI_BAD_BUFFER_SIZE);
  EXPECT_TRUE(Reader.Take(0)) << "nothing can always be taken";
}

TEST(ByteReading, ReadAtTakesUnalignedRecordsAndRefusesOffsetsPastTheEnd) {
  const UINT8 Data[] = {0xFF, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(*ReadAt<UINT32>(Data, 1), 0x12345678U);
  EXPECT_EQ(ReadAt<UINT32>(Data, 2).Status(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(ReadAt<UINT8>(Data, std::numeric_limits<UINT64>::max()).Status(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(ReadAt<UINT64>({}).Status(), EFI_BAD_BUFFER_SIZE);
}

TEST(ByteReading, CheckedArithmeticFailsExactlyWhereTheTypeOverflows) {
  EXPECT_EQ(*CheckedAdd<UINT8>(250, 5), 255);
  EXPECT_EQ(CheckedAdd<UINT8>(250, 6).Status(), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(*CheckedAdd<UINT32>(0xFFFFFFFE, 1), 0xFFFFFFFFU);
  EXPECT_FALSE(CheckedAdd<UINT32>(0xFFFFFFFF, 1));
  EXPECT_FALSE(CheckedAdd<UINT64>(std::numeric_limits<UINT64>::max(), 1));

  EXPECT_EQ(*CheckedMultiply<UINT16>(255, 257), 0xFFFF);
  EXPECT_FALSE(CheckedMultiply<UINT16>(256, 256));
  EXPECT_EQ(*CheckedMultiply<UINT64>(0, std::numeric_limits<UINT64>::max()), 0U);
  EXPECT_FALSE(CheckedMultiply<UINT64>(UINT64{1} << 32, UINT64{1} << 32));
  EXPECT_EQ(*CheckedMultiply<UINT64>(UINT64{1} << 31, UINT64{1} << 32), UINT64{1} << 63);
}

TEST(ByteReading, WriterStopsAtTheFirstRecordThatDoesNotFit) {
  std::array<UINT8, 8> Space;
  Space.fill(0xEE);
  ByteWriter Writer(Space);
  Writer.Write(UINT32{0x04030201});
  Writer.WriteBigEndian(UINT16{0x0506});
  Writer.Write(UINT32{0xFFFFFFFF});  // Two bytes too many.
  Writer.Write(UINT8{0x77});         // Would fit, but comes after the failure.
  EXPECT_EQ(Writer.Finish().Status(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Space, (std::array<UINT8, 8>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));

  ByteWriter Exact(Space);
  Exact.Write(UINT64{0x1122334455667788});
  const auto Written = Exact.Finish();
  ASSERT_TRUE(Written);
  EXPECT_EQ(Written->size(), 8U);
}

TEST(ByteReading, CopyComparisonAndZeroTests) {
  UINT8 Data[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(CopyMemBounded(std::span(Data).subspan(1), std::span(Data).first(4)), 4U);
  EXPECT_TRUE(SameBytes(Data, ByteList{1, 1, 2, 3, 4})) << "overlapping copies move";
  EXPECT_EQ(CopyMemBounded(std::span(Data).first(2), ByteList{9, 9, 9}), 2U);
  EXPECT_EQ(Data[2], 2) << "never more than the destination";

  EXPECT_TRUE(IsAllZero({}));
  EXPECT_TRUE(IsAllZero(ByteList{0, 0, 0}));
  EXPECT_FALSE(IsAllZero(ByteList{0, 0, 1}));
  EXPECT_FALSE(IsAllZero(ByteList{1, 1, 1}));
  EXPECT_FALSE(SameBytes(ByteList{1, 2}, ByteList{1, 2, 3}));
  EXPECT_TRUE(SameBytes({}, {}));
}

// ---------------------------------------------------------------------------------------------
// Formatted text

template <class... Arguments>
std::u16string Formatted(StringView Pattern, const Arguments&... Values) {
  return Owned(FormatFixed<2048>(Pattern, Values...));
}

enum class Colour : UINT8 { Red = 3 };

TEST(Formatting, SpecifiersWidthsAndMismatches) {
  static constexpr EFI_GUID Guid = "3C1D9A5E-8B47-4E2F-A6D0-7F9B2C4E1A83"_guid;
  const CHAR16* const NullText = nullptr;
  CHAR8* const NullAscii = nullptr;
  struct Case {
    std::u16string Got;
    std::u16string_view Expected;
  };
  const Case Cases[] = {
      {Formatted(u"%d|%d|%u", -42, 0, 42U), u"-42|0|42"},
      {Formatted(u"%d", std::numeric_limits<INT64>::min()), u"-9223372036854775808"},
      {Formatted(u"%u", std::numeric_limits<UINT64>::max()), u"18446744073709551615"},
      {Formatted(u"%5d|%-5d|%05d|%05d", 42, 42, 42, -42), u"   42|42   |00042|-0042"},
      {Formatted(u"%-05d|", -42), u"-42  |"},
      {Formatted(u"%2d", 12345), u"12345"},
      {Formatted(u"%x %X", 0xABCDEFU, 0xABCDEFU), u"abcdef ABCDEF"},
      {Formatted(u"%08X %04x %lx", 0xBEEFU, 0xBEEFU, UINT64{0xFEDCBA9876543210}),
       u"0000BEEF beef fedcba9876543210"},
      {Formatted(u"%X", UINT64{0}), u"0"},
      {Formatted(u"%d", Colour::Red), u"3"},
      {Formatted(u"%s and %a", u"wide", "narrow"), u"wide and narrow"},
      {Formatted(u"[%6s][%-6a][%.2s][%.9a]", u"ab", "cd", u"efgh", "ij"),
       u"[    ab][cd    ][ef][ij]"},
      {Formatted(u"%a", "caf\xE9"), u"caf\u00E9"},
      {Formatted(u"%s|%a|", NullText, NullAscii), u"||"},
      {Formatted(u"%c%c", 'A', u'\u03A9'), u"A\u03A9"},
      {Formatted(u"%g", Guid), u"3C1D9A5E-8B47-4E2F-A6D0-7F9B2C4E1A83"},
      {Formatted(u"100%% %d%%", 5), u"100% 5%"},
      // An argument that does not suit, or is not there, prints as "?", and nothing else is read.
      {Formatted(u"%d|%s|%g|%c", u"text", 5, 5, Guid), u"?|?|?|?"},
      {Formatted(u"%d and %d", 1), u"1 and ?"},
      {Formatted(u"%d", 1, 2, 3), u"1"},
      {Formatted(u"%q", 1), u"?"},
      {Formatted(u"ends in %"), u"ends in ?"},
      {Formatted(u"ends in %0"), u"ends in ?"},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(Fake::Utf8(Each.Got), Fake::Utf8(Each.Expected));
  }
}

TEST(Formatting, AHugeWidthIsCappedAndFixedTextsCutOffWithoutOverrun) {
  EXPECT_EQ(Formatted(u"%99999999999999999999999d", 7).size(), 1024U);
  EXPECT_EQ(Formatted(u"%.99999999999999999999999s", u"abc"), u"abc");

  struct Guarded {
    FixedString<4> Text;
    UINT64 Guard = 0x5A5A5A5A5A5A5A5A;
  };
  Guarded Fixed;
  Fixed.Text.Append(u"abc");
  Fixed.Text.Append(StringView(u"defghijk"));
  Fixed.Text.Append(u'x');
  EXPECT_EQ(Owned(Fixed.Text), u"abcd");
  EXPECT_EQ(Fixed.Text.CStr()[4], 0);
  EXPECT_EQ(Fixed.Guard, 0x5A5A5A5A5A5A5A5AU);

  EXPECT_EQ(Owned(FormatFixed<4>(u"%d", 123456)), u"1234");
  EXPECT_EQ(Owned(FormatFixed<0>(u"%d", 1)), u"");
  const auto Narrow = FormatFixed<6, CHAR8>(u"%s=%x", u"\u00E9t\u00E9", 255U);
  EXPECT_EQ(Narrow.Text(), AsciiView("\xE9t\xE9=ff"));
  EXPECT_EQ(Narrow.CStr()[6], 0);
}

TEST_F(FrameworkTest, FormatAndAppendAgreeWithTheFixedFormAndFailCleanly) {
  InMachine([] {
    const auto Text = Format(u"%a-%04X-%s", "id", 0x2AU, u"end");
    ASSERT_TRUE(Text);
    EXPECT_EQ(Owned(*Text), u"id-002A-end");
    EXPECT_EQ(Text->CStr()[11], 0);

    StringBuilder Builder;
    Builder.Append(u"x=");
    AppendFormat(Builder, u"%d", -7);
    EXPECT_EQ(Owned(*Builder.Finish()), u"x=-7");

    const auto Empty = Format(u"");
    ASSERT_TRUE(Empty);
    EXPECT_TRUE(Empty->IsEmpty());
  });
  ForEachAllocationFailure([] { return Format(u"%s %d", u"long enough", 12345).Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
  ForEachAllocationFailure(
      [] {
        StringBuilder Builder;
        for (int Count = 0; Count < 40; Count++) {
          Builder.Append(u"ab");
        }
        return Builder.Finish().Status();
      },
      [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(Texts, ParseUnsignedTakesOnlyDigitsOfItsBaseAndRefusesOverflow) {
  struct Case {
    AsciiView Digits;
    unsigned Base;
    std::optional<UINT64> Value;
  };
  const Case Cases[] = {
      {"0", 10, 0},
      {"0042", 10, 42},
      {"18446744073709551615", 10, std::numeric_limits<UINT64>::max()},
      {"18446744073709551616", 10, std::nullopt},
      {"99999999999999999999", 10, std::nullopt},
      {"ffFF", 16, 0xFFFF},
      {"FFFFFFFFFFFFFFFF", 16, std::numeric_limits<UINT64>::max()},
      {"10000000000000000", 16, std::nullopt},
      {"101", 2, 5},
      {"2", 2, std::nullopt},
      {"a", 10, std::nullopt},
      {"g", 16, std::nullopt},
      {"", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"0x10", 16, std::nullopt},
      {AsciiView("1\0", 2), 10, std::nullopt},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << '"' << Each.Digits << "\" in base " << Each.Base);
    const auto Parsed = ParseUnsigned(Each.Digits, Each.Base);
    ASSERT_EQ(static_cast<bool>(Parsed), Each.Value.has_value());
    if (Parsed) {
      EXPECT_EQ(*Parsed, *Each.Value);
    } else {
      EXPECT_EQ(Parsed.Status(), EFI_INVALID_PARAMETER);
    }
  }
}

TEST(Texts, FieldsSeparatorsAndPadding) {
  AsciiView Rest = "en-US;fr-FR;";
  EXPECT_EQ(TakeUntil(Rest, ';'), "en-US");
  EXPECT_EQ(TakeUntil(Rest, ';'), "fr-FR");
  EXPECT_EQ(Rest, "");
  Rest = "no separator";
  EXPECT_EQ(TakeUntil(Rest, ';'), "no separator");
  EXPECT_TRUE(Rest.empty());
  EXPECT_EQ(TakeUntil(Rest, ';'), "");

  const CHAR8 Full[4] = {'A', 'B', 'C', 'D'};
  const CHAR8 Short[4] = {'A', 0, 'C', 0};
  EXPECT_EQ(FieldText(Full), "ABCD") << "a full field has no terminator";
  EXPECT_EQ(FieldText(Short), "A");
  EXPECT_EQ(TrimPadding(AsciiView("DISK  \0\0", 8)), "DISK");
  EXPECT_EQ(TrimPadding(AsciiView("   ")), "");
  EXPECT_EQ(ViewOf<CHAR16>(nullptr), u"");
}

TEST_F(FrameworkTest, OwnedStringsConvertAdoptAndWipeTheirSecrets) {
  InMachine([&] {
    const auto Wide = String::From(AsciiView("caf\xE9"));
    ASSERT_TRUE(Wide);
    EXPECT_EQ(Owned(*Wide), u"caf\u00E9");
    const auto Narrow = AsciiString::From(StringView(u"\u00E9t\u00E9"));
    EXPECT_EQ(Narrow->Text(), "\xE9t\xE9");
    EXPECT_EQ(String().CStr()[0], 0) << "an empty string still has its terminator";

    auto Handed = String::From(StringView(u"given")).ValueOr({}).Release();
    const auto Adopted = String::Adopt(Handed);
    EXPECT_EQ(Owned(Adopted), u"given");
    EXPECT_TRUE(String::Adopt(nullptr).IsEmpty());

    ASSERT_TRUE(SecretString::From(StringView(u"Pa55phrase!")));
    ASSERT_TRUE(String::From(StringView(u"Plain-words!")));
  });
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(u"Pa55phrase!")));
  EXPECT_TRUE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(u"Plain-words!")))
      << "the check can see a text left in freed memory";
}

// ---------------------------------------------------------------------------------------------
// Device paths

ByteList Node(UINT8 Type, UINT8 SubType, const ByteList& Body) {
  const auto Length = static_cast<UINT16>(sizeof(PathNode) + Body.size());
  return ByteList{Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)} +
         Body;
}

ByteList WithLength(ByteList Data, UINT16 Length) {
  Data[2] = static_cast<UINT8>(Length);
  Data[3] = static_cast<UINT8>(Length >> 8);
  return Data;
}

ByteList FileNode(std::u16string_view Name) {
  const auto Characters = Fake::AsSpan(Name);
  return Node(MEDIA_DEVICE_PATH, 0x04, ByteList(Characters.begin(), Characters.end()));
}

const ByteList End = Node(END_DEVICE_PATH_TYPE, 0xFF, {});
const ByteList EndOfInstance = Node(END_DEVICE_PATH_TYPE, 0x01, {});
const ByteList Pci = Node(HARDWARE_DEVICE_PATH, 0x01, {0x00, 0x1F});
const ByteList Acpi = Node(ACPI_DEVICE_PATH, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});

TEST(DevicePaths, CheckAcceptsOnlyPathsWhoseNodesAndEndLieWithinTheBytes) {
  struct Case {
    const char* Name;
    ByteList Input;
    bool Valid;
  };
  const Case Cases[] = {
      {"an end node alone", End, true},
      {"nodes and an end", Acpi + Pci + End, true},
      {"a file name with its terminator", Pci + FileNode(std::u16string_view(u"\\A.EFI", 7)) + End,
       true},
      {"an end of instance is not the end", Pci + EndOfInstance + Acpi + End, true},
      {"bytes after the end are not looked at", Pci + End + ByteList{0xFF, 0xFF, 0xFF}, true},
      {"nothing", {}, false},
      {"a header cut short", ByteList{0x7F, 0xFF, 0x04}, false},
      {"no end node", Acpi + Pci, false},
      {"the end node cut short", Pci + ByteList{0x7F, 0xFF, 0x04}, false},
      {"a node of length 0", WithLength(Pci, 0) + End, false},
      {"a node of length 1", WithLength(Pci, 1) + End, false},
      {"a node of length 3", WithLength(Pci, 3) + End, false},
      {"a length one past the bytes", WithLength(Pci, 11) + End, false},
      {"a length far past the bytes", WithLength(Pci, 0xFFFF) + End, false},
      {"an end node longer than its header", WithLength(End + ByteList{0}, 5), false},
      {"an end node with a length of 0", WithLength(End, 0), false},
      {"a file node with no room for a name", Node(MEDIA_DEVICE_PATH, 0x04, {}) + End, false},
      {"a file name without a terminator", FileNode(u"AB") + End, false},
      {"a file name of half a character", Node(MEDIA_DEVICE_PATH, 0x04, {0}) + End, false},
      {"a file name whose terminator is split between characters",
       Node(MEDIA_DEVICE_PATH, 0x04, {'A', 0, 0}) + End, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A buffer of the exact size, so that a read past its end shows under the sanitizer.
    const auto Exact = std::make_unique<UINT8[]>(Each.Input.size());
    std::ranges::copy(Each.Input, Exact.get());
    const Bytes Data(Exact.get(), Each.Input.size());
    const auto Checked = CheckDevicePath(Data);
    ASSERT_EQ(static_cast<bool>(Checked), Each.Valid);
    if (!Checked) {
      EXPECT_EQ(Checked.Status(), EFI_INVALID_PARAMETER);
      continue;
    }
    EXPECT_EQ(static_cast<const void*>(*Checked), Data.data());
    EXPECT_TRUE(IsDevicePathValid(*Checked));
    EXPECT_LE(PathBytes(*Checked).size() + sizeof(EndNode), Data.size());
  }
}

TEST(DevicePaths, WalkingFindsNodesOfTheirKindAndFullLength) {
  const ByteList ShortPci = Node(HARDWARE_DEVICE_PATH, 0x01, {0});  // Of the kind, but too short.
  const ByteList Path = Acpi + ShortPci + Pci + End;
  ASSERT_TRUE(CheckDevicePath(Path));
  const auto* Start = reinterpret_cast<const PathNode*>(Path.data());

  UINTN Count = 0;
  for (const PathNode& Each : PathNodes(Start)) {
    const UINT16 Length = Each.Length;  // A packed field binds no reference.
    EXPECT_GE(Length, sizeof(PathNode));
    Count++;
  }
  EXPECT_EQ(Count, 3U);
  EXPECT_EQ(PathBytes(Start).size(), Path.size() - End.size());
  EXPECT_TRUE(HasNode(Start, PCI_DEVICE_PATH::Kind));
  EXPECT_FALSE(HasNode(Start, USB_NODE));
  const auto* Found = FindNode<PCI_DEVICE_PATH>(Start);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(reinterpret_cast<const UINT8*>(Found), Path.data() + Acpi.size() + 5)
      << "the five-byte node of the same kind is passed over";
  EXPECT_EQ(Found->Device, 0x1F);

  EXPECT_EQ(PathBytes(nullptr).size(), 0U);
  EXPECT_FALSE(IsDevicePathValid(nullptr));
  EXPECT_EQ(std::ranges::distance(PathNodes(nullptr)), 0);
}

TEST_F(FrameworkTest, JoinedAndFilePathsPassTheCheckAndKeepTheirPrefix) {
  const ByteList Device = Acpi + Pci + End;
  const auto* DevicePathStart = reinterpret_cast<const PathNode*>(Device.data());
  InMachine([&] {
    const auto File = DevicePath::OfFile(DevicePathStart, u"\\EFI\\BOOT\\BOOTX64.EFI");
    ASSERT_TRUE(File);
    const auto Checked = CheckDevicePath(File->Data());
    ASSERT_TRUE(Checked);
    EXPECT_EQ(File->Data().size(), Acpi.size() + Pci.size() + 4 + 44 + End.size());
    EXPECT_TRUE(PathStartsWith(File->Get(), DevicePathStart));
    EXPECT_FALSE(PathStartsWith(DevicePathStart, File->Get()));
    EXPECT_TRUE(PathStartsWith(File->Get(), nullptr)) << "every path starts with the empty one";

    const auto Copy = DevicePath::CopyOf(File->Get());
    ASSERT_TRUE(Copy);
    EXPECT_TRUE(SameBytes(Copy->Data(), File->Data()));

    const auto Joined = DevicePath::Join({PathBytes(DevicePathStart), Acpi});
    ASSERT_TRUE(Joined);
    EXPECT_TRUE(SameBytes(Joined->Data(), Acpi + Pci + Acpi + End));

    const std::u16string LongName(40000, u'n');
    EXPECT_EQ(DevicePath::OfFile(DevicePathStart, LongName).Status(), EFI_INVALID_PARAMETER)
        << "a node's length has 16 bits";
    const std::u16string Longest((0xFFFF - 4 - 2) / 2, u'n');
    EXPECT_TRUE(DevicePath::OfFile(nullptr, Longest));
  });
  ForEachAllocationFailure([&] { return DevicePath::OfFile(DevicePathStart, u"\\A").Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST_F(FrameworkTest, PoolArraysAreZeroedAndSizesThatOverflowFailCleanly) {
  InMachine([&] {
    const auto Items = PoolArray<UINT32>::Allocate(100);
    ASSERT_TRUE(Items);
    EXPECT_EQ(Items->size(), 100U);
    EXPECT_TRUE(IsAllZero(AsBytes(*Items))) << "fresh pool is not zero in the fake";

    EXPECT_EQ(PoolArray<UINT64>::Allocate(std::numeric_limits<UINTN>::max() / 4).Status(),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(AllocateZeroPool(std::numeric_limits<UINTN>::max(), 2).Status(),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(String::Allocate(std::numeric_limits<UINTN>::max()).Status(), EFI_OUT_OF_RESOURCES);

    const UINTN Before = Fw().Pool().Allocations();
    const auto None = Buffer::Allocate(0);
    ASSERT_TRUE(None);
    EXPECT_TRUE(None->empty());
    EXPECT_EQ(Fw().Pool().Allocations(), Before) << "no memory is taken for nothing";

    const UINT8 Source[] = {7, 8, 9};
    const auto Copy = Buffer::CopyOf(Source);
    EXPECT_TRUE(SameBytes(*Copy, Source));

    auto Moved = *PoolArray<UINT32>::Allocate(3);
    Moved = *PoolArray<UINT32>::Allocate(5);  // The former array is freed, not leaked.
    EXPECT_EQ(Moved.size(), 5U);
  });
  ForEachAllocationFailure([] { return Buffer::CopyOf(ByteList(10, 1)).Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

TEST_F(FrameworkTest, SecretsAreWipedBeforeTheirMemoryIsFreed) {
  // Twelve bytes unlikely to stand anywhere else; each owner below holds a variant of them.
  const auto Marker = [](UINT8 Variant) {
    return ByteList{0xC3, 0x5E, 0x91, 0x2D, 0x77, 0xB8, 0x04, 0xEA, 0x6F, 0x13, 0xD9, Variant};
  };
  struct Record {
    std::array<UINT8, 12> Key;
  };
  InMachine([&] {
    const auto Fill = [&](auto& Memory, UINT8 Variant) {
      const ByteList Bytes = Marker(Variant);
      std::ranges::copy(Bytes, AsBytes(Memory).begin());
    };
    {
      auto Plain = *Buffer::Allocate(12);
      auto Hidden = *SecretBuffer::Allocate(12);
      auto Truncated = *SecretBuffer::Allocate(24);
      Fill(Plain, 1);
      Fill(Hidden, 2);
      std::ranges::copy(Marker(3), Truncated.begin() + 12);
      Truncated.Truncate(12);
      EXPECT_EQ(Truncated.size(), 12U);
      EXPECT_FALSE(Fw().Pool().LiveMemoryHolds(Marker(3))) << "truncation wipes the tail at once";

      auto Replaced = *SecretBuffer::Allocate(12);
      Fill(Replaced, 4);
      Replaced = *SecretBuffer::Allocate(1);

      auto Kept = *MakePool<Secret<Record>>();
      Fill(Kept->Key, 5);
    }
  });
  EXPECT_TRUE(Fw().Pool().FreedMemoryHolds(Marker(1))) << "a plain buffer is freed as it is";
  for (const UINT8 Variant : {2, 3, 4, 5}) {
    EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Marker(Variant))) << "secret " << int{Variant};
  }
}

TEST_F(FrameworkTest, VectorsGrowKeepOrderAndSurviveAFailedAllocation) {
  InMachine([] {
    Vector<String> Names;
    for (int Index = 0; Index < 20; Index++) {
      ASSERT_EQ(Names.Append(*Format(u"n%d", Index)), EFI_SUCCESS);
    }
    Names.RemoveAt(0);
    Names.RemoveAt(18);
    ASSERT_EQ(Names.size(), 18U);
    for (UINTN Index = 0; Index < Names.size(); Index++) {
      EXPECT_EQ(Owned(Names[Index]), Owned(*Format(u"n%d", Index + 1)));
    }
    Vector<String> Moved = std::move(Names);
    EXPECT_TRUE(Names.empty());
    EXPECT_EQ(Moved.size(), 18U);
    Moved.Clear();
    EXPECT_TRUE(Moved.empty());
  });

  // Each run fails one allocation: growing fails as a whole, and what was there stays.
  ForEachAllocationFailure(
      [] {
        Vector<UINT32> Numbers;
        for (UINT32 Value = 0; Value < 50; Value++) {
          if (const EFI_STATUS Status = Numbers.Append(Value); EFI_ERROR(Status)) {
            EXPECT_EQ(Numbers.size(), Value);
            for (UINT32 Kept = 0; Kept < Value; Kept++) {
              EXPECT_EQ(Numbers[Kept], Kept);
            }
            return Status;
          }
        }
        return EFI_SUCCESS;
      },
      [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

TEST_F(FrameworkTest, ReadSizedAsksForTheSizeThenReadsWholeItems) {
  InMachine([] {
    UINTN Calls = 0;
    const auto Items = ReadSized<UINT32>([&](UINTN* Size, void* Data) {
      Calls++;
      if (*Size < 10) {
        *Size = 10;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memset(Data, 0x11, 10);
      *Size = 10;
      return EFI_SUCCESS;
    });
    ASSERT_TRUE(Items);
    EXPECT_EQ(Calls, 2U);
    EXPECT_EQ(Items->size(), 2U) << "ten bytes hold two whole items";
    EXPECT_EQ((*Items)[1], 0x11111111U);

    const auto Refused = ReadSized([](UINTN*, void*) { return EFI_NOT_FOUND; });
    EXPECT_EQ(Refused.Status(), EFI_NOT_FOUND);
    const auto Empty = ReadSized([](UINTN* Size, void*) {
      *Size = 0;
      return EFI_SUCCESS;
    });
    ASSERT_TRUE(Empty);
    EXPECT_TRUE(Empty->empty());
  });
}

// ---------------------------------------------------------------------------------------------
// Variables

constexpr EFI_GUID TestVendor = "8E4C2A61-5B3D-4F70-9A1E-C6D2B8F04E17"_guid;

TEST_F(FrameworkTest, VariablesKeepDataAndAttributesAndDeleteWhateverTheirAttributes) {
  const VariableName Name{u"Setting", TestVendor};
  const VariableName Other{u"Setting", EFI_GLOBAL_VARIABLE};
  InMachine([&] {
    EXPECT_EQ(GetVariable(Name).Status(), EFI_NOT_FOUND);
    ASSERT_EQ(SetVariable(Name, VARIABLE_NV_BS_RT, AsBytes(UINT32{0xA1B2C3D4})), EFI_SUCCESS);
    UINT32 Attributes = 0;
    const auto Stored = GetVariable(Name, &Attributes);
    ASSERT_TRUE(Stored);
    EXPECT_EQ(*ReadAt<UINT32>(*Stored), 0xA1B2C3D4U);
    EXPECT_EQ(Stored->size(), 4U);
    EXPECT_EQ(Attributes, VARIABLE_NV_BS_RT);
    EXPECT_EQ(GetVariable(Other).Status(), EFI_NOT_FOUND) << "the vendor is part of the name";

    EXPECT_EQ(SetVariable(Name, VARIABLE_BS, AsBytes(UINT8{1})), EFI_INVALID_PARAMETER)
        << "a variable keeps its attributes";
    ASSERT_EQ(SetVariable(Name, VARIABLE_NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, AsBytes(UINT8{9})),
              EFI_SUCCESS);
    EXPECT_EQ(GetVariable(Name).ValueOr({}).size(), 5U);

    EXPECT_EQ(DeleteVariable(Name), EFI_SUCCESS);
    EXPECT_EQ(GetVariable(Name).Status(), EFI_NOT_FOUND);
    EXPECT_EQ(DeleteVariable(Name), EFI_NOT_FOUND);
  });
  EXPECT_FALSE(Fw().Store().Read(u"Setting", TestVendor));

  Fw().Store().Put(u"Big", TestVendor, VARIABLE_BS, ByteList(5000, 0x42));
  ForEachAllocationFailure([] { return GetVariable({u"Big", TestVendor}).Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

// ---------------------------------------------------------------------------------------------
// HII strings

/// A string package as the build's string compiler lays it out: the header with the language tag,
/// then a UCS-2 block for each string and a skip block over each gap in the ids.
ByteList StringPackage(std::string_view Language,
                       const std::map<EFI_STRING_ID, std::u16string>& Texts) {
  constexpr UINT8 BlockEnd = 0x00, BlockUcs2 = 0x14, BlockSkip2 = 0x21;
  constexpr UINTN TagOffset = 46;  // After the header, its size, an offset and the window.
  ByteList Blocks;
  EFI_STRING_ID Next = 1;
  for (const auto& [Id, Text] : Texts) {
    if (Id != Next) {
      Blocks = Blocks + ByteList{BlockSkip2} + BytesOf(static_cast<UINT16>(Id - Next));
    }
    const auto Characters = Fake::AsSpan(Text);
    Blocks = Blocks + ByteList{BlockUcs2} + ByteList(Characters.begin(), Characters.end()) +
             ByteList{0, 0};
    Next = Id + 1;
  }
  Blocks.push_back(BlockEnd);

  const auto HeaderSize = static_cast<UINT32>(TagOffset + Language.size() + 1);
  ByteList Header(HeaderSize, 0);
  const auto Size = static_cast<UINT32>(HeaderSize + Blocks.size());
  const UINT32 TypeAndLength = UINT32{EFI_HII_PACKAGE_STRINGS} << 24 | Size;
  std::memcpy(&Header[0], &TypeAndLength, 4);
  std::memcpy(&Header[4], &HeaderSize, 4);
  std::memcpy(&Header[8], &HeaderSize, 4);
  Header[44] = 1;  // The id of the language's own name.
  std::ranges::copy(Language, Header.begin() + TagOffset);
  return Header + Blocks;
}

constexpr EFI_GUID TestList = "2F6B9C14-7D3A-4E85-B1C0-5A9E8D3F6B27"_guid;

TEST_F(FrameworkTest, StringsAreAddedFoundReadAndRemovedWithTheirList) {
  const ByteList English = StringPackage("en-US", {{1, u"English"}, {2, u"Yes"}, {5, u"Later"}});
  InMachine([&] {
    auto List = HiiAddPackages(TestList, nullptr, {English});
    ASSERT_TRUE(List);
    const EFI_HII_HANDLE Handle = List->Handle();
    EXPECT_EQ(*HiiFindPackageList(TestList), Handle);
    EXPECT_EQ(Owned(*HiiGetString(Handle, 2)), u"Yes");
    EXPECT_EQ(Owned(*HiiGetString(Handle, 5)), u"Later") << "after a skip block";
    EXPECT_EQ(HiiGetString(Handle, 3).Status(), EFI_NOT_FOUND);

    const auto Exported = HiiExportPackageList(Handle);
    ASSERT_TRUE(Exported);
    EXPECT_EQ(Exported->size(), sizeof(EFI_HII_PACKAGE_LIST_HEADER) + English.size() +
                                    sizeof(EFI_HII_PACKAGE_HEADER));

    List = HiiPackageList();  // Removes the list.
    EXPECT_EQ(HiiFindPackageList(TestList).Status(), EFI_NOT_FOUND);
  });
  ForEachAllocationFailure(
      [&] -> EFI_STATUS {
        const auto List = TRY(HiiAddPackages(TestList, nullptr, {English}));
        return HiiGetString(List.Handle(), 2).Status();
      },
      [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

/// Stands in for the string service, to show which of its languages a lookup or change asks for.
struct LanguageProbe : EFI_HII_STRING_PROTOCOL {
  static constexpr EFI_STRING_ID NewId = 9;

  std::string Languages;
  std::string Asked;
  std::vector<std::string> Changes;
  EFI_STATUS ChangeOutcome = EFI_SUCCESS;

  LanguageProbe() : EFI_HII_STRING_PROTOCOL{} {
    GetLanguages = [](EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE, CHAR8* Into, UINTN* Size) {
      const std::string& All = static_cast<LanguageProbe*>(This)->Languages;
      if (*Size < All.size() + 1) {
        *Size = All.size() + 1;
        return EFI_BUFFER_TOO_SMALL;
      }
      std::memcpy(Into, All.c_str(), All.size() + 1);
      return EFI_SUCCESS;
    };
    GetString = [](EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language, EFI_HII_HANDLE,
                   EFI_STRING_ID, CHAR16* Text, UINTN* Size, void**) {
      static_cast<LanguageProbe*>(This)->Asked = Language;
      if (*Size < 2 * sizeof(CHAR16)) {
        *Size = 2 * sizeof(CHAR16);
        return EFI_BUFFER_TOO_SMALL;
      }
      Text[0] = u'x';
      Text[1] = 0;
      return EFI_SUCCESS;
    };
    SetString = [](EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE, EFI_STRING_ID Id,
                   const CHAR8* Language, const CHAR16* Text, const void*) {
      auto& Probe = *static_cast<LanguageProbe*>(This);
      Probe.Changes.push_back(std::format("set {} {} {}", Language, Id, Fake::Utf8(Text)));
      return Probe.ChangeOutcome;
    };
    NewString = [](EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE, EFI_STRING_ID* Id,
                   const CHAR8* Language, const CHAR16*, const CHAR16* Text, const void*) {
      auto& Probe = *static_cast<LanguageProbe*>(This);
      Probe.Changes.push_back(std::format("new {} {}", Language, Fake::Utf8(Text)));
      *Id = NewId;
      return Probe.ChangeOutcome;
    };
  }
};

class HiiProbeTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    const EFI_HANDLE Service = Fw().Handles().HandlesWith(EFI_HII_STRING_PROTOCOL::Guid).front();
    ASSERT_EQ(Fw().Handles().Reinstall(Service, &EFI_HII_STRING_PROTOCOL::Guid,
                                       &Fw().HiiDatabase().Strings(), &mProbe),
              EFI_SUCCESS);
  }

  const EFI_HII_HANDLE AnyList = reinterpret_cast<EFI_HII_HANDLE>(1);
  LanguageProbe mProbe;
};

TEST_F(HiiProbeTest, AStringComesInTheBestOfTheListsLanguages) {
  struct Case {
    const char* Supported;
    const char* Platform;  // Null: no PlatformLang variable.
    const char* Asked;     // Null: the platform language.
    const char* Chosen;
  };
  const Case Cases[] = {
      {"en-US;fr-FR;de-DE", "fr-FR", nullptr, "fr-FR"},
      {"en-US;fr-FR;de-DE", nullptr, nullptr, "en-US"},
      {"fr-FR;de-DE;en-US", nullptr, nullptr, "en-US"},
      {"en-US;fr-FR;de-DE", "de-DE", "fr-FR", "fr-FR"},
      {"en-US;fr-FR;de-DE", "fr-CA", nullptr, "fr-FR"},
      {"en-US;fr-FR;de-DE", "fr", nullptr, "fr-FR"},
      {"de-DE;en-GB;en-US;en-AU", "en-NZ", nullptr, "en-GB"},
      {"zh-CN;zh-TW", "zh-TW", nullptr, "zh-TW"},
      {"fr-FR;de-DE", "ja-JA", nullptr, "fr-FR"},
      {"de-DE;fr-FR", "f", nullptr, "de-DE"},
      {"en-US", "", nullptr, "en-US"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << Each.Supported << " for " << (Each.Asked ?: "")
                                    << " on a platform of " << (Each.Platform ?: "none"));
    Fw().Store().Erase(u"PlatformLang", EFI_GLOBAL_VARIABLE);
    if (Each.Platform != nullptr) {
      const std::string_view Tag(Each.Platform);
      Fw().Store().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT,
                       ByteList(Tag.begin(), Tag.end()) + ByteList{0});
    }
    mProbe.Languages = Each.Supported;
    mProbe.Asked.clear();
    InMachine([&] {
      const auto Text = HiiGetString(AnyList, 2, Each.Asked);
      ASSERT_TRUE(Text);
      EXPECT_EQ(Owned(*Text), u"x");
    });
    EXPECT_EQ(mProbe.Asked, Each.Chosen);
  }
}

TEST_F(HiiProbeTest, ASetStringReachesEveryLanguageAndANewOneTakesOneId) {
  mProbe.Languages = "en-US;fr-FR;de-DE";
  InMachine([&] {
    EXPECT_EQ(*HiiSetString(AnyList, 7, u"T"), 7);
    EXPECT_EQ(*HiiSetString(AnyList, 0, u"N"), LanguageProbe::NewId);
    mProbe.ChangeOutcome = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(HiiSetString(AnyList, 7, u"F").Status(), EFI_OUT_OF_RESOURCES);
  });
  const std::vector<std::string> Expected = {
      "set en-US 7 T", "set fr-FR 7 T", "set de-DE 7 T", "new en-US N",
      "set fr-FR 9 N", "set de-DE 9 N", "set en-US 7 F",
  };
  EXPECT_EQ(mProbe.Changes, Expected);
}

// ---------------------------------------------------------------------------------------------
// Events and task priority levels

struct Counter {
  UINTN Calls = 0;
  EFI_TPL SeenAt = 0;
  void Count() {
    Calls++;
    SeenAt = CurrentTpl();
  }
};

TEST_F(FrameworkTest, ACallbackWaitsWhileTheLevelIsRaisedAndRunsOnRestore) {
  InMachine([] {
    Counter Seen;
    const auto Signalled =
        Event::Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Call<&Counter::Count>(Seen));
    ASSERT_TRUE(Signalled);
    {
      const TplScope Raised(TPL_NOTIFY);
      EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
      Signalled->Signal();
      EXPECT_EQ(Seen.Calls, 0U);
      {
        const TplScope Same(TPL_CALLBACK);
        EXPECT_EQ(Seen.Calls, 0U) << "a callback runs only above the current level";
      }
      EXPECT_EQ(CurrentTpl(), TPL_NOTIFY);
    }
    EXPECT_EQ(Seen.Calls, 1U);
    EXPECT_EQ(Seen.SeenAt, TPL_CALLBACK);
    EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);

    {
      const TplScope Raised(TPL_NOTIFY);
      Signalled->Signal();
      {
        const TplScope Lowered(TPL_APPLICATION);
        EXPECT_EQ(Seen.Calls, 2U) << "moving down runs what waits";
      }
      EXPECT_EQ(CurrentTpl(), TPL_NOTIFY) << "and the scope's end goes back up";
    }

    Counter Urgent;
    const auto High = Event::Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Call<&Counter::Count>(Urgent));
    const TplScope Raised(TPL_CALLBACK);
    High->Signal();
    EXPECT_EQ(Urgent.Calls, 1U) << "a callback above the level runs at once";
  });
}

TEST_F(FrameworkTest, PeriodicEventsFollowTheVirtualClockUntilTheyAreClosed) {
  InMachine([&] {
    Counter Ticks;
    auto Timer = Event::Every(Milliseconds(100), TPL_CALLBACK, Call<&Counter::Count>(Ticks));
    ASSERT_TRUE(Timer);
    Fw().Timing().Advance(Seconds(1).Ticks);
    EXPECT_EQ(Ticks.Calls, 10U);
    {
      const TplScope Raised(TPL_NOTIFY);
      Fw().Timing().Advance(Seconds(1).Ticks);
      EXPECT_EQ(Ticks.Calls, 10U);
    }
    EXPECT_EQ(Ticks.Calls, 11U) << "a signal is pending once, however often it came";
    *Timer = Event();
    Fw().Timing().Advance(Seconds(1).Ticks);
    EXPECT_EQ(Ticks.Calls, 11U) << "a closed event's callback no longer runs";

    struct SelfClosing {
      Event Own;
      UINTN Calls = 0;
      void Once() {
        Calls++;
        Own.Close();
      }
    } Closing;
    Closing.Own = *Event::Every(Milliseconds(10), TPL_CALLBACK, Call<&SelfClosing::Once>(Closing));
    Fw().Timing().Advance(Seconds(1).Ticks);
    EXPECT_EQ(Closing.Calls, 1U);
  });
}

struct TestSignal {
  static constexpr EFI_GUID Guid = "6A0E3B92-4C1F-4D58-8E27-B9F3A5C1D046"_guid;
};

TEST_F(FrameworkTest, AnInstallationWaiterHearsOnlyOfLaterInstallations) {
  InMachine([] {
    ASSERT_TRUE(Install(TestSignal::Guid, nullptr));
    Counter Heard;
    const auto Waiter =
        Event::OnInstall(TestSignal::Guid, TPL_CALLBACK, Call<&Counter::Count>(Heard));
    ASSERT_TRUE(Waiter);
    {
      const TplScope Settle(TPL_APPLICATION);
    }
    EXPECT_EQ(Heard.Calls, 0U) << "the installation before the waiter";

    PulseSignal<TestSignal>();
    EXPECT_EQ(Heard.Calls, 1U);
    {
      const TplScope Raised(TPL_NOTIFY);
      PulseSignal<TestSignal>();
      EXPECT_EQ(Heard.Calls, 1U);
    }
    EXPECT_EQ(Heard.Calls, 2U);
  });
}

TEST_F(FrameworkTest, AGroupSignalReachesItsMembersOnly) {
  static constexpr EFI_GUID Group = "1B7D4E30-9A62-4F15-8C3B-E0D6A2F9B481"_guid;
  static constexpr EFI_GUID OtherGroup = "1B7D4E30-9A62-4F15-8C3B-E0D6A2F9B482"_guid;
  InMachine([] {
    Counter Member;
    Counter Outsider;
    const auto In = Event::InGroup(Group, TPL_CALLBACK, Call<&Counter::Count>(Member));
    const auto Out = Event::InGroup(OtherGroup, TPL_CALLBACK, Call<&Counter::Count>(Outsider));
    ASSERT_TRUE(In && Out);
    EXPECT_EQ(SignalEventGroup(Group), EFI_SUCCESS);
    EXPECT_EQ(Member.Calls, 1U);
    EXPECT_EQ(Outsider.Calls, 0U);
  });
}

// ---------------------------------------------------------------------------------------------
// Time

TEST_F(FrameworkTest, StopwatchAndWaitsMeasureVirtualTimeAndTakeNoRealTime) {
  const auto RealStart = std::chrono::steady_clock::now();
  InMachine([&] {
    const Stopwatch Watch;
    Stall(Seconds(2));
    EXPECT_GE(Watch.Elapsed(), Milliseconds(1990));
    EXPECT_LE(Watch.Elapsed(), Milliseconds(2010));

    const Fake::Ticks Before = Fw().Timing().Now();
    EXPECT_FALSE(WaitUntil(Seconds(120), [] { return false; }));
    const Fake::Ticks Waited = Fw().Timing().Now() - Before;
    EXPECT_GE(Waited, 120 * Fake::TicksPerSecond);
    EXPECT_LE(Waited, 121 * Fake::TicksPerSecond);

    bool Ready = false;
    const auto Timer =
        Event::Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                      {[](EFI_EVENT, void* Flag) { *static_cast<bool*>(Flag) = true; }, &Ready});
    ASSERT_EQ(Timer->SetTimer(TimerRelative, Seconds(30)), EFI_SUCCESS);
    const Fake::Ticks Start = Fw().Timing().Now();
    EXPECT_TRUE(WaitUntil(Seconds(120), [&] { return Ready; }));
    EXPECT_LE(Fw().Timing().Now() - Start, 31 * Fake::TicksPerSecond) << "it ends when it holds";

    const Fake::Ticks SleepStart = Fw().Timing().Now();
    Sleep(Minutes(2));
    EXPECT_GE(Fw().Timing().Now() - SleepStart, 120 * Fake::TicksPerSecond);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - RealStart, std::chrono::seconds(20));
}

}  // namespace
