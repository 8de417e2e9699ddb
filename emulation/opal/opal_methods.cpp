// The session manager and the methods of the Admin SP and the Locking SP.
#include "emulation/opal/opal_device.h"
#include "emulation/opal/opal_names.h"

namespace OpalModel {

using namespace Names;

namespace {

// Carries out one host call at a time against the stored state and builds the reply. ReadCall
// splits a payload into an object, a method and its parameters. HandleSessionManager uses them to
// open the single session once Authenticate agrees. HandleMethod dispatches within that session,
// and the handlers judge rights by the SP and authority recorded in mSession. A handler returns
// either a status byte for the host or an error for parameters that do not parse. Both end in
// WriteReply and Answer, whereas a malformed call envelope returns early with no answer built
// here.
constexpr UINTN AnswerSize = 1024;

// Turns a UID into an index in a run of consecutive UIDs, with Count meaning "not in this run".
// For User1Uid and a count of 8, a UID ending in 30003 gives 2 and one ending in 30009 gives 8.
// The first comparison keeps the unsigned subtraction from wrapping, and callers must test the
// result against Count before they index with it.
UINTN RowOf(UINT64 Uid, UINT64 First, UINTN Count) {
  return Uid >= First && Uid - First < Count ? Uid - First : Count;
}

bool SamePin(const PIN_VALUE& Pin, Bytes Challenge) {
  return SameBytes(Bytes(Pin.Value, Pin.Length), Challenge);
}

// A value over 32 bytes is refused before the old PIN is touched. Clearing the whole record first
// leaves no bytes of a longer old PIN behind a shorter new one.
UINT8 StorePin(PIN_VALUE& Pin, Bytes Value) {
  if (Value.size() > MostPin) {
    return InvalidParameter;
  }
  Pin = {};
  Pin.Length = static_cast<UINT8>(CopyMemBounded(Pin.Value, Value));
  return Success;
}

// Only 0 and 1 count as booleans; a larger number is a protocol error, not true.
Result<bool> ReadBoolean(WireReader& In) {
  const UINT64 Value = TRY(In.Number());
  if (Value > 1) {
    return EFI_PROTOCOL_ERROR;
  }
  return Value == 1;
}

struct MethodCall {
  UINT64 Invoking = 0;
  UINT64 Method = 0;
  Bytes Parameters;
};

/// Call, the two UIDs, the parameter list, End of Data and the host's empty status list, which
/// must end the payload.
Result<MethodCall> ReadCall(WireReader& In) {
  TRY(In.Expect(CallToken));
  // Braced initializers run from left to right, so the invoking UID is read before the method UID,
  // as they stand on the wire. The two fields must stay in this order.
  MethodCall Call{.Invoking = TRY(In.Uid()), .Method = TRY(In.Uid())};
  TRY(In.Expect(StartListToken));
  Call.Parameters = TRY(TakeListBody(In));
  TRY(In.Expect(EndOfDataToken));
  TRY(In.Expect(StartListToken));
  for (int Reserved = 0; Reserved < 3; Reserved++) {
    if (TRY(In.Number()) != 0) {
      return EFI_PROTOCOL_ERROR;
    }
  }
  TRY(In.Expect(EndListToken));
  if (!In.AtEnd()) {
    return EFI_PROTOCOL_ERROR;
  }
  return Call;
}

/// The result list, End of Data and the status list; a failed method has no results.
void WriteReply(WireWriter& Out, UINT8 Status, Bytes Results) {
  Out.Token(StartListToken);
  // Get may have written part of its list before it failed, so the results are dropped here rather
  // than in each method.
  if (Status == Success) {
    Out.Raw(Results);
  }
  Out.Token(EndListToken);
  Out.Token(EndOfDataToken);
  Out.Token(StartListToken);
  Out.Number(Status);
  Out.Number(0);
  Out.Number(0);
  Out.Token(EndListToken);
}

void NamedNumber(WireWriter& Out, UINT64 Name, UINT64 Value) {
  Out.Token(StartNameToken);
  Out.Number(Name);
  Out.Number(Value);
  Out.Token(EndNameToken);
}

}  // namespace

// Decides whether a session may start and returns the status for the host; it changes nothing. A
// wrong PIN, a blocked SID and a disabled authority all give NotAuthorized, so the host cannot
// tell them apart.
UINT8 OpalDevice::Authenticate(UINT64 Sp, UINT64 Authority, Bytes Challenge,
                               bool HasChallenge) const {
  // This comes before the Anybody check, so an inactive Locking SP admits no session at all, not
  // even one without credentials.
  if (Sp == LockingSpUid && !mState.LockingSpActive) {
    return InvalidParameter;
  }
  if (Sp != AdminSpUid && Sp != LockingSpUid) {
    return InvalidParameter;
  }
  // Anybody needs no challenge, and one that is sent along is ignored.
  if (Authority == AnybodyUid) {
    return Success;
  }
  if (!HasChallenge) {
    return NotAuthorized;
  }
  // SID is the one authority with a PIN in the Admin SP. Once it is blocked, even the right PIN is
  // refused.
  if (Sp == AdminSpUid) {
    return Authority == SidUid && !mSidBlocked && SamePin(mState.Sid, Challenge) ? Success
                                                                                 : NotAuthorized;
  }
  // The enabled flag is tested along with the PIN, so a disabled authority cannot sign in even
  // with the right one.
  if (const UINTN Admin = RowOf(Authority, Admin1Uid, AdminCount); Admin < AdminCount) {
    return mState.AdminEnabled[Admin] && SamePin(mState.Admins[Admin], Challenge) ? Success
                                                                                  : NotAuthorized;
  }
  if (const UINTN User = RowOf(Authority, User1Uid, UserCount); User < UserCount) {
    return mState.UserEnabled[User] && SamePin(mState.Users[User], Challenge) ? Success
                                                                              : NotAuthorized;
  }
  return NotAuthorized;
}

// Three positional parameters come first: the host's session number, the SP and the write flag.
// The named ones after them are optional and may come in either order; without a signing authority
// the session belongs to Anybody.
EFI_STATUS OpalDevice::HandleSessionManager(WireReader& In) {
  const MethodCall Call = TRY(ReadCall(In));
  if (Call.Invoking != SessionManagerUid || Call.Method != StartSessionMethod) {
    return EFI_PROTOCOL_ERROR;
  }
  WireReader Parameters(Call.Parameters);
  const UINT64 Hsn = TRY(Parameters.Number());
  const UINT64 Sp = TRY(Parameters.Uid());
  const bool Write = TRY(ReadBoolean(Parameters));
  UINT64 Authority = AnybodyUid;
  Bytes Challenge;
  bool HasChallenge = false;
  while (!Parameters.AtEnd()) {
    TRY(Parameters.Expect(StartNameToken));
    const UINT64 Name = TRY(Parameters.Number());
    if (Name == HostChallengeName) {
      Challenge = TRY(Parameters.Octets());
      HasChallenge = true;
    } else if (Name == HostSigningAuthorityName) {
      Authority = TRY(Parameters.Uid());
    } else {
      return EFI_PROTOCOL_ERROR;
    }
    TRY(Parameters.Expect(EndNameToken));
  }
  // Zero is refused, and so is a number above 32 bits, because the session keeps it as a UINT32
  // and the cast below would cut it.
  if (Hsn == 0 || Hsn > std::numeric_limits<UINT32>::max()) {
    return EFI_PROTOCOL_ERROR;
  }
  // With a session already open the credentials are not looked at, and that session stays as it
  // is.
  const UINT8 Status =
      mSession.Open ? NoSessionsAvailable : Authenticate(Sp, Authority, Challenge, HasChallenge);
  if (Status == Success) {
    // The new value is built in full before it is assigned, so Tsn is still the previous session's
    // number here and each new session gets the next one. A refused start does not use up a
    // number.
    mSession = {.Open = true,
                .Write = Write,
                .Tsn = mSession.Tsn + 1,
                .Hsn = static_cast<UINT32>(Hsn),
                .Sp = Sp,
                .Authority = Authority};
  }
  std::array<UINT8, AnswerSize> Payload{};
  std::array<UINT8, 32> Numbers{};
  WireWriter Results(Numbers);
  Results.Number(Hsn);
  // After a refusal this is still the earlier session's number, but WriteReply leaves the results
  // out then.
  Results.Number(mSession.Tsn);
  WireWriter Out(Payload);
  Out.Token(CallToken);
  Out.Uid(SessionManagerUid);
  Out.Uid(SyncSessionMethod);
  WriteReply(Out, Status, TRY(Results.Finish()));
  // This reply goes out under session numbers 0 and 0; the host learns the new pair from the
  // results inside it.
  Answer(0, 0, TRY(Out.Finish()));
  return EFI_SUCCESS;
}

// Runs one method in the current session. Two kinds of failure stay apart: a broken envelope
// leaves through TRY without an answer, while bad parameters inside a sound envelope count as a
// fault and are still answered, with InvalidParameter.
EFI_STATUS OpalDevice::HandleMethod(WireReader& In) {
  const MethodCall Call = TRY(ReadCall(In));
  WireReader Parameters(Call.Parameters);
  std::array<UINT8, AnswerSize> ResultSpace{};
  WireWriter Results(ResultSpace);
  // A method UID that no case matches keeps this status, so the host gets an ordinary refusal and
  // no fault is counted.
  Result<UINT8> Status = InvalidParameter;
  switch (Call.Method) {
    case GetMethod:
      Status = Get(Call.Invoking, Parameters, Results);
      break;
    case SetMethod:
      Status = Set(Call.Invoking, Parameters);
      break;
    case ActivateMethod:
      // Activate takes no parameters, so anything in the list is a protocol error and the method
      // does not run.
      Status = Parameters.AtEnd() ? Result<UINT8>(Activate(Call.Invoking)) : EFI_PROTOCOL_ERROR;
      break;
    case RevertSpMethod:
      Status = RevertSp(Call.Invoking, Parameters);
      break;
    case RevertMethod:
      Status = Parameters.AtEnd() ? Result<UINT8>(Revert(Call.Invoking)) : EFI_PROTOCOL_ERROR;
      break;
  }
  if (!Status) {
    // Parameters that do not parse: the host broke the protocol.
    mFaults++;
  }
  std::array<UINT8, AnswerSize> Payload{};
  WireWriter Out(Payload);
  WriteReply(Out, Status.ValueOr(InvalidParameter), TRY(Results.Finish()));
  Answer(mSession.Tsn, mSession.Hsn, TRY(Out.Finish()));
  // The session closes only after Answer has used its numbers, so the host receives the result of
  // the revert that ended it. Tsn is left alone, for the next session to count on from.
  if (mCloseAfterAnswer) {
    mSession.Open = false;
    mCloseAfterAnswer = false;
  }
  return EFI_SUCCESS;
}

// Admin rights follow from how the session was opened. PINs and enabled flags are checked in
// Authenticate, not here, so changing them does not alter the rights of a session already open.
bool OpalDevice::IsAdmin() const {
  return mSession.Sp == LockingSpUid &&
         RowOf(mSession.Authority, Admin1Uid, AdminCount) < AdminCount;
}

// Reads an optional first and last column, then lets GetColumns fill the result list. Without
// bounds every readable column is returned.
Result<UINT8> OpalDevice::Get(UINT64 Object, WireReader& In, WireWriter& Out) {
  UINT64 First = 0;
  UINT64 Last = std::numeric_limits<UINT64>::max();
  TRY(In.Expect(StartListToken));
  while (!In.Take(EndListToken)) {
    TRY(In.Expect(StartNameToken));
    const UINT64 Name = TRY(In.Number());
    const UINT64 Value = TRY(In.Number());
    TRY(In.Expect(EndNameToken));
    if (Name == StartColumnName) {
      First = Value;
    } else if (Name == EndColumnName) {
      Last = Value;
    } else {
      return InvalidParameter;  // rows are for tables of bytes, which this device has none of
    }
  }
  if (!In.AtEnd()) {
    return EFI_PROTOCOL_ERROR;
  }
  // Both bounds are inclusive: first 5 and last 6 return the two lock-enabled columns. A first
  // above the last selects nothing, which yields an empty list and not an error.
  const auto Wanted = [&](UINT64 Column) { return Column >= First && Column <= Last; };
  Out.Token(StartListToken);
  const UINT8 Status = GetColumns(Object, Wanted, Out);
  Out.Token(EndListToken);
  return Status;
}

// Picks the readable object by the session's SP as well as the UID. An object that may be read
// gives Success even if none of its columns was wanted.
UINT8 OpalDevice::GetColumns(UINT64 Object, FunctionRef<bool(UINT64)> Wanted, WireWriter& Out) {
  const bool AdminSp = mSession.Sp == AdminSpUid;
  // No authority is checked for the MSID, so a session opened as Anybody can read it.
  if (AdminSp && Object == CPinMsidUid) {
    if (Wanted(PinColumn)) {
      Out.Token(StartNameToken);
      Out.Number(PinColumn);
      Out.Octets(Bytes(mState.Msid.Value, mState.Msid.Length));
      Out.Token(EndNameToken);
    }
    return Success;
  }
  // Here the Locking SP's UID names an object read from within the Admin SP. Any authority may
  // read it, so a host can see whether the SP is active before it signs in.
  if (AdminSp && Object == LockingSpUid) {
    if (Wanted(LifeCycleColumn)) {
      NamedNumber(Out, LifeCycleColumn,
                  mState.LockingSpActive ? Manufactured : ManufacturedInactive);
    }
    return Success;
  }
  const UINTN Range = RangeOf(Object);
  if (!AdminSp && Range < RangeCount) {
    if (!IsAdmin()) {
      return NotAuthorized;
    }
    const LOCKING_RANGE_STATE& Row = mState.Ranges[Range];
    const std::pair<UINT64, UINT64> Columns[] = {
        {RangeStartColumn, Row.Start},
        {RangeLengthColumn, Row.Length},
        {ReadLockEnabledColumn, Row.ReadLockEnabled},
        {WriteLockEnabledColumn, Row.WriteLockEnabled},
        {ReadLockedColumn, Row.ReadLocked},
        {WriteLockedColumn, Row.WriteLocked},
    };
    for (const auto& [Column, Value] : Columns) {
      if (Wanted(Column)) {
        NamedNumber(Out, Column, Value);
      }
    }
    return Success;
  }
  // PINs other than the MSID are never read back, and nothing else is readable here.
  return NotAuthorized;
}

// Maps a UID to an index in Ranges, with RangeCount meaning that it is no range of this drive.
UINTN OpalDevice::RangeOf(UINT64 Object) const {
  if (Object == GlobalRangeUid) {
    return 0;
  }
  // On Pyrite the count is 0, so RowOf returns 0 for any UID, the test below fails and only the
  // global range exists. On Opal, Range1Uid + 2 is row 2 and therefore index 3, as index 0 is the
  // global range.
  const UINTN Ranges = static_cast<Ssc>(mState.Kind) == Ssc::Opal2 ? RangeCount - 1 : 0;
  const UINTN Row = RowOf(Object, Range1Uid, Ranges);
  return Row < Ranges ? 1 + Row : RangeCount;
}

// The parameter is one named value holding a list of column and value pairs. Set reads the names
// and their end tokens, while SetColumn reads the value, whose form depends on the column.
Result<UINT8> OpalDevice::Set(UINT64 Object, WireReader& In) {
  TRY(In.Expect(StartNameToken));
  if (TRY(In.Number()) != ValuesName) {
    return InvalidParameter;  // no table here is addressed by rows
  }
  TRY(In.Expect(StartListToken));
  // A session started without the write flag may not set anything, whatever its authority.
  if (!mSession.Write) {
    return NotAuthorized;
  }
  // A Set changes all its columns or none.
  const OPAL_DEVICE_STATE Before = mState;
  while (!In.Take(EndListToken)) {
    TRY(In.Expect(StartNameToken));
    const UINT64 Column = TRY(In.Number());
    const auto Status = SetColumn(Object, Column, In);
    if (!Status || *Status != Success) {
      mState = Before;
      return Status;
    }
    TRY(In.Expect(EndNameToken));
  }
  TRY(In.Expect(EndNameToken));
  if (!In.AtEnd()) {
    mState = Before;
    return EFI_PROTOCOL_ERROR;
  }
  return Success;
}

// Finds the field that an object and column stand for and checks the right to change it. The
// object has to be settled first, since column 3 is a PIN, a range start or an access expression
// depending on it.
Result<UINT8> OpalDevice::SetColumn(UINT64 Object, UINT64 Column, WireReader& In) {
  if (mSession.Sp == AdminSpUid) {
    if (Object != CPinSidUid || Column != PinColumn) {
      return NotAuthorized;
    }
    const Bytes Pin = TRY(In.Octets());
    // In the Admin SP only SID's own PIN can be set, and only by SID.
    return mSession.Authority == SidUid ? StorePin(mState.Sid, Pin) : NotAuthorized;
  }
  // The four UID runs do not overlap, so at most one of these is a real row and the others hold
  // their count.
  const UINTN AdminPin = RowOf(Object, CPinAdmin1Uid, AdminCount);
  const UINTN UserPin = RowOf(Object, CPinUser1Uid, UserCount);
  const UINTN Admin = RowOf(Object, Admin1Uid, AdminCount);
  const UINTN User = RowOf(Object, User1Uid, UserCount);
  if ((AdminPin < AdminCount || UserPin < UserCount) && Column == PinColumn) {
    const Bytes Pin = TRY(In.Octets());
    // A user may change their own PIN without an admin. The PIN row is matched to the authority by
    // index: row 2 belongs to User1Uid + 2.
    const bool Own = UserPin < UserCount && mSession.Authority == User1Uid + UserPin;
    if (!IsAdmin() && !Own) {
      return NotAuthorized;
    }
    return StorePin(AdminPin < AdminCount ? mState.Admins[AdminPin] : mState.Users[UserPin], Pin);
  }
  if ((Admin < AdminCount || User < UserCount) && Column == EnabledColumn) {
    const bool Enabled = TRY(ReadBoolean(In));
    if (!IsAdmin()) {
      return NotAuthorized;
    }
    (Admin < AdminCount ? mState.AdminEnabled[Admin] : mState.UserEnabled[User]) = Enabled;
    return Success;
  }
  if (const UINTN Range = RangeOf(Object); Range < RangeCount) {
    return SetRangeColumn(Range, Column, In);
  }
  if ((Object == AceSetReadLockedUid || Object == AceSetWriteLockedUid) &&
      Column == BooleanExprColumn) {
    return SetAce(Object, In);
  }
  return InvalidParameter;
}

Result<UINT8> OpalDevice::SetRangeColumn(UINTN Range, UINT64 Column, WireReader& In) {
  LOCKING_RANGE_STATE& Row = mState.Ranges[Range];
  const UINTN User = RowOf(mSession.Authority, User1Uid, UserCount);
  // Users get rights on the global range alone, by one bit each: User1Uid + 1 is row 1 and needs
  // mask 0x02. For any other authority RowOf gives 8, and the test before HasBit keeps that from
  // being used as a bit number.
  const auto UserMay = [&](UINT8 Users) {
    return Range == 0 && User < UserCount && HasBit(Users, static_cast<unsigned>(User));
  };
  if (Column == RangeStartColumn || Column == RangeLengthColumn) {
    const UINT64 Value = TRY(In.Number());
    if (Range == 0) {
      return InvalidParameter;  // the global range covers what the others do not
    }
    if (!IsAdmin()) {
      return NotAuthorized;
    }
    (Column == RangeStartColumn ? Row.Start : Row.Length) = Value;
    return Success;
  }
  if (Column == LockOnResetColumn) {
    bool PowerCycle = false;
    TRY(In.Expect(StartListToken));
    while (!In.Take(EndListToken)) {
      PowerCycle = PowerCycle || TRY(In.Number()) == PowerCycleReset;
    }
    if (!IsAdmin()) {
      return NotAuthorized;
    }
    Row.LockOnPowerCycle = PowerCycle;
    return Success;
  }
  UINT8* Flag = nullptr;
  // Admins may set all four flags. The user masks widen this for ReadLocked and WriteLocked only,
  // so a user can lock or unlock the global range but not turn locking on or off.
  bool Allowed = IsAdmin();
  switch (Column) {
    case ReadLockEnabledColumn:
      Flag = &Row.ReadLockEnabled;
      break;
    case WriteLockEnabledColumn:
      Flag = &Row.WriteLockEnabled;
      break;
    case ReadLockedColumn:
      Flag = &Row.ReadLocked;
      Allowed = Allowed || UserMay(mState.UsersMaySetReadLocked);
      break;
    case WriteLockedColumn:
      Flag = &Row.WriteLocked;
      Allowed = Allowed || UserMay(mState.UsersMaySetWriteLocked);
      break;
    default:
      return InvalidParameter;
  }
  const bool Value = TRY(ReadBoolean(In));
  if (!Allowed) {
    return NotAuthorized;
  }
  *Flag = Value;
  return Success;
}

Result<UINT8> OpalDevice::SetAce(UINT64 Object, WireReader& In) {
  // A postfix expression of authority references joined by OR.
  UINT8 Users = 0;
  // Only the numbers of references and operators are kept, beside a local mask, so an expression
  // refused halfway leaves the stored rights unchanged.
  UINTN References = 0;
  UINTN Operators = 0;
  TRY(In.Expect(StartListToken));
  while (!In.Take(EndListToken)) {
    TRY(In.Expect(StartNameToken));
    const Bytes Half = TRY(In.Octets());
    if (Half.size() != sizeof(UINT32)) {
      return EFI_PROTOCOL_ERROR;
    }
    // The name of each element is a four-byte half UID in big-endian order, swapped here to
    // compare with the constants.
    const UINT32 Kind = std::byteswap(TRY(ReadAt<UINT32>(Half)));
    if (Kind == AuthorityReferenceHalfUid) {
      const UINT64 Authority = TRY(In.Uid());
      const UINTN User = RowOf(Authority, User1Uid, UserCount);
      if (User < UserCount) {
        Users |= static_cast<UINT8>(1U << User);
      } else if (Authority != AdminsUid && RowOf(Authority, Admin1Uid, AdminCount) == AdminCount) {
        return InvalidParameter;
      }
      References++;
    } else if (Kind == BooleanOperatorHalfUid) {
      if (TRY(In.Number()) != BooleanOr) {
        return InvalidParameter;
      }
      Operators++;
    } else {
      return EFI_PROTOCOL_ERROR;
    }
    TRY(In.Expect(EndNameToken));
  }
  // Joining n references takes n - 1 operators. User1 and User2 with one OR pass and give mask
  // 0x03; the same two without it are refused, as is an empty list. The mask replaces the old one,
  // so users left out lose the right.
  if (References == 0 || Operators + 1 != References) {
    return InvalidParameter;
  }
  if (!IsAdmin()) {
    return NotAuthorized;
  }
  (Object == AceSetReadLockedUid ? mState.UsersMaySetReadLocked : mState.UsersMaySetWriteLocked) =
      Users;
  return Success;
}

UINT8 OpalDevice::Activate(UINT64 Object) {
  if (mSession.Sp != AdminSpUid || mSession.Authority != SidUid) {
    return NotAuthorized;
  }
  if (Object != LockingSpUid) {
    return InvalidParameter;
  }
  // Activating an SP that is already active succeeds and changes nothing, so its PINs and ranges
  // survive a repeated call.
  if (!mState.LockingSpActive) {
    ResetLockingSp();
    mState.LockingSpActive = 1;
    // Admin1 starts with a copy of SID's current PIN. The two are separate from then on, and
    // changing one does not change the other.
    mState.Admins[0] = mState.Sid;
    mState.AdminEnabled[0] = 1;
  }
  return Success;
}

// Resets the Locking SP from within its own session; SID's PIN stays as it is. All parameters are
// checked before anything changes.
Result<UINT8> OpalDevice::RevertSp(UINT64 Object, WireReader& In) {
  bool Keep = false;
  if (!In.AtEnd()) {
    TRY(In.Expect(StartNameToken));
    if (TRY(In.Number()) != KeepGlobalRangeKeyName) {
      return InvalidParameter;
    }
    Keep = TRY(ReadBoolean(In));
    TRY(In.Expect(EndNameToken));
    // The keep parameter is known on Opal only; a Pyrite drive refuses it even when its value is
    // false.
    if (!In.AtEnd() || static_cast<Ssc>(mState.Kind) != Ssc::Opal2) {
      return InvalidParameter;
    }
  }
  // ThisSpUid means the SP of the open session, and IsAdmin makes sure that this is the Locking
  // SP.
  if (Object != ThisSpUid || !IsAdmin()) {
    return NotAuthorized;
  }
  // Pyrite 2 removes the user data; Opal makes a new global range key unless told to keep it.
  if (!Keep) {
    mState.DataErasures++;
  }
  ResetLockingSp();
  mCloseAfterAnswer = true;
  return Success;
}

// Needs SID in the Admin SP, and resets both SPs. Unlike RevertSp it has no way to keep the data,
// so it always counts an erasure, whether or not the Locking SP was active.
UINT8 OpalDevice::Revert(UINT64 Object) {
  if (mSession.Sp != AdminSpUid || mSession.Authority != SidUid) {
    return NotAuthorized;
  }
  if (Object != AdminSpUid) {
    return InvalidParameter;
  }
  // SID falls back to the MSID, which any session in the Admin SP can read.
  mState.Sid = mState.Msid;
  ResetLockingSp();
  mState.DataErasures++;
  mCloseAfterAnswer = true;
  return Success;
}

}  // namespace OpalModel
