// PCI functions, through the firmware's PCI I/O protocol.
#pragma once

#include "framework/result.h"
#include "framework/uefi/pci.h"

struct PciLocation {
  UINTN Segment;
  UINTN Bus;
  UINTN Device;
  UINTN Function;

  friend constexpr bool operator==(const PciLocation&, const PciLocation&) = default;
};

inline Result<PciLocation> GetPciLocation(EFI_PCI_IO_PROTOCOL& Pci) {
  PciLocation Location{};
  TRY(Pci.GetLocation(&Pci, &Location.Segment, &Location.Bus, &Location.Device,
                      &Location.Function));
  return Location;
}

inline Result<PCI_CLASS_CODE> GetPciClass(EFI_PCI_IO_PROTOCOL& Pci) {
  PCI_CLASS_CODE Class{};
  TRY(Pci.Pci.Read(&Pci, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(Class), &Class));
  return Class;
}
