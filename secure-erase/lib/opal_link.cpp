// The erase's Opal operations over the framework's Opal library. The record keeps the attributes
// and the locking feature as the device sent them, so they cross here as bytes.
#include "secure-erase/lib/opal_link.h"

#include "framework/opal/opal.h"

namespace OpalLink {

namespace {

::OPAL_SESSION Library(const OPAL_SESSION& Session) {
  return {.Sscp = Session.Sscp, .MediaId = Session.MediaId, .OpalBaseComId = Session.OpalBaseComId};
}

}  // namespace

EFI_STATUS OpalGetSupportedAttributesInfo(const OPAL_SESSION& Session,
                                          OpalAttributes& SupportedAttributes,
                                          UINT16& OpalBaseComId) {
  const auto Info = TRY(::OpalGetSupportedAttributesInfo(Library(Session)));
  static_assert(sizeof(Info.Attributes) == sizeof(SupportedAttributes));
  std::memcpy(&SupportedAttributes, &Info.Attributes, sizeof(SupportedAttributes));
  OpalBaseComId = Info.OpalBaseComId;
  return EFI_SUCCESS;
}

EFI_STATUS OpalGetLockingInfo(const OPAL_SESSION& Session, OpalLockingFeature& LockingFeature) {
  const auto Locking = TRY(::OpalGetLockingInfo(Library(Session)));
  static_assert(sizeof(Locking) == sizeof(LockingFeature));
  std::memcpy(LockingFeature.data(), &Locking, sizeof(Locking));
  return EFI_SUCCESS;
}

bool OpalDeviceLocked(OpalAttributes SupportedAttributes,
                      const OpalLockingFeature& LockingFeature) {
  OPAL_DISK_SUPPORT_ATTRIBUTE Attributes;
  TCG_LOCKING_FEATURE_DESCRIPTOR Locking;
  std::memcpy(&Attributes, &SupportedAttributes, sizeof(Attributes));
  std::memcpy(&Locking, LockingFeature.data(), sizeof(Locking));
  return ::OpalDeviceLocked(Attributes, Locking);
}

EFI_STATUS OpalUtilVerifyPassword(const OPAL_SESSION& Session, Bytes Password,
                                  const OpalAuthority& Authority) {
  return ::OpalUtilVerifyPassword(Library(Session), Password, Authority);
}

EFI_STATUS OpalUtilGetMsid(const OPAL_SESSION& Session, MutableBytes Msid, UINTN& Length) {
  Length = TRY(::OpalUtilGetMsid(Library(Session), Msid));
  return EFI_SUCCESS;
}

EFI_STATUS OpalUtilRevert(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                          bool& PasswordFailed, Bytes Msid) {
  return ::OpalUtilRevert(Library(Session), KeepUserData, Password, PasswordFailed, Msid);
}

EFI_STATUS OpalUtilRevertAdminSp(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                                 bool& PasswordFailed, Bytes Msid) {
  return ::OpalUtilRevertAdminSp(Library(Session), KeepUserData, Password, PasswordFailed, Msid);
}

}  // namespace OpalLink
