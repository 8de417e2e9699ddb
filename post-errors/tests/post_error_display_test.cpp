// The error display in the machine: errors that the platform raises through its three sources,
// shown by class with the class's wait, reset, power-off or halt, or logged on a factory line.
#include <string>

#include "common/cmos.h"
#include "framework/pcd.h"
#include "framework/protocol.h"
#include "include/error_messages.h"
#include "include/network_update.h"
#include "include/pcds.h"
#include "include/platform_services.h"
#include "include/post_errors.h"
#include "include/screens.h"
#include "include/signals.h"
#include "include/variables.h"
#include "post-errors/error_screen.h"
#include "post-errors/manufacturing_log.h"
#include "post-errors/tests/zbar.h"
#include "tests/fake/test.h"

namespace {

struct RAISED_ERROR {
  UINT32 Type;
  UINT32 Code;
  const char* Source = "report";
};

std::string Describe(std::initializer_list<RAISED_ERROR> Errors, std::string More = {}) {
  std::string Text;
  UINTN Index = 0;
  for (const auto& [Type, Code, Source] : Errors) {
    const std::string Key = "post_error." + std::to_string(Index++) + ".";
    Text += Key + "type=" + std::to_string(Type) + "\n" + Key + "code=" + std::to_string(Code) +
            "\n" + Key + "source=" + Source + "\n";
  }
  return Text + More;
}

class PostErrorTest : public Fake::FirmwareTest {
 protected:
  explicit PostErrorTest(std::string Description) : FirmwareTest(std::move(Description)) {}

  void BootDisplay() {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "PostErrorDisplayDxe"}),
              Fake::Ending::Returned);
  }

  /// The platform's boot phase that starts a pass.
  Fake::Ending Signal(const EFI_GUID& Phase) {
    return Fw().Run([&] { ASSERT_FALSE(EFI_ERROR(Install(Phase, nullptr).Status())); });
  }

  std::vector<Fake::ScreenRecord> ErrorScreens() {
    std::vector<Fake::ScreenRecord> Found;
    for (const auto& Screen : Person().Screens()) {
      if (Screen.Title == "POST Error") {
        Found.push_back(Screen);
      }
    }
    return Found;
  }

  /// The message area, found where the platform was told it is.
  std::vector<UINT8> MessageAreaBytes() {
    for (const std::string& Line : Fw().Log()) {
      if (Line.starts_with("[nvs] ZNPX ")) {
        const auto* Area =
            reinterpret_cast<const UINT8*>(std::stoull(Line.substr(11), nullptr, 16));
        return {Area, Area + MessageAreaSize};
      }
    }
    return {};
  }
};

// --- Each class ends its screen as it should ---------------------------------------------------

struct ClassCase {
  const char* Name;
  UINT32 Type;
  std::vector<EFI_INPUT_KEY> Keys;
  Fake::Ending How;
  std::vector<std::string> Logged;
  bool NoResetPcd = false;
};

class PostErrorClassTest : public PostErrorTest, public testing::WithParamInterface<ClassCase> {
 protected:
  PostErrorClassTest() : PostErrorTest(Describe({{GetParam().Type, 0xF0868000}})) {}
};

TEST_P(PostErrorClassTest, TheScreenEndsAsTheClassAsks) {
  const ClassCase& Case = GetParam();
  Fw().Hardware().Cmos()[DiagnosticsRequestRegister] = 0x41;
  Fw().Store().Put(u"QZ_AudioAlert", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {1, 1});
  BootDisplay();
  if (Case.NoResetPcd) {
    InMachine([] { ASSERT_EQ(SetPcd(PcdNoResetOnUncontainedError, true), EFI_SUCCESS); });
  }
  if (!Case.Keys.empty()) {
    Person().Press("This is a TEST Error", Case.Keys);
  }
  const bool Late = Case.Type == 0x8000F202 || Case.Type == 0x8000F302;
  const Fake::Ending How =
      Signal(Late ? QZ_SETUP_INFO_READY_PROTOCOL::Guid : QZ_BOOT_UI_READY_PROTOCOL::Guid);
  EXPECT_EQ(How, Case.How) << Fake::NameOf(How);
  ASSERT_EQ(ErrorScreens().size(), 1u);
  for (const std::string& Text : Case.Logged) {
    EXPECT_TRUE(Fw().LogHas(Text)) << Text;
  }
  EXPECT_TRUE(Fw().LogHas("[tone] error screen"));
  if (Case.Type == 0x40000002 || Case.Type == 0x8000F102) {
    // Without a key the wait lasts its full 15 seconds; Enter ends it at once.
    if (Case.Keys.empty()) {
      EXPECT_GE(Fw().Timing().Now(), 15 * Fake::TicksPerSecond);
    } else {
      EXPECT_LT(Fw().Timing().Now(), 15 * Fake::TicksPerSecond);
    }
  }
  // F2 asks for the diagnostics through bit 1 and leaves the other bits.
  const UINT8 Expected =
      Case.Type == 0x8000F002 && Case.Keys.back().ScanCode == SCAN_F2 ? 0x43 : 0x41;
  EXPECT_EQ(Fw().Hardware().Cmos()[DiagnosticsRequestRegister], Expected);
}

const EFI_INPUT_KEY F2 = Fake::FunctionKey(2);

INSTANTIATE_TEST_SUITE_P(
    EveryClass, PostErrorClassTest,
    testing::Values(
        ClassCase{"MinorTimesOut", 0x40000002, {}, Fake::Ending::Returned, {}},
        ClassCase{"MinorAnswered", 0x40000002, {Fake::Enter}, Fake::Ending::Returned, {}},
        ClassCase{
            "MajorContinues", 0x80000002, {Fake::Enter}, Fake::Ending::Returned, {"[reset-hook]"}},
        ClassCase{
            "DiagnosticsByF2", 0x8000F002, {{SCAN_NULL, u'a'}, F2}, Fake::Ending::Returned, {}},
        ClassCase{"DiagnosticsByEnter", 0x8000F002, {Fake::Enter}, Fake::Ending::Returned, {}},
        ClassCase{"PowerOffWithoutKey", 0x8000F102, {}, Fake::Ending::Shutdown, {}},
        ClassCase{"PowerOffAnswered", 0x8000F102, {Fake::Enter}, Fake::Ending::Returned, {}},
        ClassCase{"UncontainedResets",
                  0xA0000002,
                  {Fake::Enter},
                  Fake::Ending::ColdReset,
                  {"[reset-hook]"}},
        ClassCase{"UncontainedKeptByPcd",
                  0xA0000002,
                  {Fake::Enter},
                  Fake::Ending::Returned,
                  {"[reset-hook]"},
                  true},
        ClassCase{"UnrecoveredHalts", 0x90000002, {}, Fake::Ending::Halted, {}},
        ClassCase{"LateRunsTheHook",
                  0x8000F202,
                  {Fake::Enter},
                  Fake::Ending::Returned,
                  {"[reset-hook]", "[pre-reset hook]"}},
        ClassCase{
            "LateContinues", 0x8000F302, {Fake::Enter}, Fake::Ending::Returned, {"[reset-hook]"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- Groups, sources and the message area ------------------------------------------------------

class PostErrorGroupTest : public PostErrorTest {
 protected:
  PostErrorGroupTest()
      : PostErrorTest(Describe({{0x80000002, 0xF0858000, "report"},
                                {0x80000002, 0xF0858001, "hob"},
                                {0x80000002, 0xF085800C, "smm"},
                                {0x80000002, 0xF0848000, "report"},
                                {0x80000003, 0xF0858002, "report"},
                                {0x8000F202, 0xF0868001, "hob"}})) {}
};

TEST_F(PostErrorGroupTest, ThreeDisksFromThreeSourcesShareOneScreen) {
  BootDisplay();
  Person().Press("NVMe SSD (313)", {Fake::Enter}).Press("Real-Time Clock", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  const auto Screens = ErrorScreens();
  ASSERT_EQ(Screens.size(), 2u) << "the disks' group, then the clock's";
  const std::vector<std::string>& Lines = Screens[0].Lines;
  const auto At = [&](std::string_view Text) {
    return std::ranges::find_if(Lines, [&](const std::string& L) { return L.find(Text) == 0; }) -
           Lines.begin();
  };
  EXPECT_TRUE(Lines[0].starts_with("SMART Hard Disk Error")) << Lines[0];
  // The HOB's error came first, then the list's, then the SMM store's.
  EXPECT_LT(At("Hard Disk 2 (302)"), At("Hard Disk 1 (301)"));
  EXPECT_LT(At("Hard Disk 1 (301)"), At("NVMe SSD (313)"));
  EXPECT_EQ(At("Hard Disk 3"), std::ssize(Lines)) << "a record of no error class is dropped";
  EXPECT_EQ(Lines.back(), "For more information, please visit:  www.example.com\\help\\disk");
  EXPECT_TRUE(Fw().LogHas("[image]")) << "the QR code is drawn";
  EXPECT_TRUE(Screens[1].Shows("Real-Time Clock Power Loss (005)"));
}

TEST_F(PostErrorGroupTest, TheMessageAreaGetsTheEnglishBodiesOfEveryClass) {
  BootDisplay();
  // The screens are hidden: the texts reach the area all the same.
  InMachine([] { (*Locate<QZ_PLATFORM_CORE_PROTOCOL>())->HideErrorScreens = 1; });
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  EXPECT_TRUE(ErrorScreens().empty());

  const auto Area = MessageAreaBytes();
  ASSERT_EQ(Area.size(), MessageAreaSize);
  std::vector<std::string> Texts;
  for (UINTN At = 2; Area[At] != 0; At += Area[At] + 2) {
    Texts.emplace_back(reinterpret_cast<const char*>(&Area[At + 1]));
    EXPECT_EQ(Area[At + 1 + Area[At]], MessageRecordType);
  }
  EXPECT_EQ(Area[0] | Area[1] << 8, 5);
  const std::vector<std::string> Expected = {"Hard Disk 2 (302)", "Hard Disk 1 (301)",
                                             "Real-Time Clock Power Loss (005)", "NVMe SSD (313)",
                                             "This is a TEST Prompt message"};
  EXPECT_EQ(Texts, Expected) << "HOBs first, then the list, then the SMM store; the late class too";
}

class PostErrorPassTest : public PostErrorTest {
 protected:
  PostErrorPassTest()
      : PostErrorTest(Describe({{0x8000F302, 0xF0868001}, {0x8000F002, 0xF0858000}})) {}
};

TEST_F(PostErrorPassTest, TheLateClassesAreShownInTheSecondPassOnly) {
  BootDisplay();
  Person().Press("Hard Disk 1 (301)", {Fake::Enter}).Press("TEST Prompt", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  ASSERT_EQ(ErrorScreens().size(), 1u);
  EXPECT_TRUE(ErrorScreens()[0].Shows("Hard Disk 1 (301)"));

  ASSERT_EQ(Signal(QZ_SETUP_INFO_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  ASSERT_EQ(ErrorScreens().size(), 2u);
  EXPECT_TRUE(ErrorScreens()[1].Shows("This is a TEST Prompt message"));
  EXPECT_FALSE(ErrorScreens()[1].Shows("Hard Disk 1 (301)"));
}

// --- Texts from the providers and the text service ---------------------------------------------

/// A pool copy of a text, as a provider hands it out.
CHAR16* PoolCopy(std::u16string_view Text) {
  void* Copy = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, (Text.size() + 1) * 2, &Copy), EFI_SUCCESS);
  std::memcpy(Copy, Text.data(), Text.size() * 2);
  static_cast<CHAR16*>(Copy)[Text.size()] = 0;
  return static_cast<CHAR16*>(Copy);
}

EFI_STATUS GraphicsMessage(UINT32 Code, const CHAR8*, CHAR16** Title, CHAR16** Body,
                           CHAR16** Footer) {
  if (Code == 0xF0B4B401) {
    *Body = PoolCopy(u"[83F1] There's no available VGA controller.");
  } else if (Code != 0xF0B4B40A) {
    return EFI_UNSUPPORTED;
  }
  // 0xF0B4B40A: success with nothing filled in, as a provider without its device table answers.
  (void)Title;
  (void)Footer;
  return EFI_SUCCESS;
}

class PostErrorTextTest : public PostErrorTest {
 protected:
  PostErrorTextTest() : PostErrorTest("") {}

  EFI_STATUS BodyOf(UINT32 Code, std::string& Text, UINT8 Kind = 6) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      UINT8 Record[13] = {Kind};
      std::memcpy(Record + 9, &Code, sizeof(Code));
      // A caller's pointer holds anything beforehand; without a text it must come back null.
      CHAR16 Stale[] = u"stale";
      CHAR16* Body = Stale;
      Status =
          (*Locate<QZ_POST_ERROR_TEXT_PROTOCOL>())->GetPostErrorRecordText(Record, "en-US", &Body);
      if (EFI_ERROR(Status)) {
        EXPECT_EQ(Body, nullptr);
        return;
      }
      Text = Fake::Utf8(Body);
      FreePool(Body);
    });
    return Status;
  }
};

TEST_F(PostErrorTextTest, EachSourceGivesTheBodyOfItsCodes) {
  BootDisplay();
  static QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL Provider{GraphicsMessage};
  InMachine([] { ASSERT_TRUE(Install(Provider)); });
  struct Case {
    UINT32 Code;
    EFI_STATUS Status;
    std::string Body;
  };
  const Case Cases[] = {
      {0xF0858003, EFI_SUCCESS, "Hard Disk 4 (30A)"},
      {0xF0B4B401, EFI_SUCCESS, "[83F1] There's no available VGA controller."},
      {0xF0B4B40A, EFI_NOT_FOUND, ""},
      {0xF0999999, EFI_SUCCESS, "Unknown error code : f0999999"},
      {0x00001234, EFI_NOT_FOUND, ""},
  };
  for (const auto& [Code, Status, Body] : Cases) {
    std::string Text;
    EXPECT_EQ(BodyOf(Code, Text), Status) << std::hex << Code;
    EXPECT_EQ(Text, Body) << std::hex << Code;
  }
  std::string Text;
  EXPECT_EQ(BodyOf(0xF0858003, Text, 5), EFI_UNSUPPORTED);
}

// --- Long texts in the message area -----------------------------------------------------------

/// Bodies of 300 characters for the codes 0xF0AA00nn, each of its own letter.
EFI_STATUS LongMessage(UINT32 Code, const CHAR8*, CHAR16**, CHAR16** Body, CHAR16**) {
  if ((Code & 0xFFFFFF00) != 0xF0AA0000) {
    return EFI_UNSUPPORTED;
  }
  *Body = PoolCopy(std::u16string(300, char16_t(u'A' + (Code & 0xFF))));
  return EFI_SUCCESS;
}

class MessageAreaOverflowTest : public PostErrorTest {
 protected:
  static std::string NineLongErrors() {
    std::string Text;
    for (UINT32 Index = 0; Index < 9; Index++) {
      const std::string Key = "post_error." + std::to_string(Index) + ".";
      Text += Key + "type=" + std::to_string(0x40000002) + "\n" + Key +
              "code=" + std::to_string(0xF0AA0000 + Index) + "\n";
    }
    return Text;
  }
  MessageAreaOverflowTest() : PostErrorTest(NineLongErrors()) {}
};

TEST_F(MessageAreaOverflowTest, LongTextsAreCutAndTheAreaKeepsWholeRecordsOnly) {
  BootDisplay();
  static QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL Provider{LongMessage};
  InMachine([] {
    ASSERT_TRUE(Install(Provider));
    (*Locate<QZ_PLATFORM_CORE_PROTOCOL>())->HideErrorScreens = 1;
  });
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  const auto Area = MessageAreaBytes();
  ASSERT_EQ(Area.size(), MessageAreaSize);
  // Each record: its length 255, 254 letters and a zero, then the type: 257 bytes. Seven fit in the
  // 2048 bytes; the eighth is cut off in its text, is not counted, and the ninth is not written.
  constexpr UINTN Record = 257;
  EXPECT_EQ(Area[0] | Area[1] << 8, 7);
  for (UINTN Index = 0; Index < 8; Index++) {
    const UINTN At = 2 + Index * Record;
    EXPECT_EQ(Area[At], 255) << Index;
    const UINTN End = std::min<UINTN>(At + 255, MessageAreaSize - 1);
    for (UINTN Letter = At + 1; Letter < End; Letter++) {
      ASSERT_EQ(Area[Letter], 'A' + Index) << Index << " at " << Letter;
    }
    if (Index < 7) {
      EXPECT_EQ(Area[At + 255], 0) << Index;
      EXPECT_EQ(Area[At + 256], MessageRecordType) << Index;
    }
  }
  EXPECT_EQ(std::ranges::count(Area, UINT8('A' + 8)), 0);
}

// --- The manufacturing log ---------------------------------------------------------------------

struct LogCase {
  const char* Name;
  std::optional<std::pair<UINT32, UINT32>> Stored;  // Count, Next
  UINTN Written;
  UINT32 Count, Next;
};

class ManufacturingLogTest : public PostErrorTest, public testing::WithParamInterface<LogCase> {
 protected:
  ManufacturingLogTest()
      : PostErrorTest(Describe({{0x80000002, 0xF0858003}}, "manufacturing_mode=1\n")) {}
};

TEST_P(ManufacturingLogTest, ACodeGoesInAtNextWithTheClocksTime) {
  const LogCase& Case = GetParam();
  MFG_ERROR_LOG Log{};
  if (Case.Stored) {
    Log.Count = Case.Stored->first;
    Log.Next = Case.Stored->second;
    for (auto& Record : Log.Records) {
      Record.Code = 0xF0858000;
    }
    Fw().Store().Put(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     Fake::BytesOf(Log));
  }
  auto& Cmos = Fw().Hardware().Cmos();
  Cmos[RtcYear] = 0x24, Cmos[RtcMonth] = 0x12, Cmos[RtcDay] = 0x31, Cmos[RtcHours] = 0x23,
  Cmos[RtcMinutes] = 0x59;
  BootDisplay();
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  EXPECT_TRUE(ErrorScreens().empty()) << "a factory line logs instead";

  const auto Stored = Fw().Store().Read(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID);
  ASSERT_TRUE(Stored);
  ASSERT_EQ(Stored->Data.size(), sizeof(MFG_ERROR_LOG));
  std::memcpy(&Log, Stored->Data.data(), sizeof(Log));
  EXPECT_EQ(Log.Count, Case.Count);
  EXPECT_EQ(Log.Next, Case.Next);
  const MFG_ERROR_RECORD& Record = Log.Records[Case.Written];
  EXPECT_EQ(Record.Code, 0xF0858003u);
  EXPECT_EQ(Record.Year, 2024);
  EXPECT_EQ(Record.Month, 12);
  EXPECT_EQ(Record.Day, 31);
  EXPECT_EQ(Record.Hour, 23);
  EXPECT_EQ(Record.Minute, 59);
  EXPECT_TRUE(Fw().LogHas("[info] 133 ")) << "the log's text is published";
  EXPECT_TRUE(Fw().LogHas("Hard Disk 4 (30A)"));
}

INSTANTIATE_TEST_SUITE_P(
    RingStates, ManufacturingLogTest,
    testing::Values(LogCase{"FirstCode", std::nullopt, 0, 2, 1},
                    LogCase{"LastSlotWraps", std::pair{16u, 15u}, 15, 16, 0},
                    LogCase{"WrappedOverwritesTheOldest", std::pair{16u, 0u}, 0, 16, 1},
                    LogCase{"StoredNextOutOfRange", std::pair{999u, 200u}, 0, 16, 1},
                    LogCase{"NextLostBeforeTheWrap", std::pair{3u, 50u}, 2, 4, 3}),
    [](const auto& Info) { return std::string(Info.param.Name); });

class ManufacturingLimitTest : public PostErrorTest {
 protected:
  static std::string TwentyErrors() {
    std::string Text;
    for (UINT32 Index = 0; Index < 20; Index++) {
      // Ten major errors, then ten minor ones: the minor class is logged first.
      const UINT32 Type = Index < 10 ? 0x80000002 : 0x40000002;
      const std::string Key = "post_error." + std::to_string(Index) + ".";
      Text += Key + "type=" + std::to_string(Type) + "\n" + Key +
              "code=" + std::to_string(0xF0850000 + Index) + "\n";
    }
    return Text + "manufacturing_mode=1\n";
  }
  ManufacturingLimitTest() : PostErrorTest(TwentyErrors()) {}
};

TEST_F(ManufacturingLimitTest, OnlyTheFirstSixteenCodesInClassOrderAreLogged) {
  BootDisplay();
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  const auto Stored = Fw().Store().Read(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID);
  ASSERT_TRUE(Stored);
  MFG_ERROR_LOG Log;
  std::memcpy(&Log, Stored->Data.data(), sizeof(Log));
  EXPECT_EQ(Log.Count, 16u);
  EXPECT_EQ(Log.Next, 0u);
  for (UINT32 Index = 0; Index < 16; Index++) {
    const UINT32 Expected = Index < 10 ? 0xF085000A + Index : 0xF0850000 + (Index - 10);
    EXPECT_EQ(Log.Records[Index].Code, Expected) << Index;
  }
}

TEST_F(ManufacturingLimitTest, AFailedWriteIsNotPublished) {
  BootDisplay();
  Fw().Store().FailWrite(1);
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);
  EXPECT_FALSE(Fw().Store().Read(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID));
  EXPECT_FALSE(Fw().LogHas("[info] 133"));
}

struct RepublishCase {
  const char* Name;
  UINT32 FirstCode;
  std::string Published;
};

class ManufacturingRepublishTest : public PostErrorTest,
                                   public testing::WithParamInterface<RepublishCase> {
 protected:
  ManufacturingRepublishTest() : PostErrorTest("") {}
};

TEST_P(ManufacturingRepublishTest, WithoutErrorsTheLogIsWrittenBackAndPublishedAgain) {
  MFG_ERROR_LOG Log{};
  Log.Count = 3;
  Log.Next = 2;
  Log.Records[0] = {.Code = GetParam().FirstCode, .Year = 2025, .Month = 6};
  Log.Records[1] = {.Code = 0x00001234, .Year = 2025, .Month = 7};
  const auto Stored = Fake::BytesOf(Log);
  Fw().Store().Put(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID, VARIABLE_NV_BS_RT, Stored);
  BootDisplay();
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  const auto After = Fw().Store().Read(u"QzMfgErrorData", QZ_FACTORY_DATA_VARIABLE_GUID);
  ASSERT_TRUE(After);
  EXPECT_EQ(After->Data, Stored);
  // A log of codes without texts still publishes its item, as an empty text.
  EXPECT_NE(std::ranges::find(Fw().Log(), "[info] 133 " + GetParam().Published), Fw().Log().end());
}

INSTANTIATE_TEST_SUITE_P(Texts, ManufacturingRepublishTest,
                         testing::Values(RepublishCase{"WithText", 0xF0858003, "Hard Disk 4 (30A)"},
                                         RepublishCase{"WithoutText", 0x00004321, ""}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- Sources that say more than they hold --------------------------------------------------------

/// A HOB list of GUID HOBs, each with the data given, closed by the end HOB.
std::vector<UINT8> HobListOf(std::initializer_list<std::vector<UINT8>> Datas) {
  std::vector<UINT8> List;
  for (const auto& Data : Datas) {
    EFI_HOB_GUID_TYPE Head{{EFI_HOB_TYPE_GUID_EXTENSION,
                            static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Data.size()), 0},
                           QZ_POST_ERROR_HOB_GUID};
    const auto Bytes = Fake::BytesOf(Head);
    List.insert(List.end(), Bytes.begin(), Bytes.end());
    List.insert(List.end(), Data.begin(), Data.end());
  }
  const auto End = Fake::BytesOf(EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0});
  List.insert(List.end(), End.begin(), End.end());
  return List;
}

template <class T>
void Put(std::vector<UINT8>& Into, const T& Value) {
  const auto Bytes = Fake::BytesOf(Value);
  Into.insert(Into.end(), Bytes.begin(), Bytes.end());
}

/// An SMM error store that fills the buffer as asked and then claims to have filled a megabyte:
/// a record, a record with extended data, and one whose extended data runs past the buffer.
EFI_STATUS (*PlatformCommunicate)(const EFI_SMM_COMMUNICATION_PROTOCOL*, void*, UINTN*);
constexpr UINTN StoreBytes = 200;

EFI_STATUS BoastingStore(const EFI_SMM_COMMUNICATION_PROTOCOL* This, void* Buffer, UINTN* Size) {
  auto* Header = static_cast<EFI_SMM_COMMUNICATE_HEADER*>(Buffer);
  if (Header->HeaderGuid != QZ_POST_ERROR_SMM_GUID) {
    return PlatformCommunicate(This, Buffer, Size);
  }
  auto* Request = reinterpret_cast<POST_ERROR_SMM_REQUEST*>(Header + 1);
  if (Request->Kind == PostErrorSmmAskForErrors) {
    Request->Status = EFI_SUCCESS;
  } else if (Request->Buffer == nullptr) {
    Request->Status = EFI_BUFFER_TOO_SMALL;
    Request->BufferSize = StoreBytes;
  } else {
    const auto* Data = reinterpret_cast<const EFI_STATUS_CODE_DATA*>(UINTN(1));
    std::vector<UINT8> Records;
    Put(Records, POST_ERROR_SMM_RECORD{.CodeType = 0x80000002, .CodeValue = 0xF0858000});
    Put(Records, POST_ERROR_SMM_RECORD{
                     .CodeType = 0x80000002, .CodeValue = 0xF0858001, .ExtendedData = Data});
    Put(Records, EFI_STATUS_CODE_DATA{.HeaderSize = 20, .Size = 4});
    Put(Records, UINT32(0x5A5A5A5A));
    Put(Records, POST_ERROR_SMM_RECORD{
                     .CodeType = 0x80000002, .CodeValue = 0xF0858002, .ExtendedData = Data});
    Put(Records, EFI_STATUS_CODE_DATA{.HeaderSize = 20, .Size = 0xFFFF});
    EXPECT_LE(Records.size(), Request->BufferSize);
    std::memcpy(Request->Buffer, Records.data(), Records.size());
    Request->Status = EFI_SUCCESS;
    Request->BufferSize = 1 << 20;
  }
  return EFI_SUCCESS;
}

class PostErrorBoundsTest : public PostErrorTest {
 protected:
  PostErrorBoundsTest() : PostErrorTest("") {}
};

TEST_F(PostErrorBoundsTest, RecordsAreReadWithinWhatEachSourceHolds) {
  BootDisplay();
  // A HOB too short for a record, then one that carries more than a record.
  static std::vector<UINT8> Hobs;
  std::vector<UINT8> Longer;
  Put(Longer, POST_ERROR_RECORD{0x80000002, 0xF085800C});
  Put(Longer, UINT32(0xFFFFFFFF));
  Hobs = HobListOf({{0x02, 0x00, 0x00, 0x80}, Longer});
  InMachine([] {
    ASSERT_EQ(gBS->InstallConfigurationTable(&EFI_HOB_LIST_GUID, Hobs.data()), EFI_SUCCESS);
    auto* Smm = *Locate<EFI_SMM_COMMUNICATION_PROTOCOL>();
    PlatformCommunicate = Smm->Communicate;
    Smm->Communicate = BoastingStore;
  });
  Person().Press("NVMe SSD (313)", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  const auto Screens = ErrorScreens();
  ASSERT_EQ(Screens.size(), 1u);
  std::vector<std::string> Disks;
  for (const std::string& Line : Screens[0].Lines) {
    if (Line.starts_with("Hard Disk") || Line.starts_with("NVMe")) {
      Disks.push_back(Line);
    }
  }
  const std::vector<std::string> Expected = {"NVMe SSD (313)", "Hard Disk 1 (301)",
                                             "Hard Disk 2 (302)"};
  EXPECT_EQ(Disks, Expected) << "the cut-short HOB and the overlong record are left out";
}

// --- Texts of the other images' error codes ------------------------------------------------------

/// The screen service as the display calls it, keeping a copy of each image that it draws.
EFI_STATUS (*PlatformShowScreen)(const CHAR16*, const SCREEN_IMAGE_RECORD*, ScreenLineArray,
                                 ProgressItemArray);
std::vector<std::vector<UINT8>> DrawnImages;

EFI_STATUS KeepImage(const CHAR16* Title, const SCREEN_IMAGE_RECORD* Image, ScreenLineArray Lines,
                     ProgressItemArray Items) {
  if (Image != nullptr && Image->Bitmap != nullptr) {
    const auto* Bitmap = static_cast<const UINT8*>(Image->Bitmap);
    DrawnImages.emplace_back(Bitmap, Bitmap + Image->BitmapSize);
  }
  return PlatformShowScreen(Title, Image, Lines, Items);
}

class PostErrorProviderTest : public PostErrorTest {
 protected:
  PostErrorProviderTest()
      : PostErrorTest(Describe({{0x40000002, 0xF0B4B403}, {0x80000002, 0xF0979881}})) {}

  void TearDown() override {
    // The graphics provider's interface (the first one installed) stays for the rest of the boot,
    // by design.
    if (const void* Provider = Fw().Handles().Find(QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL::Guid)) {
      Fw().Pool().Retain(Provider);
    }
    PostErrorTest::TearDown();
  }
};

TEST_F(PostErrorProviderTest, TheGraphicsAndUpdateImagesGiveTheTextsOfTheirCodes) {
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "GraphicsCheckDxe",
                       "NetworkFirmwareUpdateDxe", "PostErrorDisplayDxe"}),
            Fake::Ending::Returned);
  DrawnImages.clear();
  InMachine([] {
    auto* Screens = *Locate<QZ_SCREEN_LIST_PROTOCOL>();
    PlatformShowScreen = Screens->ShowScreen;
    Screens->ShowScreen = KeepImage;
  });
  Person()
      .Press("[83F3] There's no EFI option rom image", {Fake::Enter})
      .Press("A network error has occurred.", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  const auto Screens = ErrorScreens();
  ASSERT_EQ(Screens.size(), 2u);
  // The body's closing CR LF gives an empty line; the log shows the CR as a space.
  const std::vector<std::string> Graphics = {
      "VRKM 3.3 Error - 83F3",
      "[83F3] There's no EFI option rom image on add-on VGA card in UEFI boot. Timeout 15 seconds "
      "and boot continually ",
      "", "Timeout 15 seconds and boot continually"};
  EXPECT_EQ(Screens[0].Lines, Graphics);
  EXPECT_TRUE(Screens[1].Shows("Qz Network BIOS Update Error."));
  EXPECT_TRUE(Screens[1].Shows("A network error has occurred."));
  // Both lead to the start-up help, which the providers do not give.
  ASSERT_EQ(DrawnImages.size(), 2u);
  for (const auto& Image : DrawnImages) {
    EXPECT_EQ(DecodeImageWithZbar(Image), "https://www.example.com/help/startup");
  }
}

/// An outside description provider: one code with its own help address, one without.
EFI_STATUS Describe(UINT32 Code, const CHAR8*, CHAR16**, CHAR16** Body, CHAR16**,
                    CHAR16** HelpAddress) {
  if (Code == 0xF0858000) {
    *Body = PoolCopy(u"Described disk");
    *HelpAddress = PoolCopy(u"https://described.example.net/disk");
  } else if (Code == 0xF0868001) {
    *Body = PoolCopy(u"Described without an address");
  } else if (Code == 0xF0878000) {
    std::u16string Lines;
    for (char16_t Line = 0; Line < 30; Line++) {
      Lines += u"Line " + std::u16string(1, char16_t(u'A' + Line)) + u"\r\n";
    }
    *Body = PoolCopy(Lines);
  } else {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

class PostErrorDescriptionTest : public PostErrorTest {
 protected:
  PostErrorDescriptionTest()
      : PostErrorTest(Describe(
            {{0x80000002, 0xF0858000}, {0x80000002, 0xF0868001}, {0x80000002, 0xF0878000}})) {}
};

TEST_F(PostErrorDescriptionTest, DescriptionsGiveTheLinesAndTheHelpAddress) {
  BootDisplay();
  DrawnImages.clear();
  static QZ_ERROR_DESCRIPTION_PROVIDER_PROTOCOL Provider{::Describe};
  InMachine([] {
    ASSERT_TRUE(Install(Provider));
    auto* Screens = *Locate<QZ_SCREEN_LIST_PROTOCOL>();
    PlatformShowScreen = Screens->ShowScreen;
    Screens->ShowScreen = KeepImage;
  });
  Person()
      .Press("Described disk", {Fake::Enter})
      .Press("Described without an address", {Fake::Enter})
      .Press("Line A", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  // The provider gave no title or footer: those lines are missing, not empty.
  const auto Screens = ErrorScreens();
  ASSERT_EQ(Screens.size(), 3u);
  EXPECT_EQ(Screens[0].Lines, std::vector<std::string>{"Described disk"});
  EXPECT_EQ(Screens[1].Lines, std::vector<std::string>{"Described without an address"});
  // A screen has room for 24 lines; the rest of a long text is dropped.
  ASSERT_EQ(Screens[2].Lines.size(), 24u);
  EXPECT_EQ(Screens[2].Lines.back(), "Line X ");
  // Its address leads the QR code; without one there is no code at all.
  ASSERT_EQ(DrawnImages.size(), 1u);
  EXPECT_EQ(DecodeImageWithZbar(DrawnImages[0]), "https://described.example.net/disk");
}

class FactoryLineTest : public PostErrorTest {
 protected:
  FactoryLineTest() : PostErrorTest(Describe({{0x80000002, 0xF0848000}})) {}
};

TEST_F(FactoryLineTest, TheScreensOfAFactoryLineAreBracketedByItsState) {
  std::vector<UINT8> Flags(26);
  Flags[19] = 1;
  Fw().Store().Put(u"FactoryConfigFlags", QZ_FACTORY_DATA_VARIABLE_GUID, VARIABLE_NV_BS_RT, Flags);
  BootDisplay();
  InMachine([] { ASSERT_EQ(SetPcd(PcdFactoryLine, true), EFI_SUCCESS); });
  Person().Press("Real-Time Clock", {Fake::Enter});
  ASSERT_EQ(Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid), Fake::Ending::Returned);

  std::vector<std::string> Order;
  for (const std::string& Line : Fw().Log()) {
    if (Line.starts_with("[factory]")) {
      Order.push_back(Line);
    } else if (Line.starts_with("[screen]") || Line.starts_with("[scope]")) {
      Order.push_back(Line.substr(0, Line.find(' ', Line.find(' ') + 1)));
    }
  }
  const std::vector<std::string> Expected = {"[scope] begin", "[factory] state 2", "[screen] POST",
                                             "[factory] state 1", "[scope] end"};
  EXPECT_EQ(Order, Expected);
}

// --- Faults on the way --------------------------------------------------------------------------

TEST_F(PostErrorPassTest, EachFailedAllocationOrWriteIsSurvived) {
  // Whatever texts a failure leaves out, the user answers each screen.
  SweepFaults({.Arrange =
                   [&] {
                     ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
                     Person().Always("", {Fake::Enter});
                   },
               .Drive =
                   [&] {
                     return Start("PostErrorDisplayDxe") == EFI_SUCCESS &&
                            Signal(QZ_BOOT_UI_READY_PROTOCOL::Guid) == Fake::Ending::Returned;
                   }});
}

}  // namespace
