// The device's own names for the UIDs, columns, parameters and status codes that the host uses.
#pragma once

#include "framework/standard.h"
#include "framework/uefi/types.h"

namespace OpalModel::Names {

// Supplies the numbers that the device compares with what the host sends and writes into its
// replies. UIDs are held as 64-bit values in host order. Column and parameter numbers have meaning
// only together with an object or a method, so several names share one value.
inline constexpr UINT64 SessionManagerUid = 0xFF;
inline constexpr UINT64 ThisSpUid = 0x01;
inline constexpr UINT64 StartSessionMethod = 0xFF02;
inline constexpr UINT64 SyncSessionMethod = 0xFF03;
inline constexpr UINT64 GetMethod = 0x0000000600000016;
inline constexpr UINT64 SetMethod = 0x0000000600000017;
inline constexpr UINT64 RevertSpMethod = 0x0000000600000011;
inline constexpr UINT64 RevertMethod = 0x0000000600000202;
inline constexpr UINT64 ActivateMethod = 0x0000000600000203;

inline constexpr UINT64 AdminSpUid = 0x0000020500000001;
inline constexpr UINT64 LockingSpUid = 0x0000020500000002;
inline constexpr UINT64 AnybodyUid = 0x0000000900000001;
inline constexpr UINT64 AdminsUid = 0x0000000900000002;
inline constexpr UINT64 SidUid = 0x0000000900000006;
// This and the other UIDs named for a first admin, user or range begin a run of consecutive UIDs.
// RowOf finds a row by subtraction, so User1Uid + 4 is the fifth user.
inline constexpr UINT64 Admin1Uid = 0x0000000900010001;
inline constexpr UINT64 User1Uid = 0x0000000900030001;
inline constexpr UINT64 CPinSidUid = 0x0000000B00000001;
inline constexpr UINT64 CPinMsidUid = 0x0000000B00008402;
inline constexpr UINT64 CPinAdmin1Uid = 0x0000000B00010001;
inline constexpr UINT64 CPinUser1Uid = 0x0000000B00030001;
inline constexpr UINT64 GlobalRangeUid = 0x0000080200000001;
inline constexpr UINT64 Range1Uid = 0x0000080200030001;
inline constexpr UINT64 AceSetReadLockedUid = 0x000000080003E000;
inline constexpr UINT64 AceSetWriteLockedUid = 0x000000080003E800;
// These two are 32 bits wide, unlike the full UIDs, because an access expression names its
// elements by four bytes.
inline constexpr UINT32 AuthorityReferenceHalfUid = 0x00000C05;
inline constexpr UINT32 BooleanOperatorHalfUid = 0x0000040E;
inline constexpr UINT64 BooleanOr = 1;

// Column 3 appears three times in this group: which one is meant depends on the object being read
// or set.
inline constexpr UINT64 PinColumn = 3;
inline constexpr UINT64 EnabledColumn = 5;
inline constexpr UINT64 LifeCycleColumn = 6;
inline constexpr UINT64 BooleanExprColumn = 3;
inline constexpr UINT64 RangeStartColumn = 3;
inline constexpr UINT64 RangeLengthColumn = 4;
inline constexpr UINT64 ReadLockEnabledColumn = 5;
inline constexpr UINT64 WriteLockEnabledColumn = 6;
inline constexpr UINT64 ReadLockedColumn = 7;
inline constexpr UINT64 WriteLockedColumn = 8;
inline constexpr UINT64 LockOnResetColumn = 9;
// These name parameters and not columns, so they may repeat column numbers: 3 is the first column
// in a Get but the signing authority in a session start.
inline constexpr UINT64 StartColumnName = 3;
inline constexpr UINT64 EndColumnName = 4;
inline constexpr UINT64 ValuesName = 1;
inline constexpr UINT64 HostChallengeName = 0;
inline constexpr UINT64 HostSigningAuthorityName = 3;
inline constexpr UINT64 KeepGlobalRangeKeyName = 0x060000;
inline constexpr UINT64 PowerCycleReset = 0;
inline constexpr UINT8 ManufacturedInactive = 8;
inline constexpr UINT8 Manufactured = 9;

// Status bytes sent to the host inside a reply. They are separate from EFI_STATUS, which the
// handlers use for input that does not parse.
inline constexpr UINT8 Success = 0x00;
inline constexpr UINT8 NotAuthorized = 0x01;
inline constexpr UINT8 NoSessionsAvailable = 0x07;
inline constexpr UINT8 InvalidParameter = 0x0C;

inline constexpr UINT8 ManagementProtocol = 0x01;
inline constexpr UINT8 InformationProtocol = 0x00;
inline constexpr UINT8 TperResetProtocol = 0x02;
inline constexpr UINT16 DiscoveryComId = 0x0001;
inline constexpr UINT16 BlockSidComId = 0x0005;

}  // namespace OpalModel::Names
