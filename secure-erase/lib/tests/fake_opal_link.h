// The Opal operations of the erase, answered by a drive that a test describes: whether it speaks
// Opal at all, its attributes and lock state, its password, and what was asked of it.
#pragma once

#include <string>
#include <vector>

#include "secure-erase/lib/opal_link.h"

namespace FakeOpal {

struct Drive {
  bool Present = false;
  OpalLink::OpalAttributes Attributes = 0;
  bool LockingEnabled = false;
  bool Locked = false;
  UINT16 BaseComId = 0x07FE;
  std::string Password;
  /// The authority that the password belongs to.
  OpalLink::OpalAuthority Owner = OpalLink::OpalLockingSpUser1;

  // What happened.
  std::vector<OpalLink::OpalAuthority> Verified;
  std::string RevertedWith;
  bool RevertedAdminSp = false;
  bool KeptUserData = false;
  UINTN Reverts = 0;
};

/// The drive that every storage security protocol of the test leads to.
Drive& Current();
void Reset();

}  // namespace FakeOpal
