/*
 * Plays the trusted-computing side of a self-encrypting drive. Send takes a host packet and leaves
 * the reply in mResponse, and a following Receive hands that reply out once. Credentials, ranges
 * and locks live in mState, which Save and Load carry to and from the drive's stored block; the
 * session, the SID block and a waiting reply end with PowerCycle. Load therefore finishes with a
 * power cycle on either of its paths.
 */
#include "emulation/opal/opal_device.h"

#include "emulation/opal/opal_names.h"

namespace OpalModel {

using namespace Names;

namespace {

constexpr UINT32 FirstTsn = 0x1001;
// A ComPacket header: 4 reserved bytes, 4 for the ComID and its extension, then three 4-byte
// counts.
constexpr UINTN EmptyComPacketSize = 20;

constexpr UINT8 FeatureVersion1 = 0x10;

void StoreMsid(PIN_VALUE& Pin, Bytes Value) {
  Assert(Value.size() <= MostPin);
  Pin.Length = static_cast<UINT8>(CopyMemBounded(Pin.Value, Value));
}

// Compares only the bytes in use, so leftovers beyond Length do not matter. Length must not exceed
// the array, which Restore checks for stored pins.
bool SamePinValue(const PIN_VALUE& Left, const PIN_VALUE& Right) {
  return SameBytes(Bytes(Left.Value, Left.Length), Bytes(Right.Value, Right.Length));
}

// Length counts the bytes after this 4-byte header, so a descriptor of length 12 takes 16 bytes.
void WriteFeatureHeader(ByteWriter& Out, UINT16 Code, UINT8 Length) {
  Out.WriteBigEndian<UINT16>(Code);
  Out.Write(FeatureVersion1);
  Out.Write(Length);
}

void WriteZeros(ByteWriter& Out, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Out.Write(UINT8{0});
  }
}

}  // namespace

OpalDevice::OpalDevice(Ssc Kind, Bytes Msid) {
  mState.Signature = StateSignature;
  mState.Version = StateVersion;
  mState.Kind = static_cast<UINT8>(Kind);
  StoreMsid(mState.Msid, Msid);
  // The owner's PIN starts as the MSID, so the MSID has to be stored first.
  mState.Sid = mState.Msid;
  ResetLockingSp();
  mSession.Tsn = FirstTsn;
}

// Puts the locking side back to its inactive state with no users and no ranges set up. The SID and
// MSID are not touched.
void OpalDevice::ResetLockingSp() {
  mState.LockingSpActive = 0;
  std::ranges::fill(mState.Admins, PIN_VALUE{});
  std::ranges::fill(mState.Users, PIN_VALUE{});
  std::ranges::fill(mState.AdminEnabled, 0);
  std::ranges::fill(mState.UserEnabled, 0);
  mState.UsersMaySetReadLocked = 0;
  mState.UsersMaySetWriteLocked = 0;
  for (LOCKING_RANGE_STATE& Range : mState.Ranges) {
    Range = {.LockOnPowerCycle = 1};
  }
}

// Sets the flags even where locking is not enabled; they take effect only with the enable flags
// and an active Locking SP.
void OpalDevice::LockOnReset() {
  for (LOCKING_RANGE_STATE& Range : mState.Ranges) {
    if (Range.LockOnPowerCycle) {
      Range.ReadLocked = 1;
      Range.WriteLocked = 1;
    }
  }
}

void OpalDevice::PowerCycle() {
  // The session number is carried over, so the numbering does not start again after a power cycle.
  mSession = {.Tsn = mSession.Tsn};
  mSidBlocked = false;
  mCloseAfterAnswer = false;
  mResponseSize = 0;
  LockOnReset();
}

bool OpalDevice::ReadLocked(UINT64 Lba) const {
  if (!mState.LockingSpActive) {
    return false;
  }
  // Range 0 is the global range and applies to blocks that no other range covers.
  const LOCKING_RANGE_STATE* Covering = &mState.Ranges[0];
  for (const LOCKING_RANGE_STATE& Range : std::span(mState.Ranges).subspan(1)) {
    // The subtraction cannot wrap, as Lba >= Start is tested first, and it avoids an overflow of
    // Start + Length. With Start 100 and Length 50, block 149 is inside and 150 is not. A length
    // of 0 marks an unused range.
    if (Range.Length != 0 && Lba >= Range.Start && Lba - Range.Start < Range.Length) {
      Covering = &Range;
    }
  }
  return Covering->ReadLockEnabled && Covering->ReadLocked;
}

bool OpalDevice::WriteLocked(UINT64 Lba) const {
  if (!mState.LockingSpActive) {
    return false;
  }
  const LOCKING_RANGE_STATE* Covering = &mState.Ranges[0];
  for (const LOCKING_RANGE_STATE& Range : std::span(mState.Ranges).subspan(1)) {
    if (Range.Length != 0 && Lba >= Range.Start && Lba - Range.Start < Range.Length) {
      Covering = &Range;
    }
  }
  return Covering->WriteLockEnabled && Covering->WriteLocked;
}

// One answer for the whole drive, whichever range is locked. Discovery reports it, and NvmeDrive
// refuses data access on such an answer from its security device.
bool OpalDevice::Locked() const {
  return mState.LockingSpActive &&
         std::ranges::any_of(mState.Ranges, [](const LOCKING_RANGE_STATE& Range) {
           return Range.ReadLockEnabled && Range.ReadLocked;
         });
}

Result<SecretBuffer> OpalDevice::Snapshot() const { return SecretBuffer::CopyOf(AsBytes(mState)); }

void OpalDevice::Save(MutableBytes State) const { CopyMemBounded(State, AsBytes(mState)); }

void OpalDevice::Load(Bytes State) {
  // A new drive's block holds zeros: it keeps its factory state.
  if (State.size() < sizeof(OPAL_DEVICE_STATE) ||
      EFI_ERROR(Restore(State.first(sizeof(OPAL_DEVICE_STATE))))) {
    // Only a blank block gets the factory owner. A block with other contents that fails Restore
    // leaves mState's credentials as they were.
    if (mFactoryOwner.Length != 0 && IsAllZero(State)) {
      mState.Sid = mFactoryOwner;
      // Has to precede the lines below, since it clears what they set. It also leaves
      // LockOnPowerCycle set, so the power cycle that follows locks range 0 and the drive starts
      // out locked.
      ResetLockingSp();
      mState.LockingSpActive = 1;
      mState.Admins[0] = mState.Sid;
      mState.AdminEnabled[0] = 1;
      mState.Ranges[0].ReadLockEnabled = 1;
      mState.Ranges[0].WriteLockEnabled = 1;
    }
    PowerCycle();
  }
}

// Only remembers the owner; it takes effect at the next Load of a blank block, so it must be
// called before the drive is powered on. A longer value is cut to fit StoreMsid's limit.
void OpalDevice::LockAtFactory(Bytes Owner) {
  mFactoryOwner = {};
  StoreMsid(mFactoryOwner, Owner.first(std::min(Owner.size(), MostPin)));
}

// Checks everything before it assigns, so a refused block leaves mState unchanged. A block of
// another drive kind is refused too.
EFI_STATUS OpalDevice::Restore(Bytes State) {
  const auto Stored = ReadAt<OPAL_DEVICE_STATE>(State);
  if (!Stored || State.size() != sizeof(OPAL_DEVICE_STATE) || Stored->Signature != StateSignature ||
      Stored->Version != StateVersion || Stored->Kind != mState.Kind) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto Pins = {Stored->Msid, Stored->Sid};
  // The lengths come from storage and later size the spans over the PIN arrays; too large a length
  // would read past them.
  const bool PinsFit =
      std::ranges::all_of(Pins, [](const PIN_VALUE& Pin) { return Pin.Length <= MostPin; }) &&
      std::ranges::all_of(Stored->Admins,
                          [](const PIN_VALUE& Pin) { return Pin.Length <= MostPin; }) &&
      std::ranges::all_of(Stored->Users,
                          [](const PIN_VALUE& Pin) { return Pin.Length <= MostPin; });
  if (!PinsFit) {
    return EFI_VOLUME_CORRUPTED;
  }
  mState = *Stored;
  PowerCycle();
  return EFI_SUCCESS;
}

EFI_STATUS OpalDevice::Send(UINT8 ProtocolId, UINT16 SpSpecific, Bytes Data) {
  if (ProtocolId == TperResetProtocol && SpSpecific == BlockSidComId) {
    // The payload is not looked at. The block lasts until the next power cycle.
    mSidBlocked = true;
    return EFI_SUCCESS;
  }
  if (ProtocolId != ManagementProtocol || SpSpecific != BaseComId) {
    mFaults++;
    return EFI_UNSUPPORTED;
  }
  // A packet error is not a transport error: Send still succeeds, and the host learns of it from
  // the empty ComPacket that the next Receive returns.
  if (EFI_ERROR(HandleComPacket(Data))) {
    Refuse();
  }
  return EFI_SUCCESS;
}

EFI_STATUS OpalDevice::Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Data,
                               UINTN& Transferred) {
  Transferred = 0;
  std::array<UINT8, ResponseSize> Answer{};
  UINTN Size = 0;
  if (ProtocolId == ManagementProtocol && SpSpecific == DiscoveryComId) {
    Size = TRY(Discovery(Answer));
  } else if (ProtocolId == InformationProtocol && SpSpecific == 0) {
    // The first 8 bytes are the header, ending in the big-endian list length 3, followed by the
    // three protocol numbers.
    const UINT8 Supported[] = {
        0, 0, 0, 0, 0, 0, 0, 3, InformationProtocol, ManagementProtocol, TperResetProtocol};
    Size = CopyMemBounded(Answer, Supported);
  } else if (ProtocolId == ManagementProtocol && SpSpecific == BaseComId) {
    if (mResponseSize == 0) {
      // Nothing to send: a ComPacket header alone, with nothing outstanding.
      ByteWriter Header(Answer);
      Header.WriteBigEndian<UINT32>(0);
      Header.WriteBigEndian<UINT16>(BaseComId);
      // The 14 bytes after the ComID are already zero in Answer.
      Size = EmptyComPacketSize;
    } else {
      Size = CopyMemBounded(Answer, Bytes(mResponse).first(mResponseSize));
      mResponseSize = 0;
    }
  } else {
    mFaults++;
    return EFI_UNSUPPORTED;
  }
  std::ranges::fill(Data, 0);
  Transferred = CopyMemBounded(Data, Bytes(Answer).first(Size));
  return EFI_SUCCESS;
}

void OpalDevice::Answer(UINT32 Tsn, UINT32 Hsn, Bytes Payload) {
  // Replaces any reply still waiting.
  const auto Size = WriteDeviceComPacket(mResponse, BaseComId, Tsn, Hsn, Payload);
  Assert(static_cast<bool>(Size));
  mResponseSize = *Size;
}

void OpalDevice::Refuse() {
  mFaults++;
  mResponseSize = 0;
}

Result<UINTN> OpalDevice::Discovery(MutableBytes Out) const {
  constexpr UINT8 TperSyncAndStreaming = 0x11;
  constexpr UINT8 HardwareResetClearsBlock = 0x01;
  constexpr UINT8 OverwriteRemoval = 0x01;
  const bool Opal = static_cast<Ssc>(mState.Kind) == Ssc::Opal2;
  ByteWriter Writer(Out);
  Writer.WriteBigEndian<UINT32>(0);  // length, filled in below
  Writer.WriteBigEndian<UINT32>(1);  // data structure revision
  WriteZeros(Writer, 40);
  WriteFeatureHeader(Writer, 0x0001, 12);  // TPer
  Writer.Write(TperSyncAndStreaming);
  WriteZeros(Writer, 11);
  WriteFeatureHeader(Writer, 0x0002, 12);  // Locking: supported, enabled, locked, encryption
  // LockingSpActive has to be 0 or 1 for the shift to hit its bit alone. An active, locked Opal
  // drive gives 1 + 2 + 4 + 8 = 0x0F.
  Writer.Write(
      static_cast<UINT8>(1 | (mState.LockingSpActive << 1) | (Locked() << 2) | (Opal << 3)));
  WriteZeros(Writer, 11);
  WriteFeatureHeader(Writer, Opal ? 0x0203 : 0x0303, 16);
  Writer.WriteBigEndian<UINT16>(BaseComId);
  Writer.WriteBigEndian<UINT16>(1);
  if (Opal) {
    Writer.Write(UINT8{0});  // no range crossing
    Writer.WriteBigEndian<UINT16>(AdminCount);
    Writer.WriteBigEndian<UINT16>(UserCount);
  } else {
    // Stands in for the 1 + 2 + 2 bytes of the other branch, so both descriptors come to 16 bytes.
    WriteZeros(Writer, 5);
  }
  WriteZeros(Writer, 2);  // C_PIN_SID starts as the MSID, and a revert makes it the MSID again
  WriteZeros(Writer, 5);
  WriteFeatureHeader(Writer, 0x0402, 12);  // Block SID
  // Bit 0 tells that the SID no longer equals the MSID, bit 1 that SID authentication is blocked.
  Writer.Write(static_cast<UINT8>(!SamePinValue(mState.Sid, mState.Msid) | (mSidBlocked << 1)));
  Writer.Write(HardwareResetClearsBlock);
  WriteZeros(Writer, 10);
  if (!Opal) {
    WriteFeatureHeader(Writer, 0x0404, 32);  // data removal mechanism
    WriteZeros(Writer, 1);
    Writer.Write(OverwriteRemoval);
    WriteZeros(Writer, 30);
  }
  const UINTN Size = TRY(Writer.Finish()).size();
  ByteWriter Length(Out.first(sizeof(UINT32)));
  // The length does not count its own 4 bytes. For Opal the response is 48 + 16 + 16 + 20 + 16 =
  // 116 bytes, so 112 is written.
  Length.WriteBigEndian(static_cast<UINT32>(Size - sizeof(UINT32)));
  return Size;
}

EFI_STATUS OpalDevice::HandleComPacket(Bytes Data) {
  const HostPacket Packet = TRY(ReadHostComPacket(Data, BaseComId));
  WireReader In(Packet.Payload);
  // Session numbers of zero address the session manager, which works without an open session. Any
  // other packet must carry both numbers of the open one.
  if (Packet.Tsn == 0 && Packet.Hsn == 0) {
    return HandleSessionManager(In);
  }
  if (!mSession.Open || Packet.Tsn != mSession.Tsn || Packet.Hsn != mSession.Hsn) {
    return EFI_PROTOCOL_ERROR;
  }
  if (In.Take(EndOfSessionToken)) {
    // The token has to be the whole payload; with anything after it the session stays open and the
    // packet is refused.
    if (!In.AtEnd()) {
      return EFI_PROTOCOL_ERROR;
    }
    mSession.Open = false;
    const UINT8 Closed[] = {EndOfSessionToken};
    Answer(Packet.Tsn, Packet.Hsn, Closed);
    return EFI_SUCCESS;
  }
  return HandleMethod(In);
}

}  // namespace OpalModel
