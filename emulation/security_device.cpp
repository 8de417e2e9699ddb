/*
 * Stands in for the security side of a drive that has none: it refuses each payload sent and
 * answers one query, the protocol list, whose single entry is protocol 0.
 */
#include "emulation/security_device.h"

namespace {

constexpr UINT8 SecurityProtocolInformation = 0x00;
constexpr UINT16 SupportedProtocolList = 0x0000;

}  // namespace

EFI_STATUS NoSecurityDevice::Send(UINT8, UINT16, Bytes) { return EFI_UNSUPPORTED; }

// The list: six reserved bytes, a big-endian count, then the protocol numbers.
EFI_STATUS NoSecurityDevice::Receive(UINT8 ProtocolId, UINT16 SpSpecific, MutableBytes Payload,
                                     UINTN& Transferred) {
  // Set before the check, so a refused request reports zero bytes.
  Transferred = 0;
  if (ProtocolId != SecurityProtocolInformation || SpSpecific != SupportedProtocolList) {
    return EFI_UNSUPPORTED;
  }
  constexpr UINT8 List[] = {0, 0, 0, 0, 0, 0, 0, 1, SecurityProtocolInformation};
  std::ranges::fill(Payload, 0);
  // A payload shorter than the nine bytes gets the start of the list.
  Transferred = CopyMemBounded(Payload, List);
  return EFI_SUCCESS;
}
