// The reference platform: what a board's other firmware images would offer the twelve features.
#include "common/strings.h"
#include "platform/log.h"
#include "platform/services.h"
#include "strings/platform.h"

namespace {

struct Service {
  AsciiView Name;
  EFI_STATUS (*Start)();
};

constexpr Service Services[] = {
    {"screens", StartScreenServices},
    {"PCD store", StartPcdStore},
    {"crypto", StartCryptoService},
    {"status code log", StartStatusCodeLog},
    {"SMM", StartSmm},
    {"partition table services", StartGptServices},
    {"status HOB", PublishStatusHob},
    {"start-up errors", StartPostErrorServices},
    {"machine variables", CreateMachineVariables},
    {"factory services", StartFactoryServices},
    {"question registry", StartQuestionRegistry},
    {"credential store", StartCredentialStore},
    {"drive lock services", StartDriveLockServices},
    {"setup settings", StartSetupServices},
    {"information strings", StartInfoStrings},
    {"file transfer", StartFileTransfer},
    {"interface information", StartNicInfo},
    {"update services", StartUpdateServices},
    {"storage", StartStorageServices},
    {"boot script", StartBootScript},
    {"graphics", StartGraphicsServices},
    {"boot services", StartBootServices},
    {"device updates", StartDeviceUpdates},
    {"regular expressions", StartRegularExpressions},
    {"recovery", StartRecoveryServices},
    {"boot flow", StartBootFlow},
};

}  // namespace

EFI_STATUS PlatformMain() {
  TRY(AddModuleStrings(PlatformStr::Packages()));
  // The image must stay once anything is installed, so a service that fails is only logged.
  for (const auto& [Name, Start] : Services) {
    if (const EFI_STATUS Status = Start(); EFI_ERROR(Status)) {
      Log(u"[error] %a: %X", Name, Status);
    }
  }
  return EFI_SUCCESS;
}
