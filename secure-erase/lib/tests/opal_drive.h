// The passwords of the modelled Opal and Pyrite drives in the erase tests, and the owner's steps
// that put a drive into the state a test needs, taken through the Opal library as setup takes them.
#pragma once

#include <string_view>

#include "framework/opal/opal.h"

namespace OpalDrive {

inline constexpr std::string_view Msid = "MSID-0042-ERASE";
inline constexpr std::string_view Owner = "owner pass";
inline constexpr std::string_view User = "user pass";

/// The session of a drive's storage security protocol, with the base ComID that it reports.
OPAL_SESSION SessionOn(EFI_STORAGE_SECURITY_COMMAND_PROTOCOL& Sscp, UINT32 MediaId);

/// Takes ownership with Owner, enables read and write locking of the global range without
/// locking it, and gives User1 the password User.
void EnableLocking(const OPAL_SESSION& Session);

}  // namespace OpalDrive
