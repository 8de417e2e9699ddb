// PartitionTableGuardDxe: adds its strings and waits for the platform's two triggers. The setting
// trigger keeps the backup where the setup switch and the platform's gate want it; the restore
// trigger runs the check of the system disk.
#include "common/lock_box.h"
#include "common/services.h"
#include "common/status_gate.h"
#include "common/strings.h"
#include "common/variables.h"
#include "include/partition_guard.h"
#include "partition-guard/backup_store.h"
#include "partition-guard/guard_state.h"
#include "partition-guard/partition_guard.h"
#include "strings/partition_guard.h"

namespace {

/// Whether the platform holds the backup where it is.
bool IsBackupLocked() {
  auto Box = Buffer::Allocate(1, EfiRuntimeServicesData);
  return Box && !EFI_ERROR(RestoreLockBox(QZ_GPT_LOCK_BOX_GUID, *Box));
}

}  // namespace

EFI_STATUS MigrateBackupToSmmStore() {
  if (!IsStatusCodeReportingEnabled()) {
    return EFI_SUCCESS;
  }
  auto Record = GetVariableZeroTerminated(GptBackupVariable);
  if (Record.Status() == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  TRY(Record.Status());
  const EFI_STATUS Written = WriteGptSmmStore(GPT_SMM_STORE_KIND_BACKUP, *Record);
  TRY(Written);
  ReportGptEvent(GptEventBackupSaved, 2);
  const EFI_STATUS Deleted = DeleteVariable(GptBackupVariable);
  return Deleted == EFI_NOT_FOUND ? Written : Deleted;
}

void OnGptBackupTrigger() {
  const auto Setting = GetVariableWithMinimumSize(GptSaveRestoreVariable, GptSaveRestoreSize);
  if (!Setting || IsBackupLocked()) {
    return;
  }
  if ((*Setting)[0] != 0) {
    Ignore(MigrateBackupToSmmStore());
    return;
  }
  if (IsStatusCodeReportingEnabled()) {
    Ignore(WriteGptSmmStore(GPT_SMM_STORE_KIND_BACKUP, {}));
  }
  Ignore(DeleteVariable(GptBackupVariable));
}

EFI_STATUS GptGuardDriverEntry() {
  TRY(InstallSharedListProtocol());
  Ignore(CacheImageCryptoProtocol());
  if (!AddModuleStrings(PartitionGuardStr::Packages())) {
    return EFI_OUT_OF_RESOURCES;
  }
  GuardState& State = ImageState<GuardState>();
  State.BackupTrigger = TRY(Event::OnInstall(QZ_GPT_BACKUP_TRIGGER_PROTOCOL::Guid, TPL_CALLBACK,
                                             Call<OnGptBackupTrigger>()));
  State.RestoreTrigger = TRY(
      Event::OnInstall(QZ_GPT_RESTORE_TRIGGER_PROTOCOL::Guid, TPL_CALLBACK, Call<RunGptGuard>()));
  return EFI_SUCCESS;
}
