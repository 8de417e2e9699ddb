// The names of the objects and methods that the TCG storage commands address: eight-byte UIDs, and
// the numbers of the table columns and method parameters that this library reads or writes.
#pragma once

#include "framework/bytes.h"

using TCG_UID = std::array<UINT8, 8>;

/// A UID from its big-endian value, as the standards print them.
constexpr TCG_UID MakeTcgUid(UINT64 Value) {
  TCG_UID Uid{};
  for (UINTN Index = 0; Index < Uid.size(); Index++) {
    Uid[Index] = static_cast<UINT8>(Value >> (8 * (Uid.size() - 1 - Index)));
  }
  return Uid;
}

/// The UID of the n-th row (1-based) of a table whose first row is First.
constexpr TCG_UID TcgUidRow(UINT64 First, UINT32 Number) { return MakeTcgUid(First + Number - 1); }

namespace TcgUid {

inline constexpr TCG_UID SessionManager = MakeTcgUid(0x00000000000000FF);
inline constexpr TCG_UID ThisSp = MakeTcgUid(0x0000000000000001);

// Security providers, and the rows of the Admin SP's SP table that stand for them.
inline constexpr TCG_UID AdminSp = MakeTcgUid(0x0000020500000001);
inline constexpr TCG_UID LockingSp = MakeTcgUid(0x0000020500000002);

// Authorities.
inline constexpr TCG_UID Anybody = MakeTcgUid(0x0000000900000001);
inline constexpr TCG_UID Admins = MakeTcgUid(0x0000000900000002);
inline constexpr TCG_UID Sid = MakeTcgUid(0x0000000900000006);
inline constexpr TCG_UID Psid = MakeTcgUid(0x000000090001FF01);
inline constexpr UINT64 FirstAdmin = 0x0000000900010001;
inline constexpr UINT64 FirstUser = 0x0000000900030001;
inline constexpr TCG_UID Admin1 = MakeTcgUid(FirstAdmin);
inline constexpr TCG_UID User1 = MakeTcgUid(FirstUser);

// Credentials.
inline constexpr TCG_UID CPinSid = MakeTcgUid(0x0000000B00000001);
inline constexpr TCG_UID CPinMsid = MakeTcgUid(0x0000000B00008402);
inline constexpr UINT64 FirstCPinAdmin = 0x0000000B00010001;
inline constexpr UINT64 FirstCPinUser = 0x0000000B00030001;
inline constexpr TCG_UID CPinAdmin1 = MakeTcgUid(FirstCPinAdmin);
inline constexpr TCG_UID CPinUser1 = MakeTcgUid(FirstCPinUser);

// Locking ranges: the global range, then ranges 1 to n.
inline constexpr TCG_UID GlobalRange = MakeTcgUid(0x0000080200000001);
inline constexpr UINT64 FirstRange = 0x0000080200030001;

// The access control elements that decide who may lock and unlock the global range.
inline constexpr TCG_UID AceGlobalRangeSetReadLocked = MakeTcgUid(0x000000080003E000);
inline constexpr TCG_UID AceGlobalRangeSetWriteLocked = MakeTcgUid(0x000000080003E800);

// The half-UIDs that name the elements of a boolean expression.
inline constexpr UINT32 AuthorityObjectReference = 0x00000C05;
inline constexpr UINT32 BooleanAce = 0x0000040E;

}  // namespace TcgUid

namespace TcgMethod {

inline constexpr TCG_UID Properties = MakeTcgUid(0x000000000000FF01);
inline constexpr TCG_UID StartSession = MakeTcgUid(0x000000000000FF02);
inline constexpr TCG_UID SyncSession = MakeTcgUid(0x000000000000FF03);
inline constexpr TCG_UID CloseSession = MakeTcgUid(0x000000000000FF06);
inline constexpr TCG_UID Get = MakeTcgUid(0x0000000600000016);
inline constexpr TCG_UID Set = MakeTcgUid(0x0000000600000017);
inline constexpr TCG_UID RevertSp = MakeTcgUid(0x0000000600000011);
inline constexpr TCG_UID Revert = MakeTcgUid(0x0000000600000202);
inline constexpr TCG_UID Activate = MakeTcgUid(0x0000000600000203);

}  // namespace TcgMethod

/// Column numbers of the tables that the library reads and writes.
namespace TcgColumn {

inline constexpr UINT32 Pin = 3;          // C_PIN
inline constexpr UINT32 Enabled = 5;      // Authority
inline constexpr UINT32 LifeCycle = 6;    // SP
inline constexpr UINT32 BooleanExpr = 3;  // ACE
inline constexpr UINT32 RangeStart = 3;   // Locking
inline constexpr UINT32 RangeLength = 4;
inline constexpr UINT32 ReadLockEnabled = 5;
inline constexpr UINT32 WriteLockEnabled = 6;
inline constexpr UINT32 ReadLocked = 7;
inline constexpr UINT32 WriteLocked = 8;
inline constexpr UINT32 LockOnReset = 9;

}  // namespace TcgColumn

/// Names of the parameters and of the parts of a cell block.
namespace TcgName {

inline constexpr UINT32 StartColumn = 3;  // Get's cell block
inline constexpr UINT32 EndColumn = 4;
inline constexpr UINT32 Values = 1;         // Set
inline constexpr UINT32 HostChallenge = 0;  // StartSession
inline constexpr UINT32 HostSigningAuthority = 3;
inline constexpr UINT32 KeepGlobalRangeKey = 0x060000;  // RevertSP of the Locking SP

}  // namespace TcgName

/// Life cycle states of an SP.
inline constexpr UINT8 TcgManufacturedInactive = 8;
inline constexpr UINT8 TcgManufactured = 9;

/// Method status codes.
enum class TcgStatus : UINT8 {
  Success = 0x00,
  NotAuthorized = 0x01,
  SpBusy = 0x03,
  SpFailed = 0x04,
  SpDisabled = 0x05,
  SpFrozen = 0x06,
  NoSessionsAvailable = 0x07,
  UniquenessConflict = 0x08,
  InsufficientSpace = 0x09,
  InsufficientRows = 0x0A,
  InvalidParameter = 0x0C,
  TperMalfunction = 0x0F,
  TransactionFailure = 0x10,
  ResponseOverflow = 0x11,
  AuthorityLockedOut = 0x12,
  Fail = 0x3F,
};

/// Security protocols of the storage security commands, and the ComIDs that are not an SSC's own.
inline constexpr UINT8 TcgProtocolInformation = 0x00;
inline constexpr UINT8 TcgProtocolManagement = 0x01;
inline constexpr UINT8 TcgProtocolTperReset = 0x02;
inline constexpr UINT16 TcgComIdLevel0Discovery = 0x0001;
inline constexpr UINT16 TcgComIdBlockSid = 0x0005;
