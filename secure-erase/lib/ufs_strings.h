// The manufacturer, product and serial-number strings of a UFS device, read from its descriptors.
#pragma once

#include "framework/text.h"

enum UFS_DEVICE_STRING : UINTN {
  UfsManufacturerName = 0,
  UfsProductName = 1,
  UfsSerialNumber = 2,
};

/// The string into Text, cut to what fits before its terminator, without trailing blanks. Any other
/// Which reads the manufacturer name. EFI_INVALID_PARAMETER for a null handle or no room; the
/// descriptor service's failures come back as they are. A handle whose device config service is
/// installed without an interface gives success and leaves Text as it was.
EFI_STATUS ReadUfsDescriptorString(EFI_HANDLE Handle, UINTN Which, std::span<CHAR16> Text);

/// The same text as ASCII, the low byte of each character.
EFI_STATUS ReadUfsDescriptorAsciiString(EFI_HANDLE Handle, UINTN Which, std::span<CHAR8> Text);
