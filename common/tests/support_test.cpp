// The small helpers every image links: buffers, variables, strings, files, CMOS, the platform's
// small services, the status-code gate and the shared list record.
#include "common/buffers.h"
#include "common/cmos.h"
#include "common/files.h"
#include "common/services.h"
#include "common/status_gate.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/list.h"
#include "framework/time.h"
#include "include/platform_status_hob.h"
#include "include/screens.h"
#include "tests/fake/test.h"

namespace {

using Fake::FirmwareTest;

std::string TextOf(const Result<String>& Text) {
  return Text ? Fake::Utf8(Text->Text()) : "(none)";
}

constexpr EFI_GUID Vendor = "6A0E7C35-2F14-4B9D-8E61-3D5A9C7B2F40"_guid;
constexpr VariableName Setting{u"Setting", Vendor};

// --- Buffers and variables

TEST_F(FirmwareTest, ZeroBuffersRefuseNoSizeAndAFilledTarget) {
  InMachine([] {
    Buffer Target;
    EXPECT_EQ(AllocateZeroBufferInto(Target, 0), EFI_INVALID_PARAMETER);
    ASSERT_EQ(AllocateZeroBufferInto(Target, 40), EFI_SUCCESS);
    EXPECT_TRUE(IsAllZero(Target)) << "pool comes uninitialised";
    EXPECT_EQ(AllocateRuntimeZeroBufferInto(Target, 8), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Target.size(), 40U);
  });
}

TEST_F(FirmwareTest, VariablesReadWithATerminatorAndASizeFloor) {
  Fw().Store().Put(u"Empty", Vendor, VARIABLE_BS, {});
  Fw().Store().Put(Setting.Name, Vendor, VARIABLE_NV_BS, {'a', 'b', 'c'});
  InMachine([] {
    const auto Empty = GetVariableZeroTerminated({u"Empty", Vendor});
    ASSERT_TRUE(Empty);
    EXPECT_EQ(Empty->size(), 0U);

    const auto Text = GetVariableZeroTerminated(Setting);
    ASSERT_TRUE(Text);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(Text->data())), "abc")
        << "four zero bytes follow the data";

    EXPECT_TRUE(GetVariableWithMinimumSize(Setting, 3));
    EXPECT_EQ(GetVariableWithMinimumSize(Setting, 4).Status(), EFI_BAD_BUFFER_SIZE);
    EXPECT_EQ(GetVariableWithMinimumSize({u"Missing", Vendor}, 1).Status(), EFI_NOT_FOUND);
    EXPECT_EQ(GetVariableRecord<UINT32>(Setting).Status(), EFI_BAD_BUFFER_SIZE);
  });
}

TEST_F(FirmwareTest, AVariableReadFailsCleanlyWhereverAnAllocationFails) {
  Fw().Store().Put(Setting.Name, Vendor, VARIABLE_NV_BS, std::vector<UINT8>(700, 1));
  ForEachAllocationFailure([] { return GetVariableZeroTerminated(Setting).Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

// --- Localised strings

/// A string package in the format that the string compiler writes: one UCS-2 block a string.
std::vector<UINT8> StringPackage(const std::string& Language,
                                 const std::vector<std::u16string>& Texts) {
  std::vector<UINT8> Blocks;
  for (const auto& Text : Texts) {
    Blocks.push_back(0x14);
    const auto Bytes = Fake::AsSpan(Text);
    Blocks.insert(Blocks.end(), Bytes.begin(), Bytes.end());
    Blocks.insert(Blocks.end(), {0, 0});
  }
  Blocks.push_back(0x00);
  const UINT32 HeaderSize = 46 + static_cast<UINT32>(Language.size()) + 1;
  std::vector<UINT8> Package(HeaderSize, 0);
  const UINT32 Length = HeaderSize + static_cast<UINT32>(Blocks.size());
  const UINT32 Header = Length | (UINT32{EFI_HII_PACKAGE_STRINGS} << 24);
  std::memcpy(&Package[0], &Header, 4);
  std::memcpy(&Package[4], &HeaderSize, 4);
  std::memcpy(&Package[8], &HeaderSize, 4);
  const UINT16 LanguageName = 1;
  std::memcpy(&Package[44], &LanguageName, 2);
  std::memcpy(&Package[46], Language.c_str(), Language.size());
  Package.insert(Package.end(), Blocks.begin(), Blocks.end());
  return Package;
}

TEST_F(FirmwareTest, ModuleStringsFallBackToEnglishForAMissingTranslation) {
  constexpr EFI_STRING_ID Greeting = 2;
  constexpr EFI_STRING_ID Farewell = 3;
  auto Packages = StringPackage("en-US", {u"English", u"Hello", u"Goodbye"});
  const auto French = StringPackage("fr-FR", {u"Fran\u00e7ais", u"Bonjour"});
  Packages.insert(Packages.end(), French.begin(), French.end());
  Fw().Store().Put(u"PlatformLang", EFI_GLOBAL_VARIABLE, VARIABLE_NV_BS_RT,
                   {'f', 'r', '-', 'F', 'R', 0});

  InMachine([&] {
    ASSERT_TRUE(AddModuleStrings(Packages));
    EXPECT_EQ(TextOf(GetModuleString(Greeting)), "Bonjour");
    EXPECT_EQ(TextOf(GetModuleString(Farewell)), "Goodbye");
    EXPECT_EQ(GetModuleString(9).Status(), EFI_NOT_FOUND);
  });
}

TEST_F(FirmwareTest, ModuleStringsAreNotFoundWithoutTheirPackageList) {
  InMachine([] { EXPECT_EQ(GetModuleString(2).Status(), EFI_NOT_FOUND); });
}

// --- Files

class FilesTest : public FirmwareTest {
 protected:
  Fake::Volume Disk{u"DATA", 64};
};

TEST_F(FilesTest, WholeFilesAreReadWithinALimit) {
  Disk.Put(u"\\five.bin", {1, 2, 3, 4, 5});
  Disk.Put(u"\\empty.txt", {});
  InMachine([&] {
    UINTN Size = 0;
    EXPECT_EQ(ReadFileFromHandle(Disk.Handle(), u"five.bin", 4, &Size).Status(), EFI_LOAD_ERROR);
    EXPECT_EQ(Size, 5U) << "the size is told even when the file is too large";

    const auto Whole = ReadFileFromHandle(Disk.Handle(), u"five.bin", 5);
    ASSERT_TRUE(Whole);
    EXPECT_EQ(std::vector<UINT8>(Whole->begin(), Whole->end()),
              (std::vector<UINT8>{1, 2, 3, 4, 5}));

    const auto Empty = ReadFileFromHandle(Disk.Handle(), u"empty.txt");
    ASSERT_TRUE(Empty) << "an empty file is a success";
    EXPECT_TRUE(Empty->empty());

    EXPECT_EQ(ReadFileFromHandle(Disk.Handle(), u"missing").Status(), EFI_NOT_FOUND);
    EXPECT_EQ(ReadFileFromHandle(nullptr, u"five.bin").Status(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ReadFileFromHandle(Fw().SystemTable().ConsoleOutHandle, u"five.bin").Status(),
              EFI_NOT_FOUND)
        << "a handle without a file system";
  });
}

TEST_F(FilesTest, ReadErrorsLeaveNoBuffer) {
  Disk.Put(u"\\five.bin", {1, 2, 3, 4, 5});
  Disk.ReadsFail = true;
  InMachine([&] {
    EXPECT_EQ(ReadFileFromHandle(Disk.Handle(), u"five.bin").Status(), EFI_DEVICE_ERROR);
  });
}

TEST_F(FilesTest, WritingOverALongerFileKeepsItsTail) {
  Disk.Put(u"\\log.txt", std::vector<UINT8>(20, 'x'));
  InMachine([&] {
    const auto Root = OpenRootDirectory(Disk.Handle());
    ASSERT_TRUE(Root);
    EXPECT_EQ(WriteFileToDirectory(*Root, u"log.txt", std::vector<UINT8>(10, 'y')), EFI_SUCCESS);
    EXPECT_EQ(ReplaceFileInDirectory(*Root, u"new.txt", std::vector<UINT8>(3, 'z')), EFI_SUCCESS);
  });
  std::vector<UINT8> Expected(10, 'y');
  Expected.resize(20, 'x');
  EXPECT_EQ(Disk.Get(u"\\log.txt"), Expected);
  EXPECT_EQ(Disk.Get(u"\\new.txt"), std::vector<UINT8>(3, 'z'));
}

TEST_F(FilesTest, AFullVolumeIsOutOfResourcesAndAFailedReplaceLeavesNoFile) {
  InMachine([&] {
    const auto Root = OpenRootDirectory(Disk.Handle());
    ASSERT_TRUE(Root);
    EXPECT_EQ(WriteFileToDirectory(*Root, u"big.bin", std::vector<UINT8>(65, 1)),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(ReplaceFileInDirectory(*Root, u"other.bin", std::vector<UINT8>(65, 1)),
              EFI_OUT_OF_RESOURCES);
  });
  EXPECT_FALSE(Disk.Exists(u"\\other.bin"));
}

TEST_F(FilesTest, AReadOnlyMediumRefusesWrites) {
  Disk.ReadOnly = true;
  InMachine([&] {
    const auto Root = OpenRootDirectory(Disk.Handle());
    ASSERT_TRUE(Root);
    EXPECT_EQ(WriteFileToDirectory(*Root, u"a.txt", std::vector<UINT8>(1, 1)), EFI_WRITE_PROTECTED);
  });
}

// --- RTC CMOS

TEST_F(FirmwareTest, TheCmosChecksumIsStoredHighByteFirst) {
  auto& Cmos = Fw().Hardware().Cmos();
  std::fill(&Cmos[0x40], &Cmos[0x6E], 0);
  Cmos[0x40] = 0x34;
  std::fill(&Cmos[0x41], &Cmos[0x53], 0xFF);  // 18 x 0xFF = 0x11EE.
  Cmos[0x53] = 0x12;
  Cmos[0x6D] = 0;
  UINT32 Sum = 0;
  for (UINT8 Register = 0x40; Register < 0x6E; Register++) {
    Sum += Cmos[Register];
  }
  ASSERT_EQ(Sum, 0x1234U) << "the fixture sums to a known value";
  Cmos[0x70] = 0xAB;

  InMachine([] { UpdateCmosChecksum(0x40, 0x6E); });
  EXPECT_EQ(Cmos[0x6E], 0x12);
  EXPECT_EQ(Cmos[0x6F], 0x34);
  EXPECT_EQ(Cmos[0x70], 0xAB) << "nothing past the checksum changes";
}

TEST_F(FirmwareTest, ClockRegistersAreReadBetweenUpdates) {
  Fw().Hardware().Cmos()[RtcMinutes] = 0x59;
  Fw().Hardware().Cmos()[0x41] = 0x01;
  InMachine([] {
    EXPECT_EQ(ReadRtcCmosRegister(RtcHours), 0x12) << "the machine's clock starts at noon";
    EXPECT_EQ(ReadRtcCmosRegister(RtcMinutes), 0x59);
    EXPECT_EQ(ReadRtcCmosRegister(0x41), 0x01);
    WriteRtcCmosRegister(0x41, 0x00);
  });
  EXPECT_EQ(Fw().Hardware().Cmos()[0x41], 0x00);
}

// --- The platform's small services

TEST_F(FirmwareTest, ScopesStateAndModeReachThePlatformWhenItIsThere) {
  struct Calls {
    std::vector<std::pair<char, EFI_GUID>> Scope;
    std::vector<UINT8> FactoryBlock;
    bool Manufacturing = true;
  };
  static Calls Seen;
  Seen = {};
  InMachine([] {
    // Nothing happens while the services are absent.
    BeginUiScope();
    EndUiScope();
    SetFactoryState(2);
    EXPECT_FALSE(IsManufacturingMode());
  });

  static QZ_UI_SCOPE_PROTOCOL Scope{
      [](const EFI_GUID* Module) { Seen.Scope.push_back({'b', *Module}); },
      [](const EFI_GUID* Module) { Seen.Scope.push_back({'e', *Module}); }};
  static QZ_MANUFACTURING_MODE_PROTOCOL Mode{[]() -> BOOLEAN { return Seen.Manufacturing; }};
  static QZ_FACTORY_EVENT_PROTOCOL Factory{
      nullptr, [](const FACTORY_STATE_BLOCK* Block) {
        const auto* Bytes = reinterpret_cast<const UINT8*>(Block);
        Seen.FactoryBlock.assign(Bytes, Bytes + sizeof(*Block));
        return EFI_SUCCESS;
      }};
  for (auto [Guid, Interface] :
       {std::pair<const EFI_GUID*, void*>{&QZ_UI_SCOPE_PROTOCOL::Guid, &Scope},
        {&QZ_MANUFACTURING_MODE_PROTOCOL::Guid, &Mode},
        {&QZ_FACTORY_EVENT_PROTOCOL::Guid, &Factory}}) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Fw().Handles().Install(&Handle, Guid, Interface), EFI_SUCCESS);
  }
  InMachine([] {
    {
      const UiScope Screens;
    }
    SetFactoryState(2);
    EXPECT_TRUE(IsManufacturingMode());
    Seen.Manufacturing = false;
    EXPECT_FALSE(IsManufacturingMode()) << "asked at every call";
    EXPECT_EQ(Seen.Scope,
              (std::vector<std::pair<char, EFI_GUID>>{{'b', gModuleGuid}, {'e', gModuleGuid}}));
  });
  std::vector<UINT8> Expected(32, 0);
  Expected[0] = 2;
  EXPECT_EQ(Seen.FactoryBlock, Expected);
}

TEST_F(FirmwareTest, ImagesStartingInTurnInstallOneSharedListRecord) {
  InMachine([] {
    ASSERT_EQ(InstallSharedListProtocol(), EFI_SUCCESS);
    ASSERT_EQ(InstallSharedListProtocol(), EFI_SUCCESS);
  });
  ASSERT_EQ(Fw().Handles().HandlesWith(QZ_SHARED_LIST_PROTOCOL::Guid).size(), 1U);
  auto* Record =
      static_cast<QZ_SHARED_LIST_PROTOCOL*>(Fw().Handles().Find(QZ_SHARED_LIST_PROTOCOL::Guid));
  static_assert(sizeof(QZ_SHARED_LIST_PROTOCOL) == 24);
  EXPECT_EQ(Record->Reserved, 0U);
  EXPECT_EQ(Record->Head.ForwardLink, &Record->Head) << "an empty list";
  EXPECT_EQ(Record->Head.BackLink, &Record->Head);
}

// --- The status-code gate

struct HobCase {
  const char* Name;
  std::function<void(std::vector<UINT8>&)> Shape;
  UINTN Size;
  bool Enabled;
};

void PutSlot(std::vector<UINT8>& Data, UINTN Index, const EFI_GUID& Key, UINT32 Base, UINT32 Size) {
  const UINTN Slot = Index * sizeof(PLATFORM_STATUS_SLOT);
  std::memcpy(&Data[Slot + 0x95], &Key, sizeof(Key));
  std::memcpy(&Data[Slot + 0x0C], &Base, 4);
  std::memcpy(&Data[Slot + 0x10], &Size, 4);
}

void Version(std::vector<UINT8>& Data, UINT16 Number) { std::memcpy(&Data[4], &Number, 2); }

void ValidVersion4(std::vector<UINT8>& Data) {
  Version(Data, 4);
  PutSlot(Data, 3, PLATFORM_STATUS_V4_REQUIRED_KEYS[0], 0x1000, 0x200);
  PutSlot(Data, 7, PLATFORM_STATUS_V4_REQUIRED_KEYS[1], 0x3000, 0x400);
  Data[PLATFORM_STATUS_V4_ENABLED_OFFSET] = 1;
}

void ValidVersion3(std::vector<UINT8>& Data) {
  Version(Data, 3);
  const UINT32 Layout = PLATFORM_STATUS_V3_LAYOUT;
  std::memcpy(&Data[0x0C], &Layout, 4);
  Data[0x3A8] = 1;
}

class StatusGateTest : public FirmwareTest, public testing::WithParamInterface<HobCase> {};

TEST_P(StatusGateTest, OpensOnlyForACompleteEnabledRecord) {
  const HobCase& Case = GetParam();
  std::vector<UINT8> Data(Case.Size, 0);
  Case.Shape(Data);
  std::vector<UINT8> Hobs(sizeof(EFI_HOB_GUID_TYPE) + ((Data.size() + 7) & ~UINTN{7}), 0);
  const EFI_HOB_GUID_TYPE Header{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Hobs.size())},
                                 QZ_PLATFORM_STATUS_HOB_GUID};
  std::memcpy(Hobs.data(), &Header, sizeof(Header));
  std::memcpy(Hobs.data() + sizeof(Header), Data.data(), Data.size());
  const EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
  const auto* EndBytes = reinterpret_cast<const UINT8*>(&End);
  Hobs.insert(Hobs.end(), EndBytes, EndBytes + sizeof(End));
  Fw().InstallConfigurationTable(EFI_HOB_LIST_GUID, Hobs.data());

  InMachine([&] { EXPECT_EQ(IsStatusCodeReportingEnabled(), Case.Enabled); });
}

constexpr UINTN V4Size = PLATFORM_STATUS_V4_ENABLED_OFFSET + 1;
constexpr UINTN V3Size = sizeof(PLATFORM_STATUS_HOB_V3);

INSTANTIATE_TEST_SUITE_P(
    Records, StatusGateTest,
    testing::Values(
        HobCase{"V4Enabled", ValidVersion4, V4Size, true},
        HobCase{"V4EnableByteClear",
                [](auto& D) { ValidVersion4(D), D[PLATFORM_STATUS_V4_ENABLED_OFFSET] = 0; }, V4Size,
                false},
        HobCase{"V4SizeErased",
                [](auto& D) {
                  ValidVersion4(D),
                      PutSlot(D, 7, PLATFORM_STATUS_V4_REQUIRED_KEYS[1], 0x3000, 0xFFFFFFFF);
                },
                V4Size, false},
        HobCase{"V4BaseZero",
                [](auto& D) {
                  ValidVersion4(D), PutSlot(D, 3, PLATFORM_STATUS_V4_REQUIRED_KEYS[0], 0, 0x200);
                },
                V4Size, false},
        HobCase{"V4KeyMissing", [](auto& D) { ValidVersion4(D), PutSlot(D, 7, EFI_GUID{}, 1, 1); },
                V4Size, false},
        HobCase{"V4TooShortForTheEnableByte",
                [](auto& D) {
                  Version(D, 4), PutSlot(D, 3, PLATFORM_STATUS_V4_REQUIRED_KEYS[0], 1, 1),
                      PutSlot(D, 7, PLATFORM_STATUS_V4_REQUIRED_KEYS[1], 1, 1);
                },
                PLATFORM_STATUS_V4_ENABLED_OFFSET, false},
        HobCase{"V4Truncated", [](auto& D) { Version(D, 4); }, 0x100, false},
        HobCase{"V3Enabled", ValidVersion3, V3Size, true},
        HobCase{"V3WrongLayout", [](auto& D) { ValidVersion3(D), D[0x0C] = 0x00, D[0x0D] = 0x01; },
                V3Size, false},
        HobCase{"V3FieldErased", [](auto& D) { ValidVersion3(D), std::memset(&D[0x330], 0xFF, 4); },
                V3Size, false},
        HobCase{"V3TooShortForTheEnableByte",
                [](auto& D) {
                  Version(D, 3), D[0x0C] = PLATFORM_STATUS_V3_LAYOUT & 0xFF, D[0x0D] = 0x01;
                },
                0x3A8, false},
        HobCase{"OtherVersion", [](auto& D) { ValidVersion4(D), Version(D, 5); }, V4Size, false},
        HobCase{"HeaderOnly", [](auto& D) { D[0] = 0; }, 4, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FirmwareTest, TheGateIsClosedWithoutTheHob) {
  InMachine([] { EXPECT_FALSE(IsStatusCodeReportingEnabled()); });
}

}  // namespace
