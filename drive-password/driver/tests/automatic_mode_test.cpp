// Automatic mode on a modelled ATA drive: the records, the pass when setup is left, the unlock
// without a prompt, the administrator password on a machine without the record, and power cuts at
// every drive command and variable write of enabling, re-keying and disabling.
#include "drive-password/driver/tests/drive_lock_fixture.h"
#include "include/setup_platform.h"

namespace {

using namespace DriveLockFixture;

constexpr std::u16string_view Admin = u"Sesame42";
constexpr std::u16string_view AtaRecord = u"A69XVU1AC";

/// Stops the machine as a power cut would, just before the Nth drive command or variable write.
struct PowerCut {
  static inline UINTN Left = 0;
  static inline bool Happened = false;
  static inline decltype(EFI_RUNTIME_SERVICES::SetVariable) OriginalSetVariable = nullptr;
  static inline decltype(EFI_ATA_PASS_THRU_PROTOCOL::PassThru) OriginalPassThru = nullptr;

  static void Count() {
    if (Left != 0 && --Left == 0) {
      Happened = true;
      Fake::Machine().Stop(Fake::Ending::Shutdown);
    }
  }

  static EFI_STATUS SetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                                UINTN Size, const void* Data) {
    Count();
    return OriginalSetVariable(Name, Vendor, Attributes, Size, Data);
  }

  static EFI_STATUS PassThru(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port, UINT16 Multiplier,
                             EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
    const UINT8 Command = Packet->Acb->AtaCommand;
    if (Command == 0xF1 || Command == 0xF2 || Command == 0xF6) {
      Count();
    }
    return OriginalPassThru(This, Port, Multiplier, Packet, Event);
  }

  /// Arms the cut for the rest of this boot, on the machine's one ATA controller.
  static void Arm(UINTN At) {
    const auto Handles = Fake::Machine().Handles().HandlesWith(EFI_ATA_PASS_THRU_PROTOCOL::Guid);
    ASSERT_EQ(Handles.size(), 1U);
    auto& Runtime = *Fake::Machine().SystemTable().RuntimeServices;
    OriginalSetVariable = Runtime.SetVariable;
    Runtime.SetVariable = SetVariable;
    auto* Ata = *ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Handles[0]);
    OriginalPassThru = Ata->PassThru;
    Ata->PassThru = PassThru;
    Left = At;
    Happened = false;
  }

  static void Disarm() {
    if (OriginalSetVariable != nullptr) {
      Fake::Machine().SystemTable().RuntimeServices->SetVariable = OriginalSetVariable;
    }
    OriginalSetVariable = nullptr;
    Left = 0;
  }
};

class AutomaticModeTest : public DriveLockTest {
 protected:
  void TearDown() override {
    PowerCut::Disarm();
    DriveLockTest::TearDown();
  }

  /// Starts the driver on the drive, with the records made as setup's callbacks arrive.
  ModelledDrive* Start(TestDrive& Drive) {
    ModelledDrive* Model = nullptr;
    EXPECT_EQ(Fw().Run([&] {
      Model = &Drive.Attach();
      EXPECT_EQ(DrivePasswordMain(), EFI_SUCCESS);
      // In the platform's order.
      EXPECT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
      EXPECT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS);
    }),
              Fake::Ending::Returned);
    return Model;
  }

  /// In setup: the box of the drive set to Wanted, then setup is left.
  void ChooseAutomatic(bool Wanted) {
    OpenDriveForm(0);
    BrowserFake::Copies()[u"QZ_Tessaril"][offsetof(DRIVE_SECURITY_STATE, Automatic)] = Wanted;
    EXPECT_EQ(Ask(QuestionAutomaticAta), EFI_SUCCESS);
  }

  Fake::Ending LeaveSetup() {
    return Fw().Run([] { PulseSignal<QZ_SETUP_LEAVE_PROTOCOL>(); });
  }

  std::optional<AUTO_LOCK_RECORD> StoredAtaRecord() {
    const auto Stored = Fw().Store().Read(AtaRecord, QZ_SETUP_VARIABLE_GUID);
    if (!Stored) {
      return std::nullopt;
    }
    std::vector<UINT8> Plain = Stored->Data;
    for (UINT8& Byte : Plain) {
      Byte = UnscrambleByte(Byte);
    }
    std::optional<AUTO_LOCK_RECORD> Record;
    InMachine([&] {
      if (auto Parsed = ParseAutoRecord(Plain)) {
        Record = *Parsed;
      }
    });
    return Record;
  }

  /// A locked drive opens at the next start, by itself or with the administrator password.
  void ExpectDriveOpens(TestDrive& Drive, const std::string& Context) {
    PowerCycle();
    Person().Type(UserPrompt, Fake::Utf8(Admin));
    ModelledDrive* Model = Start(Drive);
    ASSERT_NE(Model, nullptr);
    EXPECT_FALSE(Model->Ata()->Locked()) << Context;
    Person().Forget();
  }
};

TEST_F(AutomaticModeTest, ADriveLockedAutomaticallyOpensWithoutAPrompt) {
  SetAdministratorPassword(Admin);
  TestDrive Drive(AtaSettings());
  Start(Drive);
  const auto Created = Fw().Store().Read(AtaRecord, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Created);
  EXPECT_EQ(Created->Data.size(), 33U);
  EXPECT_EQ(Created->Attributes, VARIABLE_NV_BS) << "the operating system cannot read it";
  EXPECT_FALSE(Fw().Store().Read(u"W34BC641M", QZ_SETUP_VARIABLE_GUID))
      << "the Opal record lives with the platform's protected variables";
  const auto Fresh = StoredAtaRecord();
  ASSERT_TRUE(Fresh);

  ProveAdministrator(Admin);
  ChooseAutomatic(true);
  EXPECT_EQ(LeaveSetup(), Fake::Ending::Returned);
  const auto Kept = StoredAtaRecord();
  ASSERT_TRUE(Kept);
  EXPECT_EQ(Kept->Count, 1);
  EXPECT_EQ(std::memcmp(Kept->Password, Fresh->Password, 32), 0) << "the password never changes";

  PowerCycle();
  const UINTN Seen = Fw().Log().size();
  ModelledDrive* Model = Start(Drive);
  EXPECT_FALSE(Model->Ata()->Locked());
  EXPECT_FALSE(std::ranges::any_of(Fw().Log() | std::views::drop(Seen),
                                   [](const std::string& Line) { return Line == "[secret] 32"; }));
  BootUiReady();
  EXPECT_TRUE(Logged("[smm] drive unlock ATA 52 bytes"));

  // On a machine without this record the administrator password opens the drive.
  Fw().Store().Erase(AtaRecord, QZ_SETUP_VARIABLE_GUID);
  PowerCycle();
  Person().Type(UserPrompt, Fake::Utf8(Admin));
  Model = Start(Drive);
  EXPECT_TRUE(Person().Finished()) << Person().Describe();
  EXPECT_FALSE(Model->Ata()->Locked());
  EXPECT_FALSE(SecretLeft(Fake::Utf8(Admin)));
  // Nor the form that the drives hold, which the driver asked for several times on the way.
  std::vector<UINT8> Form;
  InMachine([&] {
    void* Derived = nullptr;
    UINTN Size = 0;
    auto* Store = *Locate<QZ_PASSWORD_STORE_PROTOCOL>();
    ASSERT_EQ(Store->Derive(Admin.data(), Admin.size() * 2, &Derived, &Size), EFI_SUCCESS);
    Form.assign(static_cast<UINT8*>(Derived), static_cast<UINT8*>(Derived) + Size);
    Wipe({static_cast<UINT8*>(Derived), Size});
    FreePool(Derived);
  });
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Form)) << "derived credentials are wiped";
}

TEST_F(AutomaticModeTest, AnOpalQuestionNeverChangesTheAtaDriveThatAStaleCopyNames) {
  TestDrive Drive(AtaSettings());
  Start(Drive);
  OpenDriveForm(0);
  BrowserFake::Copies()[u"QZ_Tessaril"][offsetof(DRIVE_SECURITY_STATE, Automatic)] = 1;
  for (const EFI_QUESTION_ID Question : {QuestionAutomaticOpal, QuestionTakeOverOpal}) {
    EXPECT_EQ(Ask(Question), EFI_SUCCESS);
    EXPECT_EQ(DriveLock().Drives[0]->State.Automatic, 0) << Question;
    EXPECT_EQ(DriveLock().Drives[0]->State.TakeOver, 0) << Question;
  }
  EXPECT_EQ(Ask(QuestionAutomaticAta), EFI_SUCCESS);
  EXPECT_EQ(DriveLock().Drives[0]->State.Automatic, 1) << "the ATA form's own box";
}

TEST_F(AutomaticModeTest, AStoreThatFailsTakesNoDriveOutOfAutomaticMode) {
  SetAdministratorPassword(Admin);
  TestDrive Drive(AtaSettings());
  Start(Drive);
  ProveAdministrator(Admin);
  ChooseAutomatic(true);
  EXPECT_EQ(LeaveSetup(), Fake::Ending::Returned);

  // The store cannot tell whether there is an administrator: the drive stays automatic.
  PowerCycle();
  InMachine([] {
    auto* Store = *Locate<QZ_PASSWORD_STORE_PROTOCOL>();
    Store->GetRecord = [](const CHAR16*, const CHAR16*, UINTN*, void*, UINTN*) -> EFI_STATUS {
      return EFI_DEVICE_ERROR;
    };
  });
  Start(Drive);
  ChooseAutomatic(false);
  EXPECT_EQ(LeaveSetup(), Fake::Ending::Returned);
  const auto Record = StoredAtaRecord();
  ASSERT_TRUE(Record);
  EXPECT_EQ(Record->Count, 1) << "the drive is still in the record";
  PowerCycle();
  EXPECT_TRUE(Start(Drive)->Ata()->Locked() == false) << "and still opens by itself";
}

TEST_F(AutomaticModeTest, APowerCutAtAnyStepLeavesADriveThatOpens) {
  struct Road {
    const char* Name;
    bool AutomaticBefore;
    bool Wanted;
    bool ChangeAdmin;
  };
  const Road Roads[] = {
      {"enable", false, true, false},
      {"re-key", true, true, true},
      {"disable", true, false, false},
  };
  SetAdministratorPassword(Admin);
  for (const Road& Each : Roads) {
    for (UINTN Cut = 1;; Cut++) {
      const std::string Context = std::string(Each.Name) + ", cut at step " + std::to_string(Cut);
      TestDrive Drive(AtaSettings(), 0);
      Fw().Store().Erase(AtaRecord, QZ_SETUP_VARIABLE_GUID);
      PowerCycle();
      Start(Drive);
      if (Each.AutomaticBefore) {
        ProveAdministrator(Admin);
        ChooseAutomatic(true);
        ASSERT_EQ(LeaveSetup(), Fake::Ending::Returned) << Context;
        PowerCycle();
        ASSERT_FALSE(Start(Drive)->Ata()->Locked()) << Context;
      }
      ProveAdministrator(Admin);
      if (Each.ChangeAdmin) {
        // The same password saved again still counts as a change of the administrator password.
        InMachine([] {
          PulseSignal<SETUP_VISIT_BEGINS_SIGNAL>();
          auto* Store = *Locate<QZ_PASSWORD_STORE_PROTOCOL>();
          ASSERT_EQ(Store->Change(1, false, Admin.data(), Admin.data()), EFI_SUCCESS);
        });
      }
      ChooseAutomatic(Each.Wanted);
      InMachine([&] { PowerCut::Arm(Cut); });
      const Fake::Ending Ended = LeaveSetup();
      const bool CutHappened = PowerCut::Happened;
      PowerCut::Disarm();
      EXPECT_EQ(Ended, CutHappened ? Fake::Ending::Shutdown : Fake::Ending::Returned) << Context;
      ExpectDriveOpens(Drive, Context);
      if (!CutHappened) {
        EXPECT_GT(Cut, 3U) << Each.Name << " has drive commands and writes to cut";
        break;
      }
    }
  }
}

}  // namespace
