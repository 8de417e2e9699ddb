// The few Opal operations that the erase needs: discovery, the lock state, a password check and
// the revert to factory state after an erase. The image connects them to its Opal library; the
// drive record keeps the attributes and the locking feature as the bytes that the device sent.
#pragma once

#include "framework/bytes.h"
#include "framework/uefi/storage.h"

namespace OpalLink {

/// Which device an operation addresses.
struct OPAL_SESSION {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* Sscp = nullptr;
  UINT32 MediaId = 0;
  UINT16 OpalBaseComId = 0;
};

/// The support attributes, one bit each, in the places that the record stores them.
using OpalAttributes = UINT32;
inline constexpr unsigned OpalAttributeMediaEncryption = 7;
inline constexpr unsigned OpalAttributePyriteSsc2 = 11;

/// The Locking feature descriptor of Level 0 discovery, as the device sent it.
using OpalLockingFeature = std::array<UINT8, 16>;
inline constexpr UINTN OpalLockingFlagsByte = 4;
inline constexpr unsigned OpalLockingEnabledBit = 1;

using OpalAuthority = std::array<UINT8, 8>;
inline constexpr OpalAuthority OpalLockingSpUser1{0x00, 0x00, 0x00, 0x09, 0x00, 0x03, 0x00, 0x01};
inline constexpr OpalAuthority OpalLockingSpAdmin1{0x00, 0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x01};

inline constexpr UINTN OpalMsidSize = 128;

/// Level 0 discovery: the attributes and the base ComID of an Opal or Pyrite device.
EFI_STATUS OpalGetSupportedAttributesInfo(const OPAL_SESSION& Session,
                                          OpalAttributes& SupportedAttributes,
                                          UINT16& OpalBaseComId);
/// EFI_NOT_FOUND when the device has no Locking feature.
EFI_STATUS OpalGetLockingInfo(const OPAL_SESSION& Session, OpalLockingFeature& LockingFeature);
/// Whether a device with locking enabled keeps a range locked now.
bool OpalDeviceLocked(OpalAttributes SupportedAttributes, const OpalLockingFeature& LockingFeature);

/// Opens and closes a Locking SP session with that authority and password;
/// EFI_SECURITY_VIOLATION when the device refuses the password.
EFI_STATUS OpalUtilVerifyPassword(const OPAL_SESSION& Session, Bytes Password,
                                  const OpalAuthority& Authority);
/// The MSID credential, read without a password; Length receives its size.
EFI_STATUS OpalUtilGetMsid(const OPAL_SESSION& Session, MutableBytes Msid, UINTN& Length);
/// Reverts the Locking SP as Admin1 with Password, keeping the media key when KeepUserData.
EFI_STATUS OpalUtilRevert(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                          bool& PasswordFailed, Bytes Msid);
/// The revert of a Pyrite 2 device, through its Admin SP; the arguments are those of
/// OpalUtilRevert.
EFI_STATUS OpalUtilRevertAdminSp(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                                 bool& PasswordFailed, Bytes Msid);

constexpr bool LockingEnabled(const OpalLockingFeature& LockingFeature) {
  return HasBit(LockingFeature[OpalLockingFlagsByte], OpalLockingEnabledBit);
}

}  // namespace OpalLink
