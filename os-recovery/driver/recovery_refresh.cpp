// After a good installation the RAM disk's tree replaces that of the platform's own recovery
// volumes, so that the next recovery can start from them.
#include "common/files.h"
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/recovery.h"

namespace {

EFI_STATUS RefreshVolume(Result<EFI_HANDLE> Target, EFI_HANDLE RamDiskEsp,
                         std::span<const StringView> Protected) {
  const File TargetRoot = TRY(OpenRootDirectory(TRY(Target)));
  const File RamDiskRoot = TRY(OpenRootDirectory(RamDiskEsp));
  return RefreshVolumeTree(RamDiskRoot, TargetRoot, Protected);
}

}  // namespace

EFI_STATUS RefreshEmbeddedRecoveryDevice(EFI_HANDLE RamDiskEsp) {
  const StringView Protected[] = {EmbeddedProtectedPath};
  return RefreshVolume(FindEmbeddedRecoveryVolume(), RamDiskEsp, Protected);
}

EFI_STATUS RefreshLocalRecoveryVolume(EFI_HANDLE RamDiskEsp) {
  return RefreshVolume(FindLocalRecoveryVolume(), RamDiskEsp, {});
}
