#include "common/ipv4.h"

#include "include/network_services.h"

/// Takes a decimal number of at most Largest from the start of Text.
static Result<UINT8> TakeNumber(AsciiView& Text, UINT8 Largest) {
  const AsciiView Digits = Text.substr(0, Text.find_first_not_of("0123456789"));
  Text.remove_prefix(Digits.size());
  const UINT64 Value = TRY(ParseUnsigned(Digits));
  if (Value > Largest) {
    return EFI_INVALID_PARAMETER;
  }
  return static_cast<UINT8>(Value);
}

static Result<UINT8> TakeNumberAfter(CHAR8 Separator, AsciiView& Text, UINT8 Largest) {
  if (!Text.starts_with(Separator)) {
    return EFI_INVALID_PARAMETER;
  }
  Text.remove_prefix(1);
  return TakeNumber(Text, Largest);
}

Result<EFI_IPv4_ADDRESS> ParseIpv4Address(AsciiView Text) {
  constexpr UINT8 LargestByte = 255;
  constexpr UINT8 LongestPrefix = 32;
  EFI_IPv4_ADDRESS Address{{TRY(TakeNumber(Text, LargestByte))}};
  for (UINT8& Byte : std::span(Address.Addr).subspan(1)) {
    Byte = TRY(TakeNumberAfter('.', Text, LargestByte));
  }
  while (!Text.empty()) {
    TRY(TakeNumberAfter('/', Text, LongestPrefix));
  }
  return Address;
}

FixedAscii<15> FormatIpv4Address(EFI_IPv4_ADDRESS Address) {
  return FormatFixed<15, CHAR8>(u"%d.%d.%d.%d", Address.Addr[0], Address.Addr[1], Address.Addr[2],
                                Address.Addr[3]);
}

EFI_STATUS ValidateIpv4Settings(const Ipv4Settings& Settings) {
  const auto Bits = [](EFI_IPv4_ADDRESS Address) {
    return std::byteswap(std::bit_cast<UINT32>(Address));
  };
  const UINT32 Network = Bits(Settings.Mask);
  const UINT32 Host = ~Network;
  const auto IsHost = [&](EFI_IPv4_ADDRESS Address) {
    return (Bits(Address) & Host) != 0 && (Bits(Address) & Host) != Host;
  };

  if (Network == 0 || Host == 0 || !std::has_single_bit(Host + 1)) {
    return NETWORK_BAD_SUBNET_MASK;
  }
  if (!IsHost(Settings.Address)) {
    return NETWORK_BAD_ADDRESS;
  }
  if (!IsHost(Settings.Gateway)) {
    return NETWORK_BAD_GATEWAY;
  }
  if ((Bits(Settings.Gateway) & Network) != (Bits(Settings.Address) & Network)) {
    return NETWORK_GATEWAY_OUTSIDE_SUBNET;
  }
  return EFI_SUCCESS;
}
