// Whether a network interface has a link.
#pragma once

#include "framework/result.h"
#include "framework/uefi/network.h"

enum class LinkState : UINT8 {
  Up,
  Down,
  Undetectable,  ///< The interface has no media detection.
};

/// For a handle with the managed network service binding. Gives a slow link some time to come up.
Result<LinkState> GetLinkState(EFI_HANDLE Nic);

/// Cycles the interface when it reports no media, since many refresh that only as they initialise,
/// and leaves it in its former state.
Result<bool> CheckSnpMediaPresent(EFI_HANDLE Handle);
