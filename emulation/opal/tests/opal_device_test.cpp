// The Opal library against the drive model, end to end over a storage security protocol: the
// model parses what the library sends on its own, so each side checks the other's wire format.
#include "emulation/opal/opal_device.h"

#include "framework/opal/opal.h"
#include "tests/fake/test.h"

namespace {

using OpalModel::OpalDevice;
using OpalModel::Ssc;

// The three texts differ, so a password accepted for the wrong authority shows up as a failed
// expectation.
constexpr std::string_view Msid = "MSID-0123456789ABCDEF";
constexpr std::string_view Owner = "owner pass";
constexpr std::string_view User = "user pass";

Bytes Text(std::string_view Value) { return AsBytes(Value); }

/// The storage security protocol of a drive whose security subsystem is the model.
struct SecurityPort {
  // Has to stay the first member: the callbacks get a pointer to the protocol and cast it back to
  // the SecurityPort around it. The lambdas capture nothing, as they must to become plain function
  // pointers, so This is their one way to the device.
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol{
      .ReceiveData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 MediaId, UINT64,
                        UINT8 ProtocolId, UINT16 Specific, UINTN Size, void* Payload,
                        UINTN* Transferred) -> EFI_STATUS {
        auto& Self = *reinterpret_cast<SecurityPort*>(This);
        // A command for another medium is turned away before the model sees it, so it cannot
        // change the model's state.
        if (MediaId != Self.MediaId) {
          return EFI_MEDIA_CHANGED;
        }
        return Self.Device.Receive(ProtocolId, Specific,
                                   MutableBytes(static_cast<UINT8*>(Payload), Size), *Transferred);
      },
      .SendData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32 MediaId, UINT64,
                     UINT8 ProtocolId, UINT16 Specific, UINTN Size,
                     const void* Payload) -> EFI_STATUS {
        auto& Self = *reinterpret_cast<SecurityPort*>(This);
        if (MediaId != Self.MediaId) {
          return EFI_MEDIA_CHANGED;
        }
        return Self.Device.Send(ProtocolId, Specific,
                                Bytes(static_cast<const UINT8*>(Payload), Size));
      }};
  // Borrowed, so the device has to outlive the port.
  OpalDevice& Device;
  UINT32 MediaId = 7;
};

// Runs each test once per kind of drive, with a new drive and port every time. The helpers talk to
// the drive through the library, and the tests compare what the library reports with what the
// model says of itself.
class OpalDriveTest : public Fake::FirmwareTest, public testing::WithParamInterface<Ssc> {
 protected:
  // Declared before Port, which binds a reference to it.
  OpalDevice Drive{GetParam(), Text(Msid)};
  SecurityPort Port{.Device = Drive};

  void TearDown() override {
    // Whatever the library sent, the drive could parse, and no session was left open.
    EXPECT_EQ(Drive.Faults(), 0U);
    Fake::FirmwareTest::TearDown();
  }

  // Gives the parameters for the library's calls and opens no session on the drive. The base ComId
  // is found by discovery on each call. A failed discovery is recorded and leaves the ComId 0,
  // because the fatal ASSERT macros work only in functions that return void.
  OPAL_SESSION Session() {
    OPAL_SESSION Base{.Sscp = &Port.Protocol, .MediaId = Port.MediaId};
    const auto Info = OpalGetSupportedAttributesInfo(Base);
    EXPECT_TRUE(Info);
    Base.OpalBaseComId = Info ? Info->OpalBaseComId : 0;
    return Base;
  }

  OPAL_DISK_SUPPORT_ATTRIBUTE Attributes() {
    const auto Info = OpalGetSupportedAttributesInfo(Session());
    EXPECT_TRUE(Info);
    return Info ? Info->Attributes : OPAL_DISK_SUPPORT_ATTRIBUTE{};
  }

  TCG_LOCKING_FEATURE_DESCRIPTOR Locking() {
    const auto Found = OpalGetLockingInfo(Session());
    EXPECT_TRUE(Found);
    return Found.ValueOr({});
  }

  /// Takes ownership and turns on locking of the global range, as setup does.
  void Enable() {
    // The take-over replaces the MSID with Owner, and the next step depends on Admin1 of the
    // locking SP accepting Owner too. A fatal failure in here ends this helper but not the test
    // that called it.
    ASSERT_EQ(OpalUtilSetAdminPasswordAsSid(Session(), Text(Msid), Text(Owner)), EFI_SUCCESS);
    auto Admin = OpalStartSession(Session(), TcgUid::LockingSp, TcgUid::Admin1, Text(Owner));
    ASSERT_TRUE(Admin);
    // Locking is enabled but not engaged: the range stays open until the next power cycle, which
    // is what the tests rely on to see the drive go from open to locked.
    ASSERT_EQ(OpalUpdateLockingRange(*Admin, TcgUid::GlobalRange,
                                     {.ReadLockEnabled = true,
                                      .WriteLockEnabled = true,
                                      .ReadLocked = false,
                                      .WriteLocked = false}),
              EFI_SUCCESS);
    ASSERT_EQ(OpalEndSession(*Admin), EFI_SUCCESS);
  }

  // Saving and restoring the state stands for the loss of power, and after Enable the restore is
  // what locks the range. Fresh starts from another MSID, so equal states at the end show that the
  // record replaces what the constructor set.
  void PowerCycle() {
    const auto Saved = Drive.Snapshot();
    ASSERT_TRUE(Saved);
    OpalDevice Fresh(GetParam(), Text("another MSID"));
    ASSERT_EQ(Fresh.Restore(Bytes(Saved->data(), Saved->size())), EFI_SUCCESS);
    ASSERT_EQ(Drive.Restore(Bytes(Saved->data(), Saved->size())), EFI_SUCCESS);
    EXPECT_TRUE(SameBytes(AsBytes(Fresh.State()), AsBytes(Drive.State())));
  }

  // Offers 128 bytes and cuts the vector to the length reported; a failure gives an empty vector.
  std::vector<UINT8> ReadMsid() {
    std::vector<UINT8> Value(128);
    const auto Length = OpalUtilGetMsid(Session(), Value);
    EXPECT_TRUE(Length);
    Value.resize(Length.ValueOr(0));
    return Value;
  }
};

TEST_P(OpalDriveTest, DiscoveryNamesTheSscAndTheLockingState) {
  // Discovery works without a ComId, so none is given; it is the call that finds it.
  const auto Info = OpalGetSupportedAttributesInfo({.Sscp = &Port.Protocol, .MediaId = 7});
  ASSERT_TRUE(Info);
  EXPECT_EQ(Info->OpalBaseComId, OpalModel::BaseComId);
  const bool Opal = GetParam() == Ssc::Opal2;
  EXPECT_EQ(Info->Attributes.OpalSsc2, Opal);
  EXPECT_EQ(Info->Attributes.PyriteSscV2, !Opal);
  EXPECT_EQ(Info->Attributes.MediaEncryption, Opal);
  EXPECT_EQ(Info->Attributes.DataRemoval, !Opal);
  EXPECT_TRUE(Info->Attributes.BlockSid && !Info->Attributes.SidBlocked);
  const TCG_LOCKING_FEATURE_DESCRIPTOR Factory = Locking();
  EXPECT_TRUE(Factory.LockingSupported && !Factory.LockingEnabled && !Factory.Locked);
  EXPECT_TRUE(SameBytes(ReadMsid(), Text(Msid)));

  // This is the model's own power cycle, not the fixture's helper, which would save and restore
  // the state.
  Drive.PowerCycle();
  const UINT8 ClearEvents[512] = {};
  // Block SID goes straight to the port without the library. The 7 is the port's media id, and the
  // 0 is the timeout, which the port ignores.
  ASSERT_EQ(Port.Protocol.SendData(&Port.Protocol, 7, 0, TcgProtocolTperReset, TcgComIdBlockSid,
                                   sizeof(ClearEvents), ClearEvents),
            EFI_SUCCESS);
  EXPECT_TRUE(Attributes().SidBlocked);
  // The MSID is still the right password here. The refusal comes from the block and has the same
  // status as a wrong password.
  EXPECT_EQ(OpalUtilSetAdminPasswordAsSid(Session(), Text(Msid), Text(Owner)),
            EFI_SECURITY_VIOLATION);
}

TEST_P(OpalDriveTest, OwnershipLockingAndUnlockingWithTheRightPasswordOnly) {
  // Ownership needs the MSID as SID's PIN.
  EXPECT_EQ(OpalUtilSetAdminPasswordAsSid(Session(), Text("not the MSID"), Text(Owner)),
            EFI_SECURITY_VIOLATION);
  // Also shows that the failed attempt changed nothing, since Enable still gets in with the MSID.
  Enable();
  TCG_LOCKING_FEATURE_DESCRIPTOR Now = Locking();
  EXPECT_TRUE(Now.LockingEnabled && !Now.Locked);
  EXPECT_FALSE(Drive.Locked());
  // A second take-over fails: SID is no longer the MSID.
  EXPECT_EQ(OpalUtilSetAdminPasswordAsSid(Session(), Text(Msid), Text("thief")),
            EFI_SECURITY_VIOLATION);

  PowerCycle();
  Now = Locking();
  EXPECT_TRUE(Now.Locked);
  EXPECT_TRUE(OpalDeviceLocked(Attributes(), Now));
  EXPECT_TRUE(Drive.Locked() && Drive.ReadLocked(0) && Drive.WriteLocked(1000));

  // A refused unlock has to leave the range as it was, so the lock is checked again before the
  // right password is tried.
  EXPECT_EQ(OpalUtilUpdateGlobalLockingRange(Session(), Text("wrong"), false, false),
            EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(Drive.Locked());
  EXPECT_EQ(OpalUtilUpdateGlobalLockingRange(Session(), Text(Owner), false, false), EFI_SUCCESS);
  EXPECT_FALSE(Drive.Locked() || Drive.WriteLocked(0));
  // The model was asked directly above; this asks through discovery, and the two must agree.
  EXPECT_FALSE(Locking().Locked);
}

TEST_P(OpalDriveTest, AUserPasswordUnlocksAndVerifiesLikeTheAdministrators) {
  Enable();
  // Before a user password is set, User1 cannot log in with it.
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(User), TcgUid::User1), EFI_SECURITY_VIOLATION);
  // User1 is not enabled yet, so the old password given is Admin1's.
  ASSERT_EQ(OpalUtilSetUserPassword(Session(), Text(Owner), Text(User)), EFI_SUCCESS);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(User), TcgUid::User1), EFI_SUCCESS);
  // Each password opens its own authority alone; the owner's does not stand in for the user's, nor
  // the other way round.
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(User), TcgUid::Admin1), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(Owner), TcgUid::User1), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(Owner), TcgUid::Admin1), EFI_SUCCESS);

  PowerCycle();
  ASSERT_TRUE(Drive.Locked());
  // The user's password is enough to unlock after a power cycle, without the administrator's.
  EXPECT_EQ(OpalUtilUpdateGlobalLockingRange(Session(), Text(User), false, false), EFI_SUCCESS);
  EXPECT_FALSE(Drive.Locked());

  // Now User1 changes its own password; the old one stops working.
  ASSERT_EQ(OpalUtilSetUserPassword(Session(), Text(User), Text("new user")), EFI_SUCCESS);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(User), TcgUid::User1), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text("new user"), TcgUid::User1), EFI_SUCCESS);
  // The old password may belong to User1 or to Admin1, as the two successful changes above show;
  // this one belongs to neither.
  EXPECT_EQ(OpalUtilSetUserPassword(Session(), Text("neither"), Text("x")), EFI_SECURITY_VIOLATION);
}

TEST_P(OpalDriveTest, TheAdministratorPasswordChangesForSidAndAdmin1Together) {
  Enable();
  // Must fail without changing either password, or the change with Owner just below would fail as
  // well.
  EXPECT_EQ(OpalUtilSetAdminPassword(Session(), Text("wrong"), Text("new owner")),
            EFI_SECURITY_VIOLATION);
  ASSERT_EQ(OpalUtilSetAdminPassword(Session(), Text(Owner), Text("new owner")), EFI_SUCCESS);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text("new owner"), TcgUid::Admin1), EFI_SUCCESS);
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(Owner), TcgUid::Admin1), EFI_SECURITY_VIOLATION);
  // SID belongs to the admin SP and Admin1 to the locking SP, so the new password is tried in both
  // places.
  auto Sid = OpalStartSession(Session(), TcgUid::AdminSp, TcgUid::Sid, Text("new owner"));
  ASSERT_TRUE(Sid);
  EXPECT_EQ(OpalEndSession(*Sid), EFI_SUCCESS);
}

TEST_P(OpalDriveTest, RevertRemovesTheProtectionAndKeepsDataOnlyWhenAsked) {
  const bool Opal = GetParam() == Ssc::Opal2;
  // Both passes use the same drive. The second can call Enable again only because the first revert
  // brought the MSID back.
  for (const bool KeepUserData : {true, false}) {
    SCOPED_TRACE(KeepUserData);
    Enable();
    PowerCycle();
    // The counter runs on over both passes, so the difference is what counts: 0 for Opal when the
    // data is kept, and 1 in the other three cases.
    const UINT32 Erasures = Drive.DataErasures();
    const auto Revert = Opal ? OpalUtilRevert : OpalUtilRevertAdminSp;
    bool PasswordFailed = false;
    // A wrong password is reported twice, by the status and by PasswordFailed, and the drive stays
    // locked. The successful revert below must clear the flag again.
    EXPECT_EQ(Revert(Session(), KeepUserData, Text("wrong"), PasswordFailed, ReadMsid()),
              EFI_SECURITY_VIOLATION);
    EXPECT_TRUE(PasswordFailed);
    EXPECT_TRUE(Drive.Locked());
    ASSERT_EQ(Revert(Session(), KeepUserData, Text(Owner), PasswordFailed, ReadMsid()),
              EFI_SUCCESS);
    EXPECT_FALSE(PasswordFailed);
    EXPECT_FALSE(Drive.Locked() || Locking().LockingEnabled);
    // Pyrite has no media key to keep: its revert removes the data either way.
    EXPECT_EQ(Drive.DataErasures() - Erasures, KeepUserData && Opal ? 0U : 1U);
    // SID is the MSID again, so the drive can be taken over anew.
    auto Sid = OpalStartSession(Session(), TcgUid::AdminSp, TcgUid::Sid, ReadMsid());
    ASSERT_TRUE(Sid);
    EXPECT_EQ(OpalEndSession(*Sid), EFI_SUCCESS);
  }
}

TEST_P(OpalDriveTest, StateSurvivesOnlyAsAWholeRecordOfItsOwnKind) {
  Enable();
  const auto Saved = Drive.Snapshot();
  ASSERT_TRUE(Saved);
  // This name hides the type Bytes for the rest of the test.
  std::vector<UINT8> Bytes(Saved->begin(), Saved->end());
  // Has the same MSID as Drive, so the kind is the difference that makes it refuse the record.
  OpalDevice Other(GetParam() == Ssc::Opal2 ? Ssc::Pyrite2 : Ssc::Opal2, Text(Msid));
  EXPECT_EQ(Other.Restore(Bytes), EFI_VOLUME_CORRUPTED);
  std::vector<UINT8> Short(Bytes.begin(), Bytes.end() - 1);
  EXPECT_EQ(Drive.Restore(Short), EFI_VOLUME_CORRUPTED);
  // Done last, because the two attempts above need the record undamaged. One changed byte at the
  // start of Sid is enough for a refusal.
  Bytes[offsetof(OpalModel::OPAL_DEVICE_STATE, Sid)] = 200;
  EXPECT_EQ(Drive.Restore(Bytes), EFI_VOLUME_CORRUPTED);
  // A drive that refused what it was given keeps its own state.
  EXPECT_EQ(OpalUtilVerifyPassword(Session(), Text(Owner), TcgUid::Admin1), EFI_SUCCESS);
}

TEST_P(OpalDriveTest, NoPasswordIsLeftInFreedMemoryAndAFailedAllocationIsReported) {
  Enable();
  // These steps send both passwords through the library, by setting the user's and by unlocking,
  // before the freed memory is searched for them.
  ASSERT_EQ(OpalUtilSetUserPassword(Session(), Text(Owner), Text(User)), EFI_SUCCESS);
  PowerCycle();
  ASSERT_EQ(OpalUtilUpdateGlobalLockingRange(Session(), Text(User), false, false), EFI_SUCCESS);
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Text(Owner)));
  EXPECT_FALSE(Fw().Pool().FreedMemoryHolds(Text(User)));

  // Made beforehand, so that the allocation failures below do not hit discovery, whose
  // expectations would then fail.
  const OPAL_SESSION Device = Session();
  ForEachAllocationFailure(
      [&] { return OpalUtilVerifyPassword(Device, Text(User), TcgUid::User1); },
      [&](EFI_STATUS Status) {
        // Running out of memory must not look like a wrong password: a security violation here
        // would be an error.
        EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES);
      });
}

TEST_P(OpalDriveTest, ADriveLockedAtTheFactoryOpensOnlyWithItsOwnersPassword) {
  // A drive of its own, which the fixture's Drive, Port and Session() do not reach; the port and
  // the session parameters are therefore built by hand below.
  OpalDevice Locked(GetParam(), Text(Msid));
  Locked.LockAtFactory(Text(Owner));
  // A zero-filled area holds no saved state, so the drive counts as new and keeps its factory
  // setup.
  std::array<UINT8, 2048> Fresh{};
  Locked.Load(Fresh);
  EXPECT_TRUE(Locked.Locked()) << "a new drive comes locked";
  std::array<UINT8, 2048> Saved{};
  // Saved while the drive is still locked and before the owner unlocks it; the last part of the
  // test loads this record into another drive.
  Locked.Save(Saved);
  InMachine([&] {
    SecurityPort Other{.Device = Locked};
    OPAL_SESSION Base{.Sscp = &Other.Protocol, .MediaId = Other.MediaId};
    const auto Info = OpalGetSupportedAttributesInfo(Base);
    ASSERT_TRUE(Info);
    Base.OpalBaseComId = Info->OpalBaseComId;
    EXPECT_EQ(OpalUtilUpdateGlobalLockingRange(Base, Text("guess"), false, false),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(OpalUtilUpdateGlobalLockingRange(Base, Text(Owner), false, false), EFI_SUCCESS);
  });
  EXPECT_FALSE(Locked.Locked());
  // A drive that is no longer new keeps what its owner made of it.
  OpalDevice Again(GetParam(), Text(Msid));
  Again.LockAtFactory(Text(Owner));
  Again.Load(Saved);
  EXPECT_TRUE(Again.Locked()) << "locked again at power-on, from its saved state";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpalDriveTest, testing::Values(Ssc::Opal2, Ssc::Pyrite2),
                         [](const testing::TestParamInfo<Ssc>& Info) {
                           // Becomes the end of the test's name, as in
                           // Kinds/OpalDriveTest.<test>/Opal2. GoogleTest wants these endings
                           // unique and made of letters, digits and underscores.
                           return Info.param == Ssc::Opal2 ? "Opal2" : "Pyrite2";
                         });

}  // namespace
