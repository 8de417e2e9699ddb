// Registration for the installation of a protocol, in one call.
#pragma once

#include "framework/event.h"

/// Calls Action at Tpl each time Protocol is installed from now on, for the rest of the boot.
/// One that is installed already does not call it: locate first, and register only when that
/// fails. Gives the status of the creation or of the registration; a failed registration leaves
/// no event behind.
EFI_STATUS RegisterProtocolNotifyCallback(const EFI_GUID& Protocol, EFI_TPL Tpl, Callback Action);
