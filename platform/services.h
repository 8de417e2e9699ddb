// The services of the reference platform. PlatformDxe starts them in the order of its table.
#pragma once

#include "framework/protocol.h"

EFI_STATUS StartScreenServices();
EFI_STATUS StartPcdStore();
EFI_STATUS StartCryptoService();
EFI_STATUS StartStatusCodeLog();
EFI_STATUS StartSmm();
EFI_STATUS StartGptServices();
EFI_STATUS PublishStatusHob();
EFI_STATUS StartPostErrorServices();
EFI_STATUS CreateMachineVariables();
EFI_STATUS StartFactoryServices();
EFI_STATUS StartQuestionRegistry();
EFI_STATUS StartCredentialStore();
EFI_STATUS StartDriveLockServices();
EFI_STATUS StartSetupServices();
EFI_STATUS StartInfoStrings();
EFI_STATUS StartFileTransfer();
EFI_STATUS StartNicInfo();
EFI_STATUS StartUpdateServices();
EFI_STATUS StartStorageServices();
EFI_STATUS StartBootServices();
EFI_STATUS StartFileBrowser();
EFI_STATUS StartNoticeDialog();
EFI_STATUS StartDeviceUpdates();
EFI_STATUS StartRegularExpressions();
EFI_STATUS StartRecoveryServices();
EFI_STATUS StartBootFlow();
/// Puts the language last chosen in setup back into PlatformLang, if one was chosen.
EFI_STATUS RestoreSetupLanguage();
EFI_STATUS StartGraphicsServices();
/// The S3 boot script, when the firmware keeps none.
EFI_STATUS StartBootScript();
/// Slot 41 of the core service.
EFI_STATUS PlatformInitializeVideo();

/// Installs the partition table guard's two triggers: the check of the system disk, then the
/// setting's.
void PullGptTriggers();

/// Installs the image's one instance of a protocol, with these slots, for the rest of the boot.
template <Protocol P>
EFI_STATUS Provide(const P& Interface) {
  return Install(ImageState<P>() = Interface).Status();
}
