// Protocol-notify registration, the progress line and the Block I/O reinstall.
#include "framework/protocol.h"
#include "os-recovery/lib/block_io.h"
#include "os-recovery/lib/notify.h"
#include "os-recovery/lib/progress_text.h"
#include "tests/fake/test.h"

namespace {

using Fake::FirmwareTest;

struct WATCHED_PROTOCOL {
  static constexpr EFI_GUID Guid = "5C1E0A7B-93D2-4F61-8B0E-2A7D4C9E1F36"_guid;
};

struct Seen {
  int Calls = 0;
  EFI_TPL Tpl = 0;
};
Seen gSeen;

void Record() {
  gSeen.Calls++;
  gSeen.Tpl = CurrentTpl();
}

TEST_F(FirmwareTest, ANotifyCallbackRunsForLaterInstallationsOnly) {
  gSeen = {};
  EFI_HANDLE Early = nullptr;
  ASSERT_EQ(Fw().Handles().Install(&Early, &WATCHED_PROTOCOL::Guid, nullptr), EFI_SUCCESS);
  InMachine([] {
    EXPECT_EQ(RegisterProtocolNotifyCallback(WATCHED_PROTOCOL::Guid, TPL_CALLBACK, Call<Record>()),
              EFI_SUCCESS);
  });
  EXPECT_EQ(gSeen.Calls, 0) << "the protocol that was there already";

  InMachine([] { ASSERT_TRUE(InstallSignal<WATCHED_PROTOCOL>() == EFI_SUCCESS); });
  EXPECT_EQ(gSeen.Calls, 1);
  EXPECT_EQ(gSeen.Tpl, TPL_CALLBACK);
}

TEST_F(FirmwareTest, ANotifyWithoutAFunctionIsRefused) {
  InMachine([] {
    EXPECT_EQ(RegisterProtocolNotifyCallback(WATCHED_PROTOCOL::Guid, TPL_CALLBACK, {}),
              EFI_INVALID_PARAMETER);
  });
}

// --- Progress text

std::string Build(bool Advance) {
  auto Text = BuildProgressTextWithDots(Advance);
  return Text ? Fake::Utf8(Text->Text()) : "(failed)";
}

TEST_F(FirmwareTest, ProgressDotsCountToThreeAndStartAgain) {
  InMachine([] {
    ASSERT_EQ(SetProgressMessage(u"Downloading"), EFI_SUCCESS);
    const std::vector<std::pair<bool, std::string>> Steps = {
        {true, "Downloading"},    {true, "Downloading."},  {false, "Downloading.."},
        {false, "Downloading.."}, {true, "Downloading.."}, {true, "Downloading..."},
        {true, "Downloading"},
    };
    for (const auto& [Advance, Expected] : Steps) {
      EXPECT_EQ(Build(Advance), Expected);
    }
    ASSERT_EQ(SetProgressMessage(u"Checking"), EFI_SUCCESS);
    EXPECT_EQ(Build(false), "Checking.") << "a new message keeps the count";
  });
}

TEST_F(FirmwareTest, ProgressTextNeedsACurrentMessage) {
  InMachine([] {
    EXPECT_EQ(BuildProgressTextWithDots(true).Status(), EFI_INVALID_PARAMETER);
    ASSERT_EQ(SetProgressMessage(u""), EFI_SUCCESS);
    EXPECT_EQ(Build(true), "") << "an empty message is still a message";
    ClearProgressMessage();
    EXPECT_EQ(BuildProgressTextWithDots(true).Status(), EFI_INVALID_PARAMETER);
    ASSERT_EQ(SetProgressMessage(u"x"), EFI_SUCCESS);
    EXPECT_EQ(Build(false), "x.") << "calls that failed did not advance";
    ClearProgressMessage();
  });
}

TEST_F(FirmwareTest, AFailedAllocationLeavesTheDotsWhereTheyWere) {
  InMachine([] { ASSERT_EQ(SetProgressMessage(std::u16string(300, u'm')), EFI_SUCCESS); });
  ForEachAllocationFailure([] { return BuildProgressTextWithDots(true).Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
  InMachine([] {
    const auto Text = BuildProgressTextWithDots(false);
    ASSERT_TRUE(Text);
    EXPECT_EQ(Text->Text().size(), 300U + 1) << "only the run that succeeded advanced";
    ClearProgressMessage();
  });
}

// --- Block I/O reinstall

/// A disk whose flush may fail, on a handle with a notify that counts the reinstalls.
class BlockIoTest : public FirmwareTest {
 protected:
  struct Disk : EFI_BLOCK_IO_PROTOCOL {
    EFI_STATUS FlushStatus = EFI_SUCCESS;
    int Flushes = 0;
  };

  void SetUp() override {
    Drive.FlushBlocks = [](EFI_BLOCK_IO_PROTOCOL* This) {
      auto* Self = static_cast<Disk*>(This);
      Self->Flushes++;
      return Self->FlushStatus;
    };
    ASSERT_EQ(Fw().Handles().Install(&Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, &Drive), EFI_SUCCESS);
    gSeen = {};
    InMachine([] {
      ASSERT_EQ(
          RegisterProtocolNotifyCallback(EFI_BLOCK_IO_PROTOCOL::Guid, TPL_CALLBACK, Call<Record>()),
          EFI_SUCCESS);
    });
  }

  Disk Drive{};
  EFI_HANDLE Handle = nullptr;
};

TEST_F(BlockIoTest, AReinstallFlushesFirstAndKeepsTheInterface) {
  InMachine([&] { EXPECT_EQ(ReinstallBlockIoProtocol(Handle, Drive), EFI_SUCCESS); });
  EXPECT_EQ(Drive.Flushes, 1);
  EXPECT_EQ(gSeen.Calls, 1) << "the drivers that wait for Block I/O see it anew";
  EXPECT_EQ(Fw().Handles().Find(EFI_BLOCK_IO_PROTOCOL::Guid), &Drive);
}

TEST_F(BlockIoTest, AFailedFlushReinstallsNothing) {
  Drive.FlushStatus = EFI_DEVICE_ERROR;
  InMachine([&] { EXPECT_EQ(ReinstallBlockIoProtocol(Handle, Drive), EFI_DEVICE_ERROR); });
  EXPECT_EQ(gSeen.Calls, 0);
}

TEST_F(BlockIoTest, AnInterfaceThatIsNotOnTheHandleIsNotFound) {
  Disk Other{};
  Other.FlushBlocks = Drive.FlushBlocks;
  InMachine([&] { EXPECT_EQ(ReinstallBlockIoProtocol(Handle, Other), EFI_NOT_FOUND); });
  EXPECT_EQ(gSeen.Calls, 0);
}

}  // namespace
