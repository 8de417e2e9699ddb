// Level 0 discovery: the header and the feature descriptors that a TCG storage device returns for
// security protocol 1, ComID 1, and what the library makes of them.
#pragma once

#include "framework/opal/tcg_uid.h"

struct TCG_LEVEL0_DISCOVERY_HEADER {
  UINT32 LengthBigEndian;  // of what follows this field
  UINT32 RevisionBigEndian;
  UINT8 Reserved[8];
  UINT8 VendorSpecific[32];
};
static_assert(sizeof(TCG_LEVEL0_DISCOVERY_HEADER) == 48);

struct TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER {
  UINT16 FeatureCodeBigEndian;
  UINT8 Version;  // in bits 7:4
  UINT8 Length;   // of what follows this header
};
static_assert(sizeof(TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER) == 4);

/// The Locking feature, kept as the device sent it (callers read bits 0 to 2 of byte 4).
struct TCG_LOCKING_FEATURE_DESCRIPTOR {
  TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER Header;
  UINT8 LockingSupported : 1;
  UINT8 LockingEnabled : 1;
  UINT8 Locked : 1;
  UINT8 MediaEncryption : 1;
  UINT8 MbrEnabled : 1;
  UINT8 MbrDone : 1;
  UINT8 Reserved1 : 2;
  UINT8 Reserved2[11];
};
static_assert(sizeof(TCG_LOCKING_FEATURE_DESCRIPTOR) == 16);

/// What a device supports, one bit each; stored by callers, so the bits keep their places.
struct OPAL_DISK_SUPPORT_ATTRIBUTE {
  UINT32 OpalSsc1 : 1;              // bit 0
  UINT32 OpalSsc2 : 1;              // bit 1
  UINT32 OpalSscLite : 1;           // bit 2
  UINT32 PyriteSsc : 1;             // bit 3
  UINT32 BlockSid : 1;              // bit 4: the Block SID feature
  UINT32 SingleUserMode : 1;        // bit 5
  UINT32 DataStore : 1;             // bit 6
  UINT32 MediaEncryption : 1;       // bit 7
  UINT32 InitialCPinSidIsMsid : 1;  // bit 8
  UINT32 CPinSidRevertsToMsid : 1;  // bit 9
  UINT32 Reserved1 : 1;             // bit 10
  UINT32 PyriteSscV2 : 1;           // bit 11
  UINT32 DataRemoval : 1;           // bit 12: the Supported Data Removal Mechanism feature
  UINT32 SidBlocked : 1;            // bit 13: SID authentication is blocked until the next reset
  UINT32 Reserved2 : 18;
};
static_assert(sizeof(OPAL_DISK_SUPPORT_ATTRIBUTE) == 4);

/// Feature codes.
namespace TcgFeature {

inline constexpr UINT16 Tper = 0x0001;
inline constexpr UINT16 Locking = 0x0002;
inline constexpr UINT16 OpalSsc1 = 0x0200;
inline constexpr UINT16 SingleUserMode = 0x0201;
inline constexpr UINT16 DataStore = 0x0202;
inline constexpr UINT16 OpalSsc2 = 0x0203;
inline constexpr UINT16 OpalSscLite = 0x0301;
inline constexpr UINT16 PyriteSsc1 = 0x0302;
inline constexpr UINT16 PyriteSsc2 = 0x0303;
inline constexpr UINT16 BlockSid = 0x0402;
inline constexpr UINT16 DataRemoval = 0x0404;

}  // namespace TcgFeature

/// The SSC descriptors (Opal 1 and 2, Opalite, Pyrite 1 and 2) share their first fields.
struct TCG_SSC_FEATURE_DESCRIPTOR {
  TCG_LEVEL0_FEATURE_DESCRIPTOR_HEADER Header;
  UINT16 BaseComIdBigEndian;
  UINT16 NumberOfComIdsBigEndian;
};
static_assert(sizeof(TCG_SSC_FEATURE_DESCRIPTOR) == 8);

/// Where the Opal 2 and Pyrite descriptors say whether C_PIN_SID starts as the MSID, and whether a
/// revert sets it to the MSID again; 0 means it does.
inline constexpr UINTN TcgInitialPinOffset = 13;
inline constexpr UINTN TcgRevertedPinOffset = 14;
inline constexpr UINT8 TcgPinIsMsid = 0x00;

/// Byte 4 of the Block SID feature: bit 1 is set while SID authentication is blocked.
inline constexpr UINT8 TcgSidBlockedBit = 1;

struct TcgDiscovery {
  OPAL_DISK_SUPPORT_ATTRIBUTE Attributes{};
  UINT16 BaseComId = 0;
  bool HasLocking = false;
  TCG_LOCKING_FEATURE_DESCRIPTOR Locking{};
};

/// Parses a Level 0 discovery response. EFI_UNSUPPORTED when no SSC that this library speaks is
/// there; EFI_PROTOCOL_ERROR when a length does not fit.
Result<TcgDiscovery> TcgParseLevel0Discovery(Bytes Data);
