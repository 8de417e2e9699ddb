// Finds the devices that can be erased and makes one record for each, with its identity, lock
// state and erase abilities. A device that fails any step is left out without a message.
#pragma once

#include "framework/functional.h"
#include "secure-erase/lib/drive_list.h"

/// Called for each record before it joins the list, to give it its caption. A failure leaves the
/// device out.
using EraseCaptionBuilder = FunctionRef<EFI_STATUS(ERASE_DRIVE_RECORD&)>;

/// ATA devices behind IDE and SATA controllers.
void ScanAtaDevices(EraseDriveList& List, EraseCaptionBuilder Caption);
/// NVMe namespaces that carry the storage security command protocol.
void ScanNvmeNamespaces(EraseDriveList& List, EraseCaptionBuilder Caption);
/// UFS devices reported through Disk Info, without the RPMB unit.
void ScanUfsDevices(EraseDriveList& List, EraseCaptionBuilder Caption);

/// The text fields of ATA IDENTIFY DEVICE data: bytes swapped in each word, trailing blanks and
/// zeros cut.
void ReadAtaIdentifyText(Bytes Identify, UINTN FirstWord, UINTN Words, std::span<CHAR8> Text);
/// Words 10 to 19 and 27 to 46.
void ReadAtaSerial(Bytes Identify, std::span<CHAR8> Serial);
void ReadAtaModel(Bytes Identify, std::span<CHAR8> Model);
