// The compiled formsets read back by the hub's own IFR reader: whole, with their stores, and with
// every callback question where its handler expects it.
#include <map>
#include <set>

#include "forms/advanced.h"
#include "forms/main.h"
#include "forms/security.h"
#include "forms/uefi_drivers.h"
#include "include/variables.h"
#include "setup-hub/lib/ifr.h"
#include "strings/setup_hub.h"
#include "tests/fake/test.h"

namespace {

constexpr EFI_GUID SetupClassGuid = "940591D7-BF74-4A56-AFAC-F7A02BEAE023"_guid;

struct Formset {
  const char* Name;
  Bytes (*Package)();
  EFI_GUID Guid;
  UINTN FormCount;
  std::set<UINT16> CallbackIds;
};

const Formset Formsets[] = {
    {"Main",
     MainForms::Package,
     "4D2B0B66-3C1E-4115-B810-30EF8669EB08"_guid,
     16,
     {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A, 0x100B,
      0x100C, 0x100D, 0x100E, 0x100F, 0x1010, 0x2000, 0x2005, 0x302D, 0x7002, 0x7003, 0x7005,
      0x7006, 0x7100, 0x7101, 0x7103, 0x7104, 0x7105, 0x7106, 0x3017, 0x3108, 0x0026}},
    {"Security",
     SecurityForms::Package,
     "D6E5D4DD-1537-4680-B804-676FB7E36DB5"_guid,
     15,
     {0x2027, 0x2028, 0x2015, 0x2014, 0x201C, 0x201D, 0xF002, 0x0015, 0x0016, 0x0017,
      0x0018, 0x301B, 0x2026, 0x2022, 0x2020, 0x2021, 0x201E, 0x201F, 0x302C, 0x2030,
      0x3028, 0x3029, 0x302B, 0x302A, 0x2016, 0x2017, 0x2018, 0x2019, 0x2024, 0x2025,
      0x3110, 0x202A, 0x310A, 0x310B, 0x2029, 0x202B, 0x3019, 0x201A, 0x201B, 0x310C}},
    {"Advanced",
     AdvancedForms::Package,
     "61F90F18-922D-4F5A-BA21-5D11ED8DD1D5"_guid,
     15,
     {0x3002, 0x3003, 0x3004, 0x000D, 0x0018, 0x7008, 0x7007, 0x7009, 0x700A, 0x700B,
      0x700E, 0xC40B, 0x3010, 0x3111, 0x001D, 0x9700, 0x0023, 0x9202, 0x002E, 0x002F,
      0xC415, 0xC416, 0x0048, 0x9526, 0x9527, 0x9528, 0x940B, 0x9403, 0x9000, 0x9404,
      0x007D, 0x9500, 0xC409, 0xC411, 0x3011, 0x9307, 0x9308, 0x9309, 0x930A, 0x930B}},
    {"UEFI Drivers",
     UefiDriversForms::Package,
     "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9"_guid,
     1,
     {0xF001}},
};

/// What a walk of one formset finds.
struct Reading {
  EFI_GUID Guid{};
  std::vector<EFI_GUID> Classes;
  std::map<UINT16, EFI_IFR_QUESTION_HEADER> Questions;
  std::set<UINT16> Tested;
  std::set<UINT16> Forms;
  std::set<UINT16> Targets;
  UINTN EndDepth = 0;
};

bool IsQuestion(UINT8 Code) {
  return Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_CHECKBOX_OP || Code == EFI_IFR_NUMERIC_OP ||
         Code == EFI_IFR_PASSWORD_OP || Code == EFI_IFR_ACTION_OP || Code == EFI_IFR_REF_OP ||
         Code == EFI_IFR_STRING_OP;
}

Reading Read(Bytes Package) {
  Reading Found;
  const auto Stream = FormPackageStream(Package);
  EXPECT_TRUE(Stream);
  const EFI_STATUS Status = WalkIfr(*Stream, [&](const IfrOpcode& Opcode) -> EFI_STATUS {
    const Bytes Body = Opcode.Data.subspan(sizeof(EFI_IFR_OP_HEADER));
    if (Opcode.Code == EFI_IFR_FORM_SET_OP) {
      const auto Head = TRY(ReadAt<EFI_IFR_FORM_SET>(Opcode.Data));
      Found.Guid = Head.Guid;
      for (UINTN Index = 0; Index < (Head.Flags & 3U); Index++) {
        Found.Classes.push_back(TRY(ReadAt<EFI_GUID>(Opcode.Data, sizeof(Head) + 16 * Index)));
      }
    } else if (Opcode.Code == EFI_IFR_FORM_OP) {
      Found.Forms.insert(TRY(ReadAt<UINT16>(Body)));
    } else if (IsQuestion(Opcode.Code)) {
      const auto Question = TRY(ReadAt<EFI_IFR_QUESTION_HEADER>(Body));
      EXPECT_TRUE(Found.Questions.emplace(Question.QuestionId, Question).second)
          << "question " << Question.QuestionId << " twice";
      if (Opcode.Code == EFI_IFR_REF_OP) {
        Found.Targets.insert(TRY(ReadAt<UINT16>(Body, sizeof(Question))));
      }
    } else if (Opcode.Code == EFI_IFR_EQ_ID_VAL_OP) {
      Found.Tested.insert(TRY(ReadAt<UINT16>(Body)));
    }
    Found.EndDepth = Opcode.Depth;
    return EFI_SUCCESS;
  });
  EXPECT_EQ(Status, EFI_SUCCESS);
  return Found;
}

class FormsTest : public Fake::FirmwareTest {};

TEST_F(FormsTest, EachFormsetIsWholeAndItsCallbacksAreTheHandlersQuestions) {
  for (const Formset& Set : Formsets) {
    SCOPED_TRACE(Set.Name);
    const Reading Found = Read(Set.Package());
    EXPECT_EQ(Found.Guid, Set.Guid);
    EXPECT_EQ(Found.Classes, std::vector<EFI_GUID>{SetupClassGuid});
    // The last opcode is the formset's own end.
    EXPECT_EQ(Found.EndDepth, 0U);

    std::set<UINT16> Callbacks;
    for (const auto& [Id, Question] : Found.Questions) {
      if ((Question.Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
        Callbacks.insert(Id);
      }
    }
    EXPECT_EQ(Callbacks, Set.CallbackIds);
    EXPECT_EQ(Found.Forms.size(), Set.FormCount);
    for (const UINT16 Tested : Found.Tested) {
      EXPECT_TRUE(Found.Questions.contains(Tested)) << "a condition tests question " << Tested;
    }
    for (const UINT16 Target : Found.Targets) {
      EXPECT_TRUE(Found.Forms.contains(Target)) << "a reference leads to form " << Target;
    }
  }
}

TEST_F(FormsTest, TheStoresCarryTheirVariablesNamesVendorsAndSizes) {
  InMachine([] {
    const auto Stream = FormPackageStream(MainForms::Package());
    ASSERT_TRUE(Stream);
    auto Stores = CollectBufferStores(*Stream);
    ASSERT_TRUE(Stores);
    std::map<std::u16string, std::pair<EFI_GUID, UINT16>> Found;
    for (const IfrBufferStore& Store : *Stores) {
      Found[std::u16string(Store.Name.Text())] = {Store.Guid, Store.Size};
    }
    EXPECT_EQ(Found[u"QZ_TAGS"], std::pair(QZ_SETUP_VARIABLE_GUID, UINT16{324}));
    EXPECT_EQ(Found[u"QZ_MUD"], std::pair(QZ_FACTORY_DATA_VARIABLE_GUID, UINT16{430}));
    EXPECT_EQ(Found[u"FactoryConfig"], std::pair(QZ_FACTORY_DATA_VARIABLE_GUID, UINT16{500}));
    EXPECT_EQ(Found[u"PlatformSupport"], std::pair(QZ_SETUP_VARIABLE_GUID, UINT16{39}));
  });
}

TEST_F(FormsTest, KeptStoresStartFromTheirQuestionsDefaults) {
  const auto Kept = AdvancedForms::KeptStores();
  const auto Find = [&](std::u16string_view Name) {
    const auto Found = std::ranges::find_if(
        Kept, [&](const FORM_STORE_DEFAULT& Store) { return Store.Name == Name; });
    EXPECT_NE(Found, Kept.end()) << "no store";
    return std::vector<UINT8>(Found->Default.begin(), Found->Default.end());
  };
  // Network, fast, delay, CD-ROM and USB boot; both tone bytes on, so that tones play.
  EXPECT_EQ(Find(u"QZ_BootOptions"), (std::vector<UINT8>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(Find(u"QZ_AudioAlert"), (std::vector<UINT8>{1, 1}));
  // Condition flags are their owners' to write, never created from defaults.
  for (const FORM_STORE_DEFAULT& Store : MainForms::KeptStores()) {
    EXPECT_NE(std::u16string_view(Store.Name), u"PlatformSupport");
    EXPECT_NE(Store.Vendor, QZ_FACTORY_DATA_VARIABLE_GUID);
  }
}

TEST_F(FormsTest, AWalkRefusesOpcodesThatDoNotFitTheirStream) {
  struct Case {
    const char* What;
    std::vector<UINT8> Stream;
  };
  const Case Cases[] = {
      {"a length shorter than the header", {EFI_IFR_SUBTITLE_OP, 1}},
      {"a length beyond the end", {EFI_IFR_SUBTITLE_OP, 7, 0, 0, 0}},
      {"half a header", {EFI_IFR_SUBTITLE_OP}},
      {"an end that closes nothing", {EFI_IFR_END_OP, 2}},
  };
  for (const Case& Bad : Cases) {
    UINTN Visited = 0;
    EXPECT_EQ(WalkIfr(Bad.Stream,
                      [&](const IfrOpcode&) {
                        Visited++;
                        return EFI_SUCCESS;
                      }),
              EFI_COMPROMISED_DATA)
        << Bad.What;
    EXPECT_EQ(Visited, 0U) << Bad.What;
  }
}

TEST_F(FormsTest, TheFormsetsDeclareEveryVariableOnceWithItsVendorAndSize) {
  enum Vendor { Setup, Factory, Network };
  struct Variable {
    const char16_t* Name;
    UINT16 Size;
    Vendor Of;
  };
  const Variable Variables[] = {
      {u"QZ_SetupLanguage", 2, Setup},
      {u"LegacyPortOptions", 6, Setup},
      {u"QZ_SecurityOptions", 16, Setup},
      {u"QZ_BootOptions", 6, Setup},
      {u"QZ_AudioAlert", 2, Setup},
      {u"QZ_UefiBootOrder", 104, Setup},
      {u"QZ_DeviceOptions", 5, Setup},
      {u"HddOptions", 2, Setup},
      {u"PlatformSupport", 39, Setup},
      {u"SetupMiscMemFlags", 6, Setup},
      {u"SecurityMemFlags", 13, Setup},
      {u"SetupMemFlags", 6, Setup},
      {u"FactoryConfigFlags", 26, Factory},
      {u"RestoreApplyDisplay", 4, Setup},
      {u"B7286D6C", 1, Setup},
      {u"NBTftpWinSize", 2, Setup},
      {u"ForceColdBoot", 1, Setup},
      {u"FbAndroid", 1, Setup},
      {u"BiosPowerOn", 11, Setup},
      {u"PlatformPortOptions", 6, Setup},
      {u"PlatfromMiscDeviceConfigurations", 8, Setup},
      {u"PlatfromMiscBuiltInDeviceOptions", 8, Setup},
      {u"PlatfromMiscBootOptions", 6, Setup},
      {u"QZ_GraphicsConfiguration", 2, Setup},
      {u"ConfigChangePrompt", 4, Setup},
      {u"MiscMobileKBCBootOptionConfig", 8, Setup},
      {u"BatteryErrorOption", 1, Setup},
      {u"AmdDrtmOptions", 16, Setup},
      {u"QzVantorOptionRomProdOptions", 2, Setup},
      {u"ChipsetVirtualizationSetting", 1, Setup},
      {u"AxbVar", 1, Setup},
      {u"VTx", 2, Setup},
      {u"QzAmdTbtMode", 64, Setup},
      {u"QzSecureBioInfo", 142, Setup},
      {u"Dmar", 16, Setup},
      {u"AmdTsme", 8, Setup},
      {u"PreBootWiFiCfg", 8, Setup},
      {u"PreBootWiFiWlan", 1, Setup},
      {u"MiscMobileKBCDevConfig", 16, Setup},
      {u"MiscMobileKBCDevSwapConfig", 1, Setup},
      {u"MiscMobileKBCDevHighResConfig", 1, Setup},
      {u"MiscMobileKBCHiddenHotkeyConfig", 1, Setup},
      {u"MiscMobileKBCSwapKeysConfig", 2, Setup},
      {u"Apmf", 1, Setup},
      {u"DashControl", 4, Setup},
      {u"QzAimt", 4, Setup},
      {u"SanitizationModeFactoryConfigFlags", 1, Factory},
      {u"SanitizationModeSetup", 4, Setup},
      {u"FusionDriverSetup", 4, Setup},
      {u"MwsPmfWorkaroundOptions", 8, Setup},
      {u"MiscMobileKBCPwrMgmt", 8, Setup},
      {u"MiscMobileKBCExtendPwrMgmt", 1, Setup},
      {u"WakeOnUSB", 2, Setup},
      {u"QzModernStandbyConfigurations", 21, Setup},
      {u"PowerControl", 1, Setup},
      {u"MiscMobileKBCBatteryMgmt", 8, Setup},
      {u"AmdPowerControl", 8, Setup},
      {u"GfxInitSetup", 21, Setup},
      {u"PowerXpressSetup", 12, Setup},
      {u"WirelessDevsSupport", 4, Setup},
      {u"WirelessDevs", 32, Setup},
      {u"SWRF_LEDCTRL", 1, Setup},
      {u"WirelessDev_ID", 51, Setup},
      {u"WirelessDevsFeature", 15, Setup},
      {u"SystemAudioDevice", 8, Setup},
      {u"SystemAudioInfo", 4, Setup},
      {u"NfcConfigBuiltinOptions", 1, Setup},
      {u"NfcOptionImplemented", 1, Setup},
      {u"MiscMobileKBCBuiltInConfig", 16, Setup},
      {u"MiscMobileKBCLidSensorConfig", 1, Setup},
      {u"CommonBuiltInDevsConfig", 4, Setup},
      {u"CommonBuiltInDevsConfig2", 16, Setup},
      {u"CommonBuiltInDevsSuppress", 4, Setup},
      {u"CommonBuiltInDevsSuppress2", 8, Setup},
      {u"DisableBatteryOnNextBoot", 1, Setup},
      {u"ExUsbPortConfig", 98, Setup},
      {u"ExUsbPortImplementation", 36, Setup},
      {u"FlashMediaReader", 2, Setup},
      {u"SmartCard", 3, Setup},
      {u"ElectronicLabel", 10, Setup},
      {u"QzHostBaseMacAddress", 10, Setup},
      {u"QzHBMAPriorityList", 21, Setup},
      {u"QzHBMAAddressSubmit", 24, Setup},
      {u"QzHBMAEmbeddedLanConfig", 7, Setup},
      {u"QzRemoteDiagnosticsSettings", 2053, Setup},
      {u"QzRemoteDiagnosticsLastExecutionData", 274, Setup},
      {u"QZ_UsbTypeCCount", 1, Setup},
      {u"QzCpr", 4, Setup},
      {u"QzOsRecoveryOptionsName", 1, Setup},
      {u"QzOsRecoveryFailover", 1, Setup},
      {u"QzEmmcDevicePresent", 1, Setup},
      {u"GenericOsRecovery", 1, Setup},
      {u"GenericOsRecoveryDisplay", 1, Setup},
      {u"FbOdl", 1, Setup},
      {u"BeamConfiguration", 2, Setup},
      {u"SecurePlatformManagementDisplay", 3, Setup},
      {u"UefiCAState", 1, Setup},
      {u"DeviceGuardState", 1, Setup},
      {u"UefiCaAllowDisable", 1, Setup},
      {u"ExtendedDHCPTimeout", 1, Setup},
      {u"TpmOptions", 4, Setup},
      {u"QZ_TAGS", 324, Setup},
      {u"TpmPolicy", 1, Setup},
      {u"AdminAtPowerOnAuthPolicy", 1, Setup},
      {u"PwDisplay", 2, Setup},
      {u"EA43BE5C", 2, Setup},
      {u"BD641758", 1, Setup},
      {u"PsConfigPoliciesTpm", 5, Setup},
      {u"PsConfigPoliciesDeviceGuard", 2, Setup},
      {u"PsConfigPoliciesSecureBoot", 3, Setup},
      {u"PsConfigPoliciesHardDriveUtilities", 1, Setup},
      {u"QZ_Tessaril", 12, Setup},
      {u"TheftRecoveryState", 1, Setup},
      {u"TheftRecoveryUserDisable", 2, Setup},
      {u"QZ_GptSaveRestore", 2, Setup},
      {u"F0B49B86", 1, Setup},
      {u"QZ_MbrGptRecoveryPolicy", 1, Setup},
      {u"QZ_AldermarkSetup", 5, Setup},
      {u"AldermarkGbeConfig", 1, Setup},
      {u"IntrusionDetectionConfiguration", 2, Setup},
      {u"BiosDataLock", 1, Setup},
      {u"B72460CE", 1, Setup},
      {u"A8F1FED6", 1, Setup},
      {u"P21Configuration", 2, Setup},
      {u"HepConfiguration", 1, Setup},
      {u"A3521D6A", 1, Setup},
      {u"FingerPrintReset", 1, Setup},
      {u"BlockSidAuthSetup", 2, Setup},
      {u"HoodsenseInfo", 16, Setup},
      {u"MultiKeyVar", 2, Setup},
      {u"FlipVar", 3, Setup},
      {u"QzCpuFlags", 6, Setup},
      {u"FactoryConfig", 500, Factory},
      {u"BuildId", 112, Factory},
      {u"QZ_MUD", 430, Factory},
      {u"BiosRollback", 1, Setup},
      {u"BiosFeatureMajorMinorVersion", 6, Setup},
      {u"MudAndSysIdsDisplay", 2, Setup},
      {u"E83D2AA9", 16, Factory},
      {u"PsConfigPoliciesAldermark", 1, Setup},
      {u"QZ_FwUpdate", 1, Setup},
      {u"QzNetUpdateBiosViaNetwork", 1, Setup},
      {u"QzNetBiosUpdateServerBaseSourceType", 1, Setup},
      {u"QzNetBiosUpdateFrequencyType", 1, Setup},
      {u"QzNetBiosUpdateAutomaticSetting", 1, Setup},
      {u"QzNetBiosUpdateForceCheckOnNextReboot", 1, Setup},
      {u"QzNetBiosUpdateServerBaseUserDefinedUrl", 512, Setup},
      {u"QzNetworkTransferOptUseProxy", 1, Setup},
      {u"QzNetworkTransferOptDnsOptions", 1, Setup},
      {u"QzNetworkTransferOptIpConfigMethods", 1, Setup},
      {u"QzNetworkTransferOptDataTransferTimeout", 2, Setup},
      {u"QzNetworkTransferOptForceHttpNoCache", 1, Setup},
      {u"QzNetworkTransferOptProxyServer", 512, Setup},
      {u"QzNetworkTransferOptDns", 512, Network},
      {u"QzNetworkTransferOptStaticIp", 512, Setup},
      {u"QzNetworkTransferOptStaticMask", 512, Setup},
      {u"QzNetworkTransferOptStaticGateway", 512, Setup},
      {u"QzNetworkTransferOptForceIpConfigDefault", 1, Setup},
      {u"QzPrebootWifiSupport", 1, Setup},
      {u"C1E5937F", 3, Setup},
      {u"QzBiosAuditLogOptions", 1, Setup},
      {u"FarControl", 45, Setup},
      {u"QzIotInformation", 283, Setup},
      {u"BUCredPol", 1, Setup},
  };
  const EFI_GUID Vendors[] = {QZ_SETUP_VARIABLE_GUID, QZ_FACTORY_DATA_VARIABLE_GUID,
                              QZ_NETWORK_CONFIG_VARIABLE_GUID};
  std::map<std::u16string, std::set<std::pair<EFI_GUID, UINT16>>> Declared;
  InMachine([&] {
    for (const Formset& Set : Formsets) {
      auto Stores = CollectBufferStores(*FormPackageStream(Set.Package()));
      ASSERT_TRUE(Stores);
      for (const IfrBufferStore& Store : *Stores) {
        Declared[std::u16string(Store.Name.Text())].insert({Store.Guid, Store.Size});
      }
    }
  });
  EXPECT_EQ(Declared.size(), std::size(Variables));
  for (const Variable& Each : Variables) {
    EXPECT_EQ(Declared[Each.Name],
              (std::set<std::pair<EFI_GUID, UINT16>>{{Vendors[Each.Of], Each.Size}}))
        << Fake::Utf8(Each.Name);
  }
}

}  // namespace

// The browser hands a handler only those bytes of a store that some question binds; the drive lock
// reads the chosen drive's index and state back from its copy of QZ_Tessaril, so every byte of it
// needs a question.
TEST_F(FormsTest, EveryByteOfTheDriveStateIsBoundByAQuestion) {
  const auto Stream = FormPackageStream(SecurityForms::Package());
  ASSERT_TRUE(Stream);
  std::optional<UINT16> Store;
  UINTN StoreSize = 0;
  std::set<UINTN> Bound;
  ASSERT_EQ(WalkIfr(*Stream,
                    [&](const IfrOpcode& Opcode) -> EFI_STATUS {
                      const Bytes Body = Opcode.Data.subspan(sizeof(EFI_IFR_OP_HEADER));
                      if (Opcode.Code == EFI_IFR_VARSTORE_OP) {
                        const auto Head = TRY(ReadAt<EFI_IFR_VARSTORE>(Opcode.Data));
                        const Bytes Name = Opcode.Data.subspan(sizeof(Head));
                        if (std::string_view(reinterpret_cast<const char*>(Name.data())) ==
                            "QZ_Tessaril") {
                          Store = Head.VarStoreId;
                          StoreSize = Head.Size;
                        }
                      } else if (Opcode.Code == EFI_IFR_CHECKBOX_OP ||
                                 Opcode.Code == EFI_IFR_NUMERIC_OP) {
                        const auto Question = TRY(ReadAt<EFI_IFR_QUESTION_HEADER>(Body));
                        // A numeric's size is 1 << the low bits of its flags.
                        const UINT8 Flags = Opcode.Code == EFI_IFR_NUMERIC_OP
                                                ? TRY(ReadAt<UINT8>(Body, sizeof(Question)))
                                                : 0;
                        for (UINTN Byte = 0; Byte < (UINTN{1} << (Flags & 3U)); Byte++) {
                          if (Store && Question.VarStoreId == *Store) {
                            Bound.insert(Question.VarOffset + Byte);
                          }
                        }
                      }
                      return EFI_SUCCESS;
                    }),
            EFI_SUCCESS);
  ASSERT_TRUE(Store);
  ASSERT_EQ(StoreSize, 12U);
  for (UINTN Byte = 0; Byte < StoreSize; Byte++) {
    EXPECT_TRUE(Bound.contains(Byte)) << "byte " << Byte << " of QZ_Tessaril";
  }
}
