// What the engines of devices with Block I/O (NVMe and UFS) share: the samples before the erase
// and their judgement after it, through the device's Block I/O.
#pragma once

#include "secure-erase/app/erase_screens.h"
#include "secure-erase/lib/sampling.h"

inline constexpr UINTN EraseIdentityCharacters = 48;

/// One erase, from its first warning to its result.
struct BlockIoErase : Pinned {
  BlockIoErase(ERASE_DRIVE_RECORD& Drive, UINT32 EraseKind) : Record(Drive), Kind(EraseKind) {}

  ERASE_DRIVE_RECORD& Record;
  UINT32 Kind;
  ERASE_PROGRESS Progress;
  EraseVerification State;
  /// As the log, the status code and the time screen name the drive.
  FixedAscii<EraseIdentityCharacters> Model;
  FixedAscii<EraseIdentityCharacters> Serial;
  bool Done = false;
  bool MessageShown = false;
};

/// The plan; then the record of a failed erase, which stays should power fail from here on; then
/// the pattern where the kind uses it and the hashes before the erase. Screen shows the progress.
EFI_STATUS SampleBefore(BlockIoErase& Erase, RedrawnScreen& Screen);

/// Hashes the samples again into the pass's table and judges them by the criterion of
/// CriterionKind; the first block is read for the report. Screen shows the progress while it
/// reads, and is stopped after.
Result<bool> SampleAfter(BlockIoErase& Erase, RedrawnScreen& Screen, UINT32 Phase, HashPass Pass,
                         UINT32 CriterionKind);

/// The verification-failed message, which says all: EFI_DEVICE_ERROR, and no other message.
EFI_STATUS VerificationFailed(BlockIoErase& Erase);
