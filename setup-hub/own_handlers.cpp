// The hub's own question handlers, which it registers like any feature driver. Each looks at the
// question id alone.
#include "include/credentials.h"
#include "setup-hub/setup_hub.h"

EFI_STATUS RunLocalMediaUpdate();
EFI_STATUS RequestOptionRomManagement();
EFI_STATUS CopyFastBootToCmos();
EFI_STATUS SaveChangesAndExit(SETUP_QUESTION_CALLBACK_ARGS& Args);
EFI_STATUS IgnoreChangesAndExit();
EFI_STATUS ApplyFactoryDefaultsAndExit();
EFI_STATUS ApplyCustomDefaultsAndExit();
EFI_STATUS RestoreSecurityDefaultsAndReset();
EFI_STATUS EditMachineData(UINT16 QuestionId);

namespace {

enum : UINT16 {
  SystemDiagnosticsQuestion = 0x1001,
  LocalMediaUpdateQuestion = 0x1002,
  SaveCustomDefaultsQuestion = 0x1003,
  ApplyCustomDefaultsQuestion = 0x1004,
  ApplyFactoryDefaultsQuestion = 0x1005,
  IgnoreChangesQuestion = 0x1006,
  SaveChangesQuestion = 0x1007,
  FeatureByteQuestion = 0x1008,
  BuildIdQuestion = 0x1009,
  SerialNumberQuestion = 0x100A,
  ProductNameQuestion = 0x100E,
  AssetTagQuestion = 0x2000,
  OwnershipTagQuestion = 0x2005,
  ChangePowerOnQuestion = 0x2014,
  ChangeAdminQuestion = 0x2015,
  RestoreSecurityQuestion = 0x201C,
  RestoreSecurityYesQuestion = 0x201D,
  CreateAdminQuestion = 0x2027,
  CreatePowerOnQuestion = 0x2028,
  FastBootQuestion = 0x3002,
  SmbiosUuidQuestion = 0x302D,
  OptionRomQuestion = 0xF001,
};

template <UINT16... Served>
bool Serves(const SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Args != nullptr && ((Args->QuestionId == Served) || ...);
}

EFI_STATUS OnSystemDiagnostics(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<SystemDiagnosticsQuestion>(Args) ? LaunchSystemDiagnostics()
                                                 : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnLocalMediaUpdate(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<LocalMediaUpdateQuestion>(Args) ? RunLocalMediaUpdate() : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnSaveCustomDefaults(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (!Serves<SaveCustomDefaultsQuestion>(Args)) {
    return EFI_INVALID_PARAMETER;
  }
  Ignore(SaveCustomDefaults());
  return EFI_SUCCESS;
}

EFI_STATUS OnApplyCustomDefaults(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<ApplyCustomDefaultsQuestion>(Args) ? ApplyCustomDefaultsAndExit()
                                                   : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnApplyFactoryDefaults(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<ApplyFactoryDefaultsQuestion>(Args) ? ApplyFactoryDefaultsAndExit()
                                                    : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnRestoreSecurity(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<RestoreSecurityQuestion, RestoreSecurityYesQuestion>(Args)
             ? RestoreSecurityDefaultsAndReset()
             : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnIgnoreChanges(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<IgnoreChangesQuestion>(Args) ? IgnoreChangesAndExit() : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnSaveChanges(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<SaveChangesQuestion>(Args) ? SaveChangesAndExit(*Args) : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnTags(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<AssetTagQuestion, OwnershipTagQuestion>(Args) ? EditMachineData(Args->QuestionId)
                                                              : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnCreatePassword(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (!Serves<CreateAdminQuestion, CreatePowerOnQuestion>(Args)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!GetBrowserData(SecurityOptionsVariable, 16)) {
    return EFI_INVALID_PARAMETER;
  }
  return CreatePassword(Args->QuestionId == CreateAdminQuestion ? ADMIN_PASSWORD_NAME
                                                                : POWER_ON_PASSWORD_NAME);
}

EFI_STATUS OnChangePassword(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (!Serves<ChangeAdminQuestion, ChangePowerOnQuestion>(Args)) {
    return EFI_INVALID_PARAMETER;
  }
  return ChangePassword(Args->QuestionId == ChangeAdminQuestion ? ADMIN_PASSWORD_NAME
                                                                : POWER_ON_PASSWORD_NAME);
}

EFI_STATUS OnOptionRom(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<OptionRomQuestion>(Args) ? RequestOptionRomManagement() : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnFastBoot(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  return Serves<FastBootQuestion>(Args) ? CopyFastBootToCmos() : EFI_INVALID_PARAMETER;
}

EFI_STATUS OnMachineData(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr ||
      (!(Args->QuestionId >= FeatureByteQuestion && Args->QuestionId <= ProductNameQuestion) &&
       Args->QuestionId != SmbiosUuidQuestion)) {
    return EFI_INVALID_PARAMETER;
  }
  return EditMachineData(Args->QuestionId);
}

constexpr OwnQuestionHandler Handlers[] = {
    {SystemDiagnosticsQuestion, OnSystemDiagnostics},
    {LocalMediaUpdateQuestion, OnLocalMediaUpdate},
    {SaveCustomDefaultsQuestion, OnSaveCustomDefaults},
    {ApplyCustomDefaultsQuestion, OnApplyCustomDefaults},
    {ApplyFactoryDefaultsQuestion, OnApplyFactoryDefaults},
    {RestoreSecurityQuestion, OnRestoreSecurity},
    {RestoreSecurityYesQuestion, OnRestoreSecurity},
    {IgnoreChangesQuestion, OnIgnoreChanges},
    {SaveChangesQuestion, OnSaveChanges},
    {AssetTagQuestion, OnTags},
    {OwnershipTagQuestion, OnTags},
    {CreateAdminQuestion, OnCreatePassword},
    {CreatePowerOnQuestion, OnCreatePassword},
    {ChangeAdminQuestion, OnChangePassword},
    {ChangePowerOnQuestion, OnChangePassword},
    {OptionRomQuestion, OnOptionRom},
    {FastBootQuestion, OnFastBoot},
    {FeatureByteQuestion, OnMachineData},
    {BuildIdQuestion, OnMachineData},
    {SerialNumberQuestion, OnMachineData},
    {SerialNumberQuestion + 1, OnMachineData},
    {SerialNumberQuestion + 2, OnMachineData},
    {SerialNumberQuestion + 3, OnMachineData},
    {ProductNameQuestion, OnMachineData},
    {SmbiosUuidQuestion, OnMachineData},
};
static_assert(std::size(Handlers) == 25);

}  // namespace

std::span<const OwnQuestionHandler> OwnQuestionHandlers() { return Handlers; }
