// The resume records, the event reports and the tones, and the stored records as the driver keeps
// them: what a replaced record carries, the limits, and who may read the automatic records.
#include "drive-password/driver/tests/drive_lock_fixture.h"
#include "tests/fake/memory_space.h"

namespace {

using namespace DriveLockFixture;

class RecordsAndEventsTest : public DriveLockTest {};

TEST_F(RecordsAndEventsTest, AReplacedAtaRecordTakesItsKindAndThereAreAtMostTen) {
  TestDrive Drive(AtaSettings());
  InMachine([&] {
    const EFI_HANDLE Controller = Drive.Attach().Controller();
    const std::array<UINT8, 3> User = {'u', 's', 'r'};
    const std::array<UINT8, 3> Master = {'m', 's', 't'};
    ASSERT_EQ(AddAtaS3Record(Controller, 0, 0xFFFF, User, 0), EFI_SUCCESS);
    ASSERT_EQ(AddAtaS3Record(Controller, 0, 0xFFFF, Master, 1), EFI_SUCCESS);
    const SecretBuffer& Records = DriveLock().AtaS3Records;
    ASSERT_EQ(Records.size(), sizeof(ATA_S3_UNLOCK_RECORD)) << "one drive, one record";
    const auto* Record = reinterpret_cast<const ATA_S3_UNLOCK_RECORD*>(Records.data());
    EXPECT_EQ(std::memcmp(Record->Password, "mst", 4), 0);
    EXPECT_EQ(Record->Kind, 1) << "the master password replaced the user password";
    EXPECT_EQ(Record->Device, 0x10U);
    EXPECT_EQ(Record->PortMultiplierPort, 0xFFFF);

    for (UINT16 Port = 1; Port < ATA_S3_RECORD_LIMIT; Port++) {
      ASSERT_EQ(AddAtaS3Record(Controller, Port, 0xFFFF, User, 0), EFI_SUCCESS);
    }
    EXPECT_EQ(AddAtaS3Record(Controller, 10, 0xFFFF, User, 0), EFI_OUT_OF_RESOURCES);
    SendUnlockRecordsToSmm();
    EXPECT_TRUE(DriveLock().AtaS3Records.empty());
    EXPECT_EQ(AddAtaS3Record(Controller, 0, 0xFFFF, User, 0), EFI_ALREADY_STARTED)
        << "records after the send would never reach SMM";
  });
  EXPECT_TRUE(Logged("[smm] drive unlock ATA 520 bytes"));
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(std::array<UINT8, 3>{'m', 's', 't'}));
}

TEST_F(RecordsAndEventsTest, AnOpalRecordKeepsAtMost32BytesOfItsPassword) {
  DriveSettings Nvme;
  Nvme.Kind = DriveKind::Nvme;
  TestDrive Drive(Nvme, 2);
  InMachine([&] {
    DRIVE_ENTRY Entry{};
    Entry.Controller = Drive.Attach().Namespace();
    Entry.OpalBaseComId = 0x07FE;
    AddOpalS3Record(Entry, std::vector<UINT8>(40, 'p'));
    PackOpalS3Records();
    const SecretBuffer& Packed = DriveLock().PackedOpalS3Records;
    ASSERT_EQ(Packed.size(), sizeof(OPAL_S3_UNLOCK_RECORD));
    const auto* Record = reinterpret_cast<const OPAL_S3_UNLOCK_RECORD*>(Packed.data());
    EXPECT_EQ(Record->PasswordLength, 32);
    EXPECT_EQ(Record->Reserved3, 0) << "nothing past the password field";
    EXPECT_EQ(Record->Device, 0x12);
    EXPECT_EQ(Record->NamespaceId, 1U);
    EXPECT_EQ(Record->OpalBaseComId, 0x07FE);
    ASSERT_NE(Record->BufferBase, 0U);
    // The handler's pages are its own for good; they lie below 4 GiB, where the field reaches.
    Fw().Pool().Retain(reinterpret_cast<const void*>(UINTN{Record->BufferBase}));
  });
}

TEST_F(RecordsAndEventsTest, WithoutAWindowForTheHandlerNoOpalRecordIsPacked) {
  DriveSettings Nvme;
  Nvme.Kind = DriveKind::Nvme;
  TestDrive Drive(Nvme, 2);
  InMachine([&] {
    DRIVE_ENTRY Entry{};
    Entry.Controller = Drive.Attach().Namespace();
    AddOpalS3Record(Entry, std::array<UINT8, 4>{'o', 'p', 'a', 'l'});
    Fw().Space().Exhaust();
    PackOpalS3Records();
    EXPECT_TRUE(DriveLock().PackedOpalS3Records.empty());
    SendUnlockRecordsToSmm();
  });
  EXPECT_FALSE(Logged("[smm] drive unlock")) << "a record without its window is of no use";
  EXPECT_FALSE(Fw().Pool().LiveMemoryHolds(std::array<UINT8, 4>{'o', 'p', 'a', 'l'}));
}

TEST_F(RecordsAndEventsTest, EventsCarryKindTimeAndSerial) {
  InMachine([] {
    EXPECT_EQ(ReportDrivePasswordEvent(3, "SN"), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ReportDrivePasswordEvent(DriveAutomaticEnabled, "ABCDEFGHIJKLMNOPQRST"), EFI_SUCCESS);
  });
  const auto& Codes = Fw().StatusCodes();
  const auto Found = std::ranges::find_if(
      Codes, [](const auto& Code) { return Code.Value == 0xF0880000 && Code.Type == 0x40000001; });
  ASSERT_NE(Found, Codes.end());
  EXPECT_EQ(std::ranges::count_if(Codes, [](const auto& Code) { return Code.Value == 0xF0880000; }),
            1)
      << "kind 3 reports nothing";
  ASSERT_EQ(Found->Data.size(), 30U);
  const auto& Data = Found->Data;
  EXPECT_EQ(Data[0], 7);
  EXPECT_EQ(Data[1] | Data[2] << 8, 2026) << "the virtual clock's year";
  EXPECT_EQ(Data[3], 12);
  EXPECT_EQ(Data[8], 0x15);
  EXPECT_EQ(Data[9], DriveAutomaticEnabled);
  EXPECT_EQ(std::string(Data.begin() + 10, Data.end()), "ABCDEFGHIJKLMNOPQRST")
      << "a serial of 20 characters fills the field";
}

TEST_F(RecordsAndEventsTest, TonesFollowTheAudioSetting) {
  struct Case {
    std::vector<UINT8> Setting;
    bool Played;
  };
  const Case Cases[] = {{{1, 1}, true}, {{1, 0}, false}, {{0, 1}, false}};
  for (const Case& Each : Cases) {
    PowerCycle();
    Fw().Store().Put(u"QZ_AudioAlert", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Each.Setting);
    const UINTN Seen = Fw().Log().size();
    InMachine([] { PlayFailureTone(); });
    const bool Played =
        std::ranges::any_of(Fw().Log() | std::views::drop(Seen),
                            [](const std::string& Line) { return Line == "[tone] failure"; });
    EXPECT_EQ(Played, Each.Played) << +Each.Setting[0] << "," << +Each.Setting[1];
  }
}

TEST_F(RecordsAndEventsTest, TheAutomaticRecordsStayAwayFromTheOperatingSystem) {
  // A record made before this firmware, with runtime access, keeps its attributes.
  std::vector<UINT8> Old(33, ScrambleByte(0x11));
  Old[32] = ScrambleByte(0);
  Fw().Store().Put(u"A69XVU1AC", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Old);
  TestDrive Drive(AtaSettings());
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  InMachine([] { ASSERT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS); });
  InMachine([] {
    DRIVE_IDENTITY Identity{};
    Identity.Bytes[0] = 0x42;
    ASSERT_EQ(AddIdentityToAutoRecord(Identity, true), EFI_SUCCESS);
    ASSERT_EQ(AddIdentityToAutoRecord(Identity, false), EFI_SUCCESS);
  });
  const auto Ata = Fw().Store().Read(u"A69XVU1AC", QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Ata);
  EXPECT_EQ(Ata->Attributes, VARIABLE_NV_BS_RT);
  ASSERT_EQ(Ata->Data.size(), 65U);
  EXPECT_EQ(UnscrambleByte(Ata->Data[0]), 0x11) << "the generated password stayed";
  EXPECT_EQ(UnscrambleByte(Ata->Data[33]), 0x42);

  // The Opal record is the platform's to keep: nothing with runtime access holds it.
  UINTN Protected = 0;
  InMachine([&] {
    auto* Service = *Locate<QZ_PROTECTED_VARIABLE_PROTOCOL>();
    UINT32 Attributes = 0;
    UINTN Size = 0;
    EXPECT_EQ(
        Service->GetVariable(u"W34BC641M", &QZ_SETUP_VARIABLE_GUID, &Attributes, &Size, nullptr),
        EFI_BUFFER_TOO_SMALL);
    Protected = Size;
  });
  EXPECT_EQ(Protected, 65U);
  EXPECT_FALSE(Fw().Store().Read(u"W34BC641M", QZ_SETUP_VARIABLE_GUID));
}

TEST_F(RecordsAndEventsTest, ARecordThatCannotBeReadIsNeverReplaced) {
  // Size and count disagree: the driver refuses it, and does not make a new one over it.
  const std::vector<UINT8> Broken(50, ScrambleByte(0x01));
  Fw().Store().Put(u"A69XVU1AC", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS, Broken);
  TestDrive Drive(AtaSettings());
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  InMachine([] {
    ASSERT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS);
    EXPECT_EQ(ReadAutoRecord(true).Status(), EFI_VOLUME_CORRUPTED);
  });
  EXPECT_EQ(Fw().Store().Read(u"A69XVU1AC", QZ_SETUP_VARIABLE_GUID)->Data, Broken);
}

TEST_F(RecordsAndEventsTest, StoredIdentitiesAreCarriedOverWhileThereIsRoom) {
  TestDrive Drive(AtaSettings());
  ASSERT_EQ(StartDriver({&Drive}), Fake::Ending::Returned);
  const auto Id = [](UINT8 Tag) {
    DRIVE_IDENTITY Identity{};
    Identity.Bytes[0] = Tag;
    return Identity;
  };
  InMachine([&] {
    ASSERT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS);
    // Stored [A, B] from an earlier boot; in this one A is handled, then C added.
    AUTO_LOCK_RECORD Earlier = *ReadAutoRecord(true);
    Earlier.Count = 2;
    Earlier.Identity[0] = Id('A');
    Earlier.Identity[1] = Id('B');
    ASSERT_EQ(WriteAutoRecord(Earlier, true), EFI_SUCCESS);
    PendingIdentities& Pending = DriveLock().Pending;
    ASSERT_EQ(AddDriveIdentity(Id('A'), Pending.Identity, Pending.Count), EFI_SUCCESS);
    ASSERT_EQ(AddIdentityToAutoRecord(Id('C'), true), EFI_SUCCESS);
    const auto Now = ReadAutoRecord(true);
    ASSERT_TRUE(Now);
    ASSERT_EQ(Now->Count, 3) << "B was not dropped";
    EXPECT_EQ(Now->Identity[0], Id('A'));
    EXPECT_EQ(Now->Identity[1], Id('C'));
    EXPECT_EQ(Now->Identity[2], Id('B'));
  });
}

}  // namespace
