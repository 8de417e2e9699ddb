// A drive's TCG Opal 2 or Pyrite 2 security subsystem, from the device's side: Level 0 discovery,
// the session manager, the Admin SP and the Locking SP with their credentials, authorities,
// locking ranges and access control, activation and revert. It keeps the state that a drive keeps
// across power cycles as one record, and locks its ranges at power-on as LockOnReset says.
#pragma once

#include "emulation/opal/tcg_wire.h"
#include "emulation/security_device.h"
#include "framework/functional.h"
#include "framework/memory.h"

namespace OpalModel {

enum class Ssc : UINT8 { Opal2 = 1, Pyrite2 = 2 };

inline constexpr UINTN MostPin = 32;
inline constexpr UINTN AdminCount = 4;
inline constexpr UINTN UserCount = 8;
/// The global range, then ranges 1 to 8 (Opal; a Pyrite drive has only the global range).
inline constexpr UINTN RangeCount = 9;
inline constexpr UINT16 BaseComId = 0x07FE;
inline constexpr UINTN ResponseSize = 2048;

struct PIN_VALUE {
  UINT8 Length;
  UINT8 Value[MostPin];
};
static_assert(sizeof(PIN_VALUE) == 33);

struct LOCKING_RANGE_STATE {
  UINT64 Start;
  UINT64 Length;
  UINT8 ReadLockEnabled;
  UINT8 WriteLockEnabled;
  UINT8 ReadLocked;
  UINT8 WriteLocked;
  UINT8 LockOnPowerCycle;
  UINT8 Reserved[3];
};
static_assert(sizeof(LOCKING_RANGE_STATE) == 24);

/// What the drive stores. The layout is the drive image's, so it only grows at the end.
struct OPAL_DEVICE_STATE {
  UINT32 Signature;
  UINT16 Version;
  UINT8 Kind;  // Ssc
  UINT8 LockingSpActive;
  LOCKING_RANGE_STATE Ranges[RangeCount];
  /// Counts the times the user data were erased: a new media key, or the data removal mechanism.
  UINT32 DataErasures;
  UINT32 Reserved1;
  PIN_VALUE Msid;
  PIN_VALUE Sid;
  PIN_VALUE Admins[AdminCount];
  PIN_VALUE Users[UserCount];
  UINT8 AdminEnabled[AdminCount];
  UINT8 UserEnabled[UserCount];
  /// Users (bit n for User n+1) whom the global range's ACEs let set ReadLocked and WriteLocked.
  UINT8 UsersMaySetReadLocked;
  UINT8 UsersMaySetWriteLocked;
  UINT8 Reserved2[4];
};
static_assert(sizeof(OPAL_DEVICE_STATE) == 712);
static_assert(offsetof(OPAL_DEVICE_STATE, Msid) == 232);
static_assert(offsetof(OPAL_DEVICE_STATE, UsersMaySetReadLocked) == 706);

inline constexpr UINT32 StateSignature = 0x4C41504F;  // "OPAL"
inline constexpr UINT16 StateVersion = 1;

class OpalDevice final : public SecurityDevice {
 public:
  /// A drive as it leaves the factory, with this MSID (at most 32 bytes).
  OpalDevice(Ssc Kind, Bytes Msid);

  EFI_STATUS Send(UINT8 ProtocolId, UINT16 SpSpecific, Bytes Data) override;
  EFI_STATUS Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Data,
                     UINTN& Transferred) override;
  bool Locked() const override;
  void Save(MutableBytes State) const override;
  /// A state that is not this device's own leaves it as it was.
  void Load(Bytes State) override;

  /// The stored record alone, in a copy that wipes itself: it holds the drive's credentials.
  Result<SecretBuffer> Snapshot() const;
  /// EFI_VOLUME_CORRUPTED for a record of another size or kind, or with impossible values.
  EFI_STATUS Restore(Bytes State);

  /// Power off and on with the state kept.
  void PowerCycle();

  /// A drive that its owner locked before it reached the machine, as a drive with a password in
  /// the machine description is: when its state is new, SID and Admin1 take Owner, the Locking SP
  /// is active and the global range locks for reading and writing. At most 32 bytes count.
  void LockAtFactory(Bytes Owner);

  /// Whether reads or writes of a block are refused now.
  bool ReadLocked(UINT64 Lba) const;
  bool WriteLocked(UINT64 Lba) const;
  UINT32 DataErasures() const { return mState.DataErasures; }
  /// Commands that the device could not parse, or that broke the protocol's rules.
  UINTN Faults() const { return mFaults; }
  /// The drive's Block SID command arrived since power-on.
  bool SidBlocked() const { return mSidBlocked; }
  const OPAL_DEVICE_STATE& State() const { return mState; }

  /// What one method call does; an open session's numbers and authority.
  struct Session {
    bool Open = false;
    bool Write = false;
    UINT32 Tsn = 0;
    UINT32 Hsn = 0;
    UINT64 Sp = 0;
    UINT64 Authority = 0;
  };

 private:
  void Answer(UINT32 Tsn, UINT32 Hsn, Bytes Payload);
  void Refuse();
  EFI_STATUS HandleComPacket(Bytes Data);
  EFI_STATUS HandleSessionManager(WireReader& In);
  EFI_STATUS HandleMethod(WireReader& In);
  UINT8 Authenticate(UINT64 Sp, UINT64 Authority, Bytes Challenge, bool HasChallenge) const;
  bool IsAdmin() const;
  UINTN RangeOf(UINT64 Object) const;
  Result<UINT8> Get(UINT64 Object, WireReader& In, WireWriter& Out);
  UINT8 GetColumns(UINT64 Object, FunctionRef<bool(UINT64)> Wanted, WireWriter& Out);
  Result<UINT8> Set(UINT64 Object, WireReader& In);
  Result<UINT8> SetColumn(UINT64 Object, UINT64 Column, WireReader& In);
  Result<UINT8> SetRangeColumn(UINTN Range, UINT64 Column, WireReader& In);
  Result<UINT8> SetAce(UINT64 Object, WireReader& In);
  UINT8 Activate(UINT64 Object);
  Result<UINT8> RevertSp(UINT64 Object, WireReader& In);
  UINT8 Revert(UINT64 Object);
  void ResetLockingSp();
  void LockOnReset();
  Result<UINTN> Discovery(MutableBytes Out) const;

  OPAL_DEVICE_STATE mState{};
  PIN_VALUE mFactoryOwner{};
  Session mSession;
  bool mSidBlocked = false;
  bool mCloseAfterAnswer = false;
  UINTN mFaults = 0;
  std::array<UINT8, ResponseSize> mResponse{};
  UINTN mResponseSize = 0;
};

}  // namespace OpalModel
