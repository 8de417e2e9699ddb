#include "secure-erase/lib/tests/fake_opal_link.h"

namespace FakeOpal {

namespace {

constexpr UINT8 Msid[] = {'M', 'S', 'I', 'D', '-', '4', '2'};

Drive& Stored() {
  static Drive One;
  return One;
}

std::string Text(Bytes Password) { return {Password.begin(), Password.end()}; }

EFI_STATUS Revert(const OpalLink::OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                  bool& PasswordFailed, Bytes GivenMsid, bool AdminSp) {
  Drive& Opal = Current();
  if (Session.Sscp == nullptr || !Opal.Present || Session.OpalBaseComId != Opal.BaseComId ||
      !std::ranges::equal(GivenMsid, Msid)) {
    return EFI_DEVICE_ERROR;
  }
  PasswordFailed = Text(Password) != Opal.Password;
  if (PasswordFailed) {
    return EFI_SECURITY_VIOLATION;
  }
  Opal.Reverts++;
  Opal.RevertedWith = Text(Password);
  Opal.RevertedAdminSp = AdminSp;
  Opal.KeptUserData = KeepUserData;
  Opal.LockingEnabled = false;
  Opal.Locked = false;
  return EFI_SUCCESS;
}

}  // namespace

Drive& Current() { return Stored(); }
void Reset() { Stored() = Drive(); }

}  // namespace FakeOpal

namespace OpalLink {

using FakeOpal::Current;

EFI_STATUS OpalGetSupportedAttributesInfo(const OPAL_SESSION& Session,
                                          OpalAttributes& SupportedAttributes,
                                          UINT16& OpalBaseComId) {
  if (Session.Sscp == nullptr || !Current().Present) {
    return EFI_UNSUPPORTED;
  }
  SupportedAttributes = Current().Attributes;
  OpalBaseComId = Current().BaseComId;
  return EFI_SUCCESS;
}

EFI_STATUS OpalGetLockingInfo(const OPAL_SESSION& Session, OpalLockingFeature& LockingFeature) {
  if (Session.Sscp == nullptr || !Current().Present ||
      Session.OpalBaseComId != Current().BaseComId) {
    return EFI_DEVICE_ERROR;
  }
  LockingFeature = {};
  LockingFeature[OpalLockingFlagsByte] =
      static_cast<UINT8>(1 | (Current().LockingEnabled ? 2 : 0) | (Current().Locked ? 4 : 0));
  return EFI_SUCCESS;
}

bool OpalDeviceLocked(OpalAttributes, const OpalLockingFeature& LockingFeature) {
  return LockingEnabled(LockingFeature) && HasBit(LockingFeature[OpalLockingFlagsByte], 2);
}

EFI_STATUS OpalUtilVerifyPassword(const OPAL_SESSION& Session, Bytes Password,
                                  const OpalAuthority& Authority) {
  if (Session.Sscp == nullptr || !Current().Present) {
    return EFI_DEVICE_ERROR;
  }
  Current().Verified.push_back(Authority);
  return Authority == Current().Owner && FakeOpal::Text(Password) == Current().Password
             ? EFI_SUCCESS
             : EFI_SECURITY_VIOLATION;
}

EFI_STATUS OpalUtilGetMsid(const OPAL_SESSION& Session, MutableBytes Msid, UINTN& Length) {
  if (Session.Sscp == nullptr || !Current().Present) {
    return EFI_DEVICE_ERROR;
  }
  Length = CopyMemBounded(Msid, FakeOpal::Msid);
  return EFI_SUCCESS;
}

EFI_STATUS OpalUtilRevert(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                          bool& PasswordFailed, Bytes Msid) {
  return FakeOpal::Revert(Session, KeepUserData, Password, PasswordFailed, Msid, false);
}

EFI_STATUS OpalUtilRevertAdminSp(const OPAL_SESSION& Session, bool KeepUserData, Bytes Password,
                                 bool& PasswordFailed, Bytes Msid) {
  return FakeOpal::Revert(Session, KeepUserData, Password, PasswordFailed, Msid, true);
}

}  // namespace OpalLink
