// The NVMe engines on a modelled drive with the Opal or Pyrite device model, answered by the
// scripted user through the platform's screens: what the drive holds afterwards, its Opal state,
// what the log says, what was reported and what the controller was sent.
#include "common/strings.h"
#include "emulation/opal/opal_device.h"
#include "emulation/tests/drive_fixture.h"
#include "framework/protocol.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/nvme_erase.h"
#include "secure-erase/app/tests/erase_records.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/inventory.h"
#include "secure-erase/lib/tests/nvme_double.h"
#include "secure-erase/lib/tests/opal_drive.h"
#include "strings/secure_erase_app.h"
#include "tests/fake/test.h"

namespace {

using DriveFixture::TestDrive;
using Fake::FirmwareTest;
using OpalModel::OpalDevice;
using OpalModel::Ssc;

constexpr const char* FirstWarning = "This operation will erase all data";
constexpr const char* SecondWarning = "Interrupting this process may render the drive unusable.";
constexpr const char* Report = "The text below contains the hash";
constexpr const char* VerificationFailed = "The operation verification failed.";
constexpr UINT64 DriveSize = 16 << 20;

/// The commands that reach the modelled controller, by opcode and CDW10.
std::vector<std::pair<UINT8, UINT32>> gSent;
decltype(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL::PassThru) gModelPassThru = nullptr;

EFI_STATUS RecordingPassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                             EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
  gSent.emplace_back(Packet->NvmeCmd->Opcode, Packet->NvmeCmd->Cdw10);
  return gModelPassThru(This, NamespaceId, Packet, Event);
}

class NvmeEraseTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    Fw().Store().Put(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     std::vector<UINT8>(88, 0xEE));
    Opal.emplace(Ssc::Opal2, AsBytes(OpalDrive::Msid));
    OwnOpal = nullptr;
    LockingAfter.reset();
    gSent.clear();
  }

  /// Attaches the drive with Opal, if any, lets OwnOpal change it, lists and erases the drive, and
  /// reads the Opal locking feature afterwards into LockingAfter.
  EFI_STATUS Erase(TestDrive& Drive, UINT32 Kind) {
    EFI_STATUS Result = EFI_NOT_STARTED;
    InMachine([&] {
      Drive.Attach(Opal ? &*Opal : nullptr);
      if (OwnOpal != nullptr) {
        auto Sscp = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>();
        ASSERT_TRUE(Sscp && Sscp->size() == 1);
        OwnOpal(OpalDrive::SessionOn(
            **ProtocolOn<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>((*Sscp)[0]), 0));
      }
      ASSERT_TRUE(AddModuleStrings(SecureEraseAppStr::Packages()));
      EraseDriveList Drives;
      ScanNvmeNamespaces(Drives, [](ERASE_DRIVE_RECORD&) { return EFI_SUCCESS; });
      ASSERT_EQ(Drives.Count(), 1U);
      Drives.ForEach([&](ERASE_DRIVE_RECORD& Record) {
        auto* PassThru = *ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Record.Controller);
        gModelPassThru = PassThru->PassThru;
        PassThru->PassThru = RecordingPassThru;
        Result = Kind >= EraseSanitizeBlock ? NvmeSanitizeErase(Record, Kind)
                                            : NvmeFormatErase(Record, Kind);
        PassThru->PassThru = gModelPassThru;
        const auto Locking = OpalGetLockingInfo({.Sscp = Record.StorageSecurity,
                                                 .MediaId = Record.MediaId,
                                                 .OpalBaseComId = Record.OpalBaseComId});
        if (Record.StorageSecurity != nullptr && Locking) {
          LockingAfter = *Locking;
        }
      });
    });
    return Result;
  }

  void Agree() {
    Person().Choose(FirstWarning, "Continue");
    Person().Choose(SecondWarning, "Continue");
  }

  std::vector<UINT32> Sent(UINT8 Opcode) const {
    std::vector<UINT32> Found;
    for (const auto& [Each, Cdw10] : gSent) {
      if (Each == Opcode) {
        Found.push_back(Cdw10);
      }
    }
    return Found;
  }

  static DriveSettings Settings(std::initializer_list<DriveAbility> Abilities,
                                std::initializer_list<DriveFault> Faults = {}) {
    DriveSettings Made;
    Made.Kind = DriveKind::Nvme;
    Made.Model = FixedAscii<40>("QZ NVMe 1TB");
    Made.Serial = FixedAscii<20>("NV-0042");
    Made.With(DriveAbility::Format);
    for (const DriveAbility Ability : Abilities) {
      Made.With(Ability);
    }
    for (const DriveFault Fault : Faults) {
      Made.With(Fault);
    }
    return Made;
  }

  void ExpectDone(TestDrive& Drive) {
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_FALSE(Drive.Data.HoldsData());
    ASSERT_TRUE(EraseRecords::StoredLog());
    EXPECT_EQ(EraseRecords::StoredLog()->Status, 0U);
    EXPECT_EQ(std::string_view(EraseRecords::StoredLog()->Serial, 7), "NV-0042");
    EXPECT_EQ(EraseRecords::LastOutcome(), EraseDone);
  }

  bool LockingEnabledAfter() const { return LockingAfter && LockingAfter->LockingEnabled; }

  void ExpectFailed() {
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    ASSERT_TRUE(EraseRecords::StoredLog());
    EXPECT_EQ(EraseRecords::StoredLog()->Status, static_cast<UINT64>(EFI_ABORTED))
        << "the failure was recorded first";
    EXPECT_EQ(EraseRecords::LastOutcome(), EraseNotDone);
  }

  /// The drive's security subsystem; none when empty.
  std::optional<OpalDevice> Opal;
  /// The owner's steps, run on the attached drive before it is listed.
  void (*OwnOpal)(const OPAL_SESSION&) = nullptr;
  std::optional<TCG_LOCKING_FEATURE_DESCRIPTOR> LockingAfter;
};

TEST_F(NvmeEraseTest, AUserDataFormatLeavesNoDataAndIsRecordedOnceVerified) {
  TestDrive Drive(Settings({}), 0, DriveSize);
  Drive.Data.FillWithData();
  // An Opal drive without locking: no password is asked, and nothing reverts it.
  Agree();
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseFormatUserData), EFI_SUCCESS);
  ExpectDone(Drive);
  EXPECT_EQ(Sent(NVME_ADMIN_FORMAT_NVM), std::vector<UINT32>{1U << 9});
  EXPECT_EQ(Opal->DataErasures(), 0U) << "its security subsystem removed nothing";
  EXPECT_FALSE(LockingEnabledAfter());
}

TEST_F(NvmeEraseTest, ACryptoFormatFormatsTwiceWithACheckBetween) {
  TestDrive Drive(Settings({DriveAbility::CryptoFormat}), 0, DriveSize);
  Drive.Data.FillWithData();
  Agree();
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseFormatCrypto), EFI_SUCCESS);
  ExpectDone(Drive);
  EXPECT_EQ(Sent(NVME_ADMIN_FORMAT_NVM), (std::vector<UINT32>{2U << 9, 1U << 9}));
  EXPECT_TRUE(Fw().LogHas("Performing Crypto Erase verification"));
}

TEST_F(NvmeEraseTest, ASanitizeBlockEraseFollowsTheDrivesProgressAndVerifiesZeros) {
  TestDrive Drive(Settings({DriveAbility::SanitizeBlock}), 0, DriveSize);
  Drive.Data.FillWithData();
  Agree();
  Person().Choose(Report, "Continue");
  EXPECT_EQ(Erase(Drive, EraseSanitizeBlock), EFI_SUCCESS);
  ExpectDone(Drive);
  EXPECT_TRUE(Drive.Data.IsAllZero());
  EXPECT_EQ(Sent(NVME_ADMIN_SANITIZE), std::vector<UINT32>{2});
  EXPECT_GT(Sent(NVME_ADMIN_GET_LOG_PAGE).size(), 2U) << "the status log was polled";
  EXPECT_TRUE(Fw().LogHas("Operation is in progress"));
}

TEST_F(NvmeEraseTest, ADriveThatErasesNothingAlwaysEndsInFailure) {
  for (const UINT32 Kind : {EraseFormatUserData, EraseSanitizeBlock, EraseSanitizeCrypto}) {
    SCOPED_TRACE(Kind);
    Fw().PowerCycle();
    SetUp();
    TestDrive Drive(Settings({DriveAbility::SanitizeBlock, DriveAbility::SanitizeCrypto},
                             {DriveFault::ErasesNothing}),
                    0, DriveSize);
    Drive.Data.FillWithData();
    Agree();
    Person().Choose(VerificationFailed, "Continue");
    EXPECT_EQ(Erase(Drive, Kind), EFI_DEVICE_ERROR);
    ExpectFailed();
    EXPECT_FALSE(Fw().LogHas("The operation failed due to device error"))
        << "the verification message says it all";
  }
}

TEST_F(NvmeEraseTest, AFailedSanitizeEndsThePollAsADeviceError) {
  TestDrive Drive(Settings({DriveAbility::SanitizeBlock}, {DriveFault::EraseFails}), 0, DriveSize);
  Drive.Data.FillWithData();
  Agree();
  Person().Choose("The operation failed due to device error", "Continue");
  EXPECT_EQ(Erase(Drive, EraseSanitizeBlock), EFI_DEVICE_ERROR);
  ExpectFailed();
}

/// A Pyrite owner whose Admin1 keeps a password apart from SID's, which User1 shares: only a revert
/// as SID, through the Admin SP, succeeds with the typed Owner.
void OwnWithAdmin1ApartFromSid(const OPAL_SESSION& Session) {
  OpalDrive::EnableLocking(Session);
  ASSERT_EQ(OpalUtilSetUserPassword(Session, AsBytes(OpalDrive::User), AsBytes(OpalDrive::Owner)),
            EFI_SUCCESS);
  auto Admin =
      OpalStartSession(Session, TcgUid::LockingSp, TcgUid::Admin1, AsBytes(OpalDrive::Owner));
  ASSERT_TRUE(Admin);
  ASSERT_EQ(OpalSetPassword(*Admin, TcgUid::CPinAdmin1, AsBytes(std::string_view("admin only"))),
            EFI_SUCCESS);
  ASSERT_EQ(OpalEndSession(*Admin), EFI_SUCCESS);
}

TEST_F(NvmeEraseTest, ADriveWithLockingTakesTheUsersOrAdministratorsPasswordAndIsRevertedAfter) {
  struct Case {
    const char* Name;
    Ssc Kind;
    void (*Own)(const OPAL_SESSION&);
    std::string_view Typed;
    bool Reverted;
  };
  for (const Case& Each : {
           Case{"Opal, the administrator's", Ssc::Opal2, OpalDrive::EnableLocking, OpalDrive::Owner,
                true},
           // Only an administrator may revert, so the user's password erases and leaves locking on.
           Case{"Opal, the user's", Ssc::Opal2, OpalDrive::EnableLocking, OpalDrive::User, false},
           Case{"Pyrite 2, as SID", Ssc::Pyrite2, OwnWithAdmin1ApartFromSid, OpalDrive::Owner,
                true},
       }) {
    SCOPED_TRACE(Each.Name);
    Fw().PowerCycle();
    SetUp();
    Opal.emplace(Each.Kind, AsBytes(OpalDrive::Msid));
    OwnOpal = Each.Own;
    TestDrive Drive(Settings({}), 0, DriveSize);
    Drive.Data.FillWithData();
    Person().Choose(FirstWarning, "Continue");
    Person().Type("Enter Tessaril User Password", std::string(Each.Typed));
    Person().Choose(SecondWarning, "Continue");
    Person().Choose(Report, "Continue");
    EXPECT_EQ(Erase(Drive, EraseFormatUserData), EFI_SUCCESS);
    ExpectDone(Drive);
    ASSERT_TRUE(LockingAfter);
    EXPECT_EQ(LockingAfter->LockingEnabled, !Each.Reverted);
    EXPECT_EQ(Opal->Faults(), 0U);
    EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Fake::AsSpan(Fake::Utf16(Each.Typed))));
    EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(AsBytes(Each.Typed)));
  }
}

TEST_F(NvmeEraseTest, AWrongOpalPasswordOrNoOpalStopsBeforeAnyCommand) {
  struct Case {
    const char* Name;
    bool Opal;
    const char* Message;
    EFI_STATUS Expected;
  };
  for (const Case& Each :
       {Case{"wrong password", true, "The operation failed due to an incorrect password.",
             EFI_ABORTED},
        Case{"no Opal", false, "The operation failed. Please restart system", EFI_UNSUPPORTED}}) {
    SCOPED_TRACE(Each.Name);
    Fw().PowerCycle();
    SetUp();
    if (Each.Opal) {
      OwnOpal = OpalDrive::EnableLocking;
    } else {
      Opal.reset();
    }
    TestDrive Drive(Settings({}), 0, DriveSize);
    Drive.Data.FillWithData();
    Person().Choose(FirstWarning, "Continue");
    if (Each.Opal) {
      Person().Type("Enter Tessaril User Password", "wrong");
    }
    Person().Choose(Each.Message, "Continue");
    EXPECT_EQ(Erase(Drive, EraseFormatUserData), Each.Expected);
    EXPECT_TRUE(Person().Finished()) << Person().Describe();
    EXPECT_TRUE(Drive.Data.HoldsData());
    EXPECT_TRUE(Sent(NVME_ADMIN_FORMAT_NVM).empty());
    EXPECT_EQ(EraseRecords::StoredLog()->Status, 0xEEEEEEEEEEEEEEEEULL)
        << "nothing was written, so nothing recorded";
    EXPECT_EQ(LockingEnabledAfter(), Each.Opal) << "nothing was reverted";
  }
}

// --- Formatting every namespace

TEST_F(FirmwareTest, EveryNamespaceUpToTheCountIsFormattedOrTheRaidOneAlone) {
  struct Case {
    const char* Name;
    bool Raid;
    UINT32 NamespaceId;
    std::vector<UINT32> Formatted;
  };
  for (const Case& Each : {Case{"controller", false, 1, {1, 2}}, Case{"RAID", true, 4, {3}}}) {
    NvmeDouble::Controller Nvme;
    Nvme.Namespaces = {{1, 0}, {2, 1}, {3, 0}, {4, 0}};
    Nvme.Set<UINT32>(NvmeIdentifyNn, 2);
    ERASE_DRIVE_RECORD Record{};
    Record.BehindRaidController = Each.Raid;
    Record.NamespaceId = Each.NamespaceId;
    InMachine([&] {
      EXPECT_EQ(FormatAllNamespaces(Record, Nvme.IdentifyData, Nvme, NvmeSesUserData), EFI_SUCCESS);
    });
    std::vector<UINT32> Formatted;
    for (const auto& Sent : Nvme.WithOpcode(NVME_ADMIN_FORMAT_NVM)) {
      Formatted.push_back(Sent.Command.Nsid);
    }
    EXPECT_EQ(Formatted, Each.Formatted) << Each.Name;
  }
}

}  // namespace
