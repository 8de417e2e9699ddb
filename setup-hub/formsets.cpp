// The four formsets in the HII database, each on a driver handle with a vendor device path and the
// hub's configuration access, and the services that tell other drivers where the forms' strings
// are.
#include "forms/advanced.h"
#include "forms/main.h"
#include "forms/security.h"
#include "forms/uefi_drivers.h"
#include "framework/device_path.h"
#include "include/modules.h"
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

// Item 23 is left out: it names no package list and no form shows it, so no caller can mean it.
constexpr SetupStringRow SetupStrings[] = {
    {0, QZ_SECURITY_FORMSET_GUID, SetupHubStr::InfoTpmVersion},
    {1, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSystemBios},
    {2, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoLastUpdateCheck},
    {3, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoProductName},
    {4, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSerialNumber},
    {5, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled5},
    {6, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSkuNumber},
    {7, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled7},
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
    {24, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoVideoBios},
    {25, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoEcFirmware},
    {26, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSuperIo},
    {27, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled27},
    {28, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBattery1},
    {29, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoBattery2},
    {30, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled30},
    {31, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled31},
    {32, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled32},
    {33, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUnlabelled33},
    {34, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMac1},
    {35, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMac2},
    {36, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMeVersion},
    {37, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoMeMode},
    {38, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoPspVersion},
    {39, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoPspSecurityLevel},
    {40, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoPspAntiRollback},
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
    {88, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::SelectLanguage},
    {89, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageEnglish},
    {90, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageGerman},
    {91, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageSpanish},
    {92, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageItalian},
    {93, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageFrench},
    {94, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageJapanese},
    {95, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguagePortuguese},
    {96, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageDanish},
    {97, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageSwedish},
    {98, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageDutch},
    {99, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageNorwegian},
    {100, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageFinnish},
    {101, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageChineseSimplified},
    {102, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageChineseTraditional},
    {103, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue1},
    {104, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue2},
    {105, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue3},
    {106, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue4},
    {107, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue5},
    {108, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAdvancedValue6},
    {109, QZ_SECURITY_FORMSET_GUID, SetupHubStr::InfoAldermarkProtection},
    {110, QZ_MAIN_FORMSET_GUID, SetupHubStr::OptionRomManagement},
    {111, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoReferenceCode},
    {112, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoPanelSerial},
    {113, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoPanelType},
    {114, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource1Url},
    {115, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource1User},
    {116, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource1Version},
    {117, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource2Url},
    {118, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource2User},
    {119, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoSource2Version},
    {120, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoAgentVersion},
    {121, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoImageVersion},
    {122, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoDriverVersion},
    {123, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCores1},
    {124, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoCores2},
    {125, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoAudioController},
    {126, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::LanguageRussian},
    {127, QZ_SECURITY_FORMSET_GUID, SetupHubStr::InfoLastCoverRemoval},
    {128, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoUuidStandard},
    {129, QZ_MAIN_FORMSET_GUID, SetupHubStr::InfoSmbiosUuid},
    {130, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoUnlabelled130},
    {131, QZ_ADVANCED_FORMSET_GUID, SetupHubStr::InfoEmbeddedStorage},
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

/// The hub knows its own lists' GUIDs: exporting one to read its GUID would copy all fifteen string
/// packages, and each information item is looked up afresh.
Result<EFI_GUID> PackageListGuid(EFI_HII_HANDLE Handle) {
  const SetupHubState& State = Hub();
  for (const SETUP_FORMSET_RECORD& Record : State.Records) {
    if (Record.HiiHandle != nullptr && Record.HiiHandle == Handle) {
      return Record.FormsetGuid;
    }
  }
  if (State.StringHandle != nullptr && State.StringHandle == Handle) {
    return QZ_SETUP_STRINGS_PACKAGE_GUID;
  }
  return ReadAt<EFI_GUID>(TRY(HiiExportPackageList(Handle)));
}

/// The first list of the GUID in the database's order, which may be another image's. The database
/// adds a list after those it has, and the hub's own lists stay for the whole boot: one of them
/// that was found first is found first ever after, with no other list exported again.
Result<EFI_HII_HANDLE> FindPackageList(const EFI_GUID& Guid) {
  SetupHubState& State = Hub();
  const auto Own = std::ranges::find(State.Records, Guid, &SETUP_FORMSET_RECORD::FormsetGuid);
  const bool Known = Own != State.Records.end() && Own->HiiHandle != nullptr;
  if (Known && State.FoundFirst[Own - State.Records.begin()]) {
    return Own->HiiHandle;
  }
  for (EFI_HII_HANDLE Handle : TRY(HiiGetHiiHandles())) {
    if (TRY(PackageListGuid(Handle)) == Guid) {
      if (Known && Handle == Own->HiiHandle) {
        State.FoundFirst[Own - State.Records.begin()] = true;
      }
      return Handle;
    }
  }
  return EFI_NOT_FOUND;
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

Bytes FormsetPackage(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  const SetupHubState& State = Hub();
  for (UINTN Index = 0; Index < State.Records.size(); Index++) {
    if (&State.Records[Index].ConfigAccess == This) {
      return Formsets[Index].Package();
    }
  }
  return {};
}

EFI_STATUS GetSetupStringInfo(UINT32 Index, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId) {
  if (HiiHandle == nullptr || StringId == nullptr || Index > LastIndex) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Row = FindSetupString(Index);
  if (!Row) {
    return EFI_NOT_FOUND;
  }
  *HiiHandle = TRY(FindPackageList(Row->PackageList));
  *StringId = Row->StringId;
  return EFI_SUCCESS;
}
