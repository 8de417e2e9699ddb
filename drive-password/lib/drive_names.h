// Names for drives that the user can recognise: the controller driver's name, the NVMe serial and
// model, and the label printed beside the board's port. Each gives EFI_NOT_FOUND or the failing
// step's status when there is no name, and callers fall back to a generic one.
#pragma once

#include "framework/text.h"
#include "framework/uefi/ata.h"

/// The name that the driver managing Handle's PCI controller gives to Handle. The text belongs to
/// that driver and lasts as long as it.
Result<const CHAR16*> GetManagingDriverControllerName(EFI_HANDLE Handle);

/// "serial-model-eui" from the drive's Identify Controller data and the low 32 bits of the
/// namespace EUI in lower-case hexadecimal; the fields keep their blanks. Without an NVMe
/// pass-through on the path, a copy of the managing driver's name.
Result<String> GetNvmeIdentifyText(EFI_HANDLE Handle);

/// The platform's label of the port at which the ATA device behind Controller is attached.
Result<String> GetStoragePortLabel(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, EFI_HANDLE Controller,
                                   UINT16 Port, UINT16 PortMultiplierPort);
