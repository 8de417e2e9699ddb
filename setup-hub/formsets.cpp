// The four formsets in the HII database, each on a driver handle with a vendor device path and the
// hub's configuration access, and the services that tell other drivers where the forms' strings
// are.
#include "forms/advanced.h"
#include "forms/main.h"
#include "forms/security.h"
#include "forms/uefi_drivers.h"
#include "framework/device_path.h"
#include "setup-hub/setup_hub.h"
#include "strings/setup_hub.h"

namespace {

struct FormsetRow {
  const EFI_GUID& Guid;
  Bytes (*Package)();
};

constexpr FormsetRow Formsets[FormsetCount] = {
    {QZ_UEFI_DRIVERS_FORMSET_GUID, UefiDriversForms::Package},
    {QZ_ADVANCED_FORMSET_GUID, AdvancedForms::Package},
    {QZ_SECURITY_FORMSET_GUID, SecurityForms::Package},
    {QZ_MAIN_FORMSET_GUID, MainForms::Package},
};

EFI_STATUS PublishFormset(SETUP_FORMSET_RECORD& Record, FORMSET_DEVICE_PATH& Path,
                          const FormsetRow& Row) {
  Path = {{.Guid = Row.Guid}, EndNode};
  Record.Signature = SETUP_FORMSET_SIGNATURE;
  Record.ConfigAccess = {ExtractConfig, RouteConfig, Callback};
  Record.FormsetGuid = Row.Guid;
  TRY(gBS->InstallMultipleProtocolInterfaces(&Record.DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                             &Path, &EFI_HII_CONFIG_ACCESS_PROTOCOL::Guid,
                                             &Record.ConfigAccess, nullptr));
  auto List =
      HiiAddPackages(Row.Guid, Record.DriverHandle, {SetupHubStr::Packages(), Row.Package()});
  if (!List) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record.HiiHandle = List->Release();
  return EFI_SUCCESS;
}

/// Where a numbered information item's text lives: a string of one formset's package list.
struct SetupStringRow {
  UINT32 Index;
  const EFI_GUID& PackageList;
  EFI_STRING_ID StringId;
};

// Item 23 is left out: it names no package list, and no form shows it.
constexpr SetupStringRow SetupStrings[] = {
    {0, QZ_SECURITY_FORMSET_GUID, SetupHubStr::InfoTpmVersion},
    {1, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSystemBios},
    {2, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoLastUpdateCheck},
    {3, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoProductName},
    {4, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSerialNumber},
    {6, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSkuNumber},
    {8, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUuid},
    {9, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBoardCtNumber},
    {10, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoChassisAssetTag},
    {11, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoChassisAssetTag2},
    {12, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAssetTag},
    {13, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAssetTag2},
    {14, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMemorySize},
    {15, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoFeatureByte},
    {16, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoFeatureByte2},
    {17, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoFeatureByte3},
    {18, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoFeatureByte4},
    {19, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoFeatureByte5},
    {20, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBuildId},
    {21, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoProductFamily},
    {22, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBoardId},
    {28, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBattery1},
    {29, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBattery2},
    {41, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBornOnDate},
    {42, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoInstallDate},
    {43, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBiosVersion},
    {44, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBiosDate},
    {45, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCache1},
    {46, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCache2},
    {47, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoProcessor1},
    {48, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoProcessor2},
    {49, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSpeed1},
    {50, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSpeed2},
    {51, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoStepping1},
    {52, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoStepping2},
    {53, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMicrocode1},
    {54, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMicrocode2},
    {55, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMemorySpeed},
    {123, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCores1},
    {124, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCores2},
    {128, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUuidStandard},
    {129, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSmbiosUuid},
};

/// The sixteen memory slot lines: labels from item 56 on, values from item 72 on.
constexpr UINT32 FirstSlotLabel = 56;
constexpr UINT32 FirstSlotValue = 72;
constexpr UINT32 SlotCount = 16;
constexpr UINT32 LastIndex = 138;

std::optional<SetupStringRow> FindSetupString(UINT32 Index) {
  if (Index >= FirstSlotLabel && Index < FirstSlotValue + SlotCount) {
    const bool Label = Index < FirstSlotValue;
    const UINT32 Slot = Index - (Label ? FirstSlotLabel : FirstSlotValue);
    const EFI_STRING_ID First = Label ? SetupHubStr::InfoSlotLabel1 : SetupHubStr::InfoSlotValue1;
    return SetupStringRow{Index, QZ_MAIN_FORMSET_GUID, static_cast<EFI_STRING_ID>(First + Slot)};
  }
  for (const SetupStringRow& Row : SetupStrings) {
    if (Row.Index == Index) {
      return Row;
    }
  }
  return std::nullopt;
}

}  // namespace

SetupHubState& Hub() { return ImageState<SetupHubState>(); }

EFI_STATUS PublishFormsets(SetupHubState& State) {
  auto Paths = PoolArray<FORMSET_DEVICE_PATH>::Allocate(FormsetCount);
  if (!Paths) {
    return EFI_OUT_OF_RESOURCES;
  }
  State.Paths = std::move(*Paths);
  for (UINTN Index = 0; Index < FormsetCount; Index++) {
    TRY(PublishFormset(State.Records[Index], State.Paths[Index], Formsets[Index]));
  }
  return EFI_SUCCESS;
}

EFI_HII_HANDLE GetFormsetHiiHandle(const EFI_GUID* FormsetGuid) {
  if (FormsetGuid == nullptr) {
    return nullptr;
  }
  for (const SETUP_FORMSET_RECORD& Record : Hub().Records) {
    if (Record.FormsetGuid == *FormsetGuid) {
      return Record.HiiHandle;
    }
  }
  return nullptr;
}

EFI_STATUS GetSetupStringInfo(UINT32 Index, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId) {
  if (HiiHandle == nullptr || StringId == nullptr || Index > LastIndex) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Row = FindSetupString(Index);
  if (!Row) {
    return EFI_NOT_FOUND;
  }
  *HiiHandle = TRY(HiiFindPackageList(Row->PackageList));
  *StringId = Row->StringId;
  return EFI_SUCCESS;
}
