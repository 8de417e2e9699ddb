// Form 8 of the Security formset: one reference per listed drive, to form 9 for an ATA drive or
// form 14 for an Opal drive, each with its own question so that the selection names the drive.
#include "drive-password/driver/drive_password.h"

EFI_STATUS BuildDriveListForm() {
  auto Registry = TRY(LocateCached<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  const UINTN Count = DriveLock().Drives.size();
  for (UINTN Index = 0; Index < Count; Index++) {
    TRY(Registry->RegisterHandler(QuestionFirstDrive + Index, SelectDriveCallback));
  }
  return EFI_SUCCESS;
}
