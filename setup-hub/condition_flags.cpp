// The volatile flag variables whose bytes the forms test to show, hide or grey out questions: from
// the platform's capability report, the factory's Feature Byte codes and a few settings.
#include "common/services.h"
#include "common/smm.h"
#include "common/variables.h"
#include "framework/protocol.h"
#include "include/setup_platform.h"
#include "setup-hub/setup_hub.h"

namespace {

constexpr UINT32 FlagAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

constexpr VariableName PlatformSupportVariable{u"PlatformSupport", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName SetupMiscMemFlags{u"SetupMiscMemFlags", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName SecurityMemFlags{u"SecurityMemFlags", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName HddOptions{u"HddOptions", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName AndroidSupport{u"AndroidSupport", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName FactoryConfig{u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID};

constexpr UINTN PlatformSupportSize = 39;
constexpr UINTN FactoryConfigSize = 500;
/// The last even position at which a Feature Byte code is looked for.
constexpr UINTN LastCodePosition = 244;

struct DisplayVariable {
  const CHAR16* Name;
  UINTN Size;
};
constexpr DisplayVariable DisplayVariables[] = {
    {u"MudAndSysIdsDisplay", 2},
    {u"RestoreApplyDisplay", 4},
    {u"PwDisplay", 2},
    {u"SecurePlatformManagementDisplay", 3},
};

/// Which report byte goes into which PlatformSupport byte.
constexpr std::pair<UINT8, UINT8> ReportBytes[] = {
    {0, 6},   {1, 7},   {7, 8},   {8, 0},   {9, 1},   {11, 2},  {12, 3},  {14, 4},
    {15, 5},  {16, 9},  {18, 11}, {19, 12}, {20, 13}, {21, 14}, {22, 15}, {23, 16},
    {24, 17}, {25, 18}, {26, 19}, {28, 20}, {29, 21}, {30, 22}, {32, 24}, {33, 25},
    {34, 26}, {35, 28}, {36, 29}, {37, 30}, {38, 31},
};
constexpr UINT8 AndroidByte = 17;
constexpr UINT8 AndroidReportByte = 10;
constexpr UINT8 SmmAnswerByte = 27;
/// The two bytes that End of DXE takes from a fresh report.
constexpr std::pair<UINT8, UINT8> LateReportBytes[] = {{31, 23}, {36, 29}};

Result<std::array<UINT8, PLATFORM_INFO_REPORT_SIZE>> GetPlatformReport() {
  auto* Info = TRY(LocateCached<QZ_PLATFORM_INFO_PROTOCOL>());
  std::array<UINT8, PLATFORM_INFO_REPORT_SIZE> Report{};
  TRY(Info->GetReport(Report.data()));
  return Report;
}

/// Byte 1 of the platform support handler's answer.
UINT8 AskPlatformSupport() {
  std::array<UINT8, 2> Message{};
  if (EFI_ERROR(SmmExchange(QZ_PLATFORM_SUPPORT_SMM_GUID, Message))) {
    return 0;
  }
  return Message[1];
}

EFI_STATUS WriteFlags(const VariableName& Variable, Bytes Data) {
  return SetVariable(Variable, FlagAttributes, Data);
}

}  // namespace

bool FeatureByteHasCode(StringView Code) {
  if (Code.size() != 2) {
    return false;
  }
  const auto Data = GetVariableWithMinimumSize(FactoryConfig, FactoryConfigSize);
  if (!Data) {
    return false;
  }
  const auto* Text = reinterpret_cast<const CHAR16*>(Data->data());
  const UINTN Characters = FactoryConfigSize / sizeof(CHAR16);
  for (UINTN Position = 0; Position <= LastCodePosition && Position + 1 < Characters;
       Position += 2) {
    if (Text[Position] == 0 || Text[Position + 1] == 0) {
      return false;
    }
    if (Text[Position] == Code[0] && Text[Position + 1] == Code[1]) {
      return true;
    }
  }
  return false;
}

EFI_STATUS BuildPlatformSupport() {
  std::array<UINT8, PlatformSupportSize>& Support = Hub().PlatformSupport;
  // Without a report the bytes that the variable held in memory are written again.
  if (const auto Report = GetPlatformReport()) {
    for (const auto& [To, From] : ReportBytes) {
      Support[To] = (*Report)[From];
    }
    const auto Android = GetVariableWithMinimumSize(AndroidSupport, 1);
    const bool AlternateOs = FeatureByteHasCode(u"qV") && Android && (*Android)[0] == 1;
    Support[AndroidByte] =
        (*Report)[AndroidReportByte] != 0 && !FeatureByteHasCode(u"cq") && !AlternateOs ? 1 : 0;
    Support[SmmAnswerByte] = AskPlatformSupport();
  }
  return WriteFlags(PlatformSupportVariable, Support);
}

void RefreshPlatformSupport() {
  SetupHubState& State = Hub();
  State.EndOfDxe.Close();
  auto Stored = GetVariableWithMinimumSize(PlatformSupportVariable, PlatformSupportSize);
  const auto Report = GetPlatformReport();
  if (!Stored || !Report) {
    return;
  }
  for (const auto& [To, From] : LateReportBytes) {
    (*Stored)[To] = (*Report)[From];
  }
  Ignore(WriteFlags(PlatformSupportVariable, Bytes(*Stored).first(PlatformSupportSize)));
}

EFI_STATUS WriteConditionFlags() {
  Ignore(BuildPlatformSupport());
  Ignore(WriteFlags(SetupMiscMemFlags, std::array<UINT8, 6>{}));

  std::array<UINT8, 6> Memory{};
  const auto Hdd = GetVariableWithMinimumSize(HddOptions, 2);
  Memory[3] = Hdd && (*Hdd)[0] == 2 ? 1 : 0;
  Ignore(WriteFlags(SetupMemFlagsVariable, Memory));

  std::array<UINT8, 13> Security{};
  Security[7] = IsManufacturingMode() ? 1 : 0;
  Security[9] = 1;
  Ignore(WriteFlags(SecurityMemFlags, Security));

  // Other platform images fill these in; each boot starts them at zero.
  for (const auto& [Name, Size] : DisplayVariables) {
    const VariableName Variable{Name, QZ_SETUP_VARIABLE_GUID};
    UINTN Probe = 0;
    if (gRT->GetVariable(const_cast<CHAR16*>(Name), const_cast<EFI_GUID*>(&Variable.Vendor),
                         nullptr, &Probe, nullptr) != EFI_SUCCESS) {
      const std::array<UINT8, 4> Zeros{};
      Ignore(WriteFlags(Variable, Bytes(Zeros).first(Size)));
    }
  }
  return EFI_SUCCESS;
}
