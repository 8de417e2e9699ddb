// Choosing the network interface for a download.
#pragma once

#include "include/network_services.h"

enum class WirelessFallback : UINT8 { Allowed = 0, Forbidden = 1 };

/// Picks an interface, configures it from the platform's network settings, and names it to the
/// transfer service. Interactive lets the Wi-Fi service ask the user.
EFI_STATUS SelectNetworkInterface(bool Interactive, WirelessFallback Fallback);

/// Gives the interface its former configuration back. Due after a failed selection too.
void RestoreNetworkInterfaceConfig();
