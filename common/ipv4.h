// IPv4 addresses as the user types them.
#pragma once

#include "framework/print.h"
#include "framework/uefi/network.h"

struct Ipv4Settings {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS Mask;
  EFI_IPv4_ADDRESS Gateway;
};

/// Four decimal numbers joined by full stops. Prefix lengths such as "/24" may follow and are
/// ignored.
Result<EFI_IPv4_ADDRESS> ParseIpv4Address(AsciiView Text);

FixedAscii<15> FormatIpv4Address(EFI_IPv4_ADDRESS Address);

/// Fails with the NETWORK_ error that names the first thing that is wrong.
EFI_STATUS ValidateIpv4Settings(const Ipv4Settings& Settings);
