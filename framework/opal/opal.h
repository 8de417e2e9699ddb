// Opal and Pyrite drives: discovery, sessions with a password, credentials, locking ranges and
// revert, over a device's storage security commands. Every failure is a status:
// EFI_SECURITY_VIOLATION when the device refused a password, EFI_PROTOCOL_ERROR for a response
// that does not parse, EFI_DEVICE_ERROR for any other method status.
#pragma once

#include "framework/memory.h"
#include "framework/opal/tcg_discovery.h"
#include "framework/opal/tcg_packet.h"
#include "framework/uefi/storage.h"

/// Which device an operation addresses; callers build it for each operation.
struct OPAL_SESSION {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* Sscp = nullptr;
  UINT32 MediaId = 0;
  UINT16 OpalBaseComId = 0;
};

/// The largest command and response that the library exchanges; every TPer takes this much.
inline constexpr UINTN TcgBufferSize = 2048;
/// How long one storage security command may take, in 100 ns units.
inline constexpr UINT64 TcgCommandTimeout = 300'000'000;

struct OPAL_SUPPORT_INFO {
  OPAL_DISK_SUPPORT_ATTRIBUTE Attributes;
  UINT16 OpalBaseComId;
};

Result<OPAL_SUPPORT_INFO> OpalGetSupportedAttributesInfo(const OPAL_SESSION& Session);
/// EFI_NOT_FOUND when the device has no Locking feature.
Result<TCG_LOCKING_FEATURE_DESCRIPTOR> OpalGetLockingInfo(const OPAL_SESSION& Session);
/// Whether an Opal or Pyrite device with locking enabled keeps a range locked now.
bool OpalDeviceLocked(OPAL_DISK_SUPPORT_ATTRIBUTE Attributes,
                      const TCG_LOCKING_FEATURE_DESCRIPTOR& Locking);

/// A session with one SP. Its buffers, which held the password, are wiped when it ends, and a
/// session that is still open is closed.
class OpalSpSession {
 public:
  OpalSpSession(OpalSpSession&& Other) noexcept;
  OpalSpSession& operator=(OpalSpSession&&) = delete;
  ~OpalSpSession();

  /// Runs one method and gives the tokens of its result list, which last until the next call.
  /// Parameters adds the parameter list's items.
  Result<Bytes> Call(const TCG_UID& Invoking, const TCG_UID& Method,
                     FunctionRef<void(TcgEncoder&)> Parameters);
  Result<Bytes> Call(const TCG_UID& Invoking, const TCG_UID& Method);

  /// One column of a row, copied as its atom's bytes.
  Result<UINT64> GetUint(const TCG_UID& Row, UINT32 Column);
  Result<UINTN> GetBytes(const TCG_UID& Row, UINT32 Column, MutableBytes Value);
  /// Sets columns of a row; Values adds the named values.
  EFI_STATUS Set(const TCG_UID& Row, FunctionRef<void(TcgEncoder&)> Values);

  /// Closes the session; the device answers with End of Session.
  EFI_STATUS End();
  /// For methods after which the device itself closes the session, as a revert does.
  void Forget() { mOpen = false; }

 private:
  friend Result<OpalSpSession> OpalStartSession(const OPAL_SESSION&, const TCG_UID&, const TCG_UID&,
                                                Bytes);
  OpalSpSession(const OPAL_SESSION& Device, SecretBuffer Buffers)
      : mDevice(Device), mBuffers(std::move(Buffers)) {}

  Result<Bytes> Exchange(FunctionRef<void(TcgEncoder&)> Tokens);

  OPAL_SESSION mDevice;
  SecretBuffer mBuffers;
  TcgSessionNumbers mNumbers;
  bool mOpen = false;
};

/// Opens a read-write session with Sp. Authority Anybody opens it without a password.
Result<OpalSpSession> OpalStartSession(const OPAL_SESSION& Session, const TCG_UID& Sp,
                                       const TCG_UID& Authority, Bytes Password);
EFI_STATUS OpalEndSession(OpalSpSession& Session);
/// Sets the PIN of a C_PIN row.
EFI_STATUS OpalSetPassword(OpalSpSession& Session, const TCG_UID& CPin, Bytes Password);

/// What to change in a locking range; the columns left empty stay as they are.
struct OPAL_LOCKING_RANGE_CHANGE {
  std::optional<bool> ReadLockEnabled;
  std::optional<bool> WriteLockEnabled;
  std::optional<bool> ReadLocked;
  std::optional<bool> WriteLocked;
};
EFI_STATUS OpalUpdateLockingRange(OpalSpSession& Session, const TCG_UID& Range,
                                  const OPAL_LOCKING_RANGE_CHANGE& Change);

/// Opens and closes a Locking SP session with that authority and password.
EFI_STATUS OpalUtilVerifyPassword(const OPAL_SESSION& Session, Bytes Password,
                                  const TCG_UID& Authority);
/// The MSID credential into Msid, read in an anonymous Admin SP session; gives its length.
Result<UINTN> OpalUtilGetMsid(const OPAL_SESSION& Session, MutableBytes Msid);
/// Takes ownership: SID's PIN from Old (the MSID) to New, then activates the Locking SP, whose
/// Admin1 PIN thereby becomes New.
EFI_STATUS OpalUtilSetAdminPasswordAsSid(const OPAL_SESSION& Session, Bytes Old, Bytes New);
/// Sets both SID's and Admin1's PIN from Old to New.
EFI_STATUS OpalUtilSetAdminPassword(const OPAL_SESSION& Session, Bytes Old, Bytes New);
/// Sets User1's PIN, as User1 with Old or, failing that, as Admin1 with Old, which also enables
/// User1 and lets it lock and unlock the global range.
EFI_STATUS OpalUtilSetUserPassword(const OPAL_SESSION& Session, Bytes Old, Bytes New);
/// Locks or unlocks the global range for reading and writing, as Admin1 or else as User1.
EFI_STATUS OpalUtilUpdateGlobalLockingRange(const OPAL_SESSION& Session, Bytes Password,
                                            bool ReadLocked, bool WriteLocked);
/// Reverts the Locking SP as Admin1, keeping the global range's media key (and so the data) when
/// KeepUserData, then sets SID's PIN back to the MSID. PasswordFailed tells a refused password
/// from other failures.
EFI_STATUS OpalUtilRevert(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                          bool& PasswordFailed, Bytes Msid);
/// The revert of a Pyrite 2 device: the Admin SP is reverted as SID, which reverts the Locking SP
/// and removes the user data by the device's data removal mechanism (Pyrite has no media key to
/// keep, so KeepUserData changes nothing). A SID session with the MSID then confirms it.
EFI_STATUS OpalUtilRevertAdminSp(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                                 bool& PasswordFailed, Bytes Msid);
