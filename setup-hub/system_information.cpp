// The system information page: once the platform says that its information service is ready, the
// SMBIOS records and a few variables become the texts of the page's items.
#include "common/services.h"
#include "common/variables.h"
#include "framework/hardware.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/uefi/smbios.h"
#include "include/setup_platform.h"
#include "setup-hub/setup_hub.h"
#include "setup-hub/smbios_scan.h"

namespace {

constexpr VariableName CpuFlagsVariable{u"QzCpuFlags", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName PlatformSupportVariable{u"PlatformSupport", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName TagsVariable{u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName InstallDateVariable{u"BiosInstallDate", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName BornOnDateVariable{u"BornOnDate", QZ_BORN_ON_DATE_VARIABLE_GUID};
constexpr VariableName MudVariable{u"QZ_MUD", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName UuidOverrideVariable{u"E83D2AA9", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName FactoryConfigVariable{u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName BuildIdVariable{u"BuildId", QZ_FACTORY_DATA_VARIABLE_GUID};

enum : UINT32 {
  ItemUuid = 8,
  ItemChassisAssetTag = 10,
  ItemAssetTag = 12,
  ItemFeatureByte = 15,
  ItemBuildId = 20,
  ItemBornOnDate = 41,
  ItemInstallDate = 42,
  ItemMicrocode = 53,
  ItemUuidStandard = 128,
  ItemSmbiosUuid = 129,
};

enum : UINTN {
  AssetTagTwoLines = 0,
  FeatureByteLines = 1,
  LongProductName = 4,
  UuidOverrideShown = 5,
};

constexpr UINT32 MicrocodeRevisionMsr = 0x8B;
constexpr UINTN MudUuidOffset = 414;
constexpr UINTN UuidSize = 16;
constexpr UINTN FeatureByteLongest = 249;
constexpr UINTN FeatureByteMostLines = 5;
/// The largest record string area that the walk reads past a record's formatted part.
constexpr UINTN LongestStrings = 0x10000;

struct Services {
  QZ_SETUP_INFO_STRING_PROTOCOL* Strings;
};

/// Sets one byte of SetupMemFlags, keeping the others and the attributes.
void SetMemoryFlag(UINTN Byte, UINT8 Value) {
  UINT32 Attributes = 0;
  auto Flags = GetVariable(SetupMemFlagsVariable, &Attributes);
  if (!Flags || Flags->size() <= Byte) {
    return;
  }
  (*Flags)[Byte] = Value;
  Ignore(SetVariable(SetupMemFlagsVariable, Attributes, *Flags));
}

/// Writes an item's string directly, for the lines beyond the first.
void SetItemString(UINT32 Index, StringView Text) {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  if (GetSetupStringInfo(Index, &Handle, &Id) == EFI_SUCCESS) {
    if (const auto Copy = String::From(Text)) {
      Ignore(HiiSetString(Handle, Id, Copy->CStr()));
    }
  }
}

/// A text longer than a line is shown as its two halves on two lines.
void SplitOverTwoLines(StringView Text, UINT32 First, UINT32 Second) {
  SetMemoryFlag(AssetTagTwoLines, 0);
  if (Text.size() <= SystemInfoLineLength) {
    return;
  }
  SetMemoryFlag(AssetTagTwoLines, 1);
  const UINTN Half = (Text.size() + 1) / 2;
  SetItemString(Second, Text.substr(Half));
  SetItemString(First, Text.substr(0, Half));
}

StringView TextIn(Bytes Data, UINTN Offset, UINTN MaxCharacters) {
  if (Offset >= Data.size()) {
    return {};
  }
  const auto* Start = reinterpret_cast<const CHAR16*>(Data.data() + Offset);
  const UINTN Room = std::min((Data.size() - Offset) / sizeof(CHAR16), MaxCharacters);
  return {Start, static_cast<UINTN>(std::find(Start, Start + Room, u'\0') - Start)};
}

/// The records as the SMBIOS protocol lists them, each within the bytes it takes.
Result<Vector<SmbiosRecord>> ListRecords(EFI_SMBIOS_PROTOCOL& Smbios) {
  Vector<SmbiosRecord> Records;
  UINT16 Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  while (Smbios.GetNext(&Smbios, &Handle, nullptr, &Record, nullptr) == EFI_SUCCESS &&
         Record != nullptr) {
    // The protocol keeps each record whole: its strings end with two zero bytes.
    const auto* Start = reinterpret_cast<const UINT8*>(Record);
    UINTN Size = Record->Length;
    while (Size + 1 < Record->Length + LongestStrings &&
           !(Start[Size] == 0 && Start[Size + 1] == 0)) {
      Size++;
    }
    UINTN Consumed = 0;
    if (auto Parsed = ReadSmbiosRecord(Bytes(Start, Size + 2), Consumed)) {
      TRY(Records.Append(*Parsed));
    }
  }
  return Records;
}

String MicrocodeText(bool FromUpperHalf) {
  if (!FromUpperHalf) {
    return Format(u"%016lX", ReadMsr(MicrocodeRevisionMsr)).ValueOr({});
  }
  // The revision reads back only after the register was cleared and CPUID ran.
  WriteMsr(MicrocodeRevisionMsr, 0);
  Ignore(Cpuid(1));
  return Format(u"%08X", ReadMsr(MicrocodeRevisionMsr) >> 32).ValueOr({});
}

void PublishProcessors(QZ_SETUP_INFO_STRING_PROTOCOL& Strings, const SystemInformation& Info) {
  std::array<UINT8, 6> CpuFlags{};
  const auto Support = GetVariableWithMinimumSize(PlatformSupportVariable, 8);
  for (UINT32 K = 0; K < 2; K++) {
    if (!Info.Processors[K].Present) {
      continue;
    }
    CpuFlags[K] = 1;
    if (Support) {
      const String Text = MicrocodeText((*Support)[7] != 0);
      Ignore(Strings.SetInfoString(ItemMicrocode + K, Text.CStr()));
    }
  }
  std::memcpy(&CpuFlags[2], &Info.ArrayDevices[0], sizeof(UINT16));
  std::memcpy(&CpuFlags[4], &Info.ArrayDevices[1], sizeof(UINT16));
  Ignore(SetVariable(CpuFlagsVariable, VARIABLE_BS_RT, CpuFlags));
}

void PublishAssetTags(QZ_SETUP_INFO_STRING_PROTOCOL& Strings, const SystemInformation& Info) {
  SplitOverTwoLines(Info.ChassisAssetTag.Text(), ItemChassisAssetTag, ItemChassisAssetTag + 1);
  const Buffer Tags = GetVariable(TagsVariable).ValueOr({});
  const String Tag = String::From(TextIn(Tags, 0, 81)).ValueOr({});
  Ignore(Strings.SetInfoString(ItemAssetTag, Tag.CStr()));
  SplitOverTwoLines(Tag.Text(), ItemAssetTag, ItemAssetTag + 1);
}

/// Up to five lines of nearly equal length, the first ones one longer, set from the last one on.
void PublishFeatureByte(QZ_SETUP_INFO_STRING_PROTOCOL& Strings) {
  const auto Config = GetVariableWithMinimumSize(FactoryConfigVariable, 500);
  if (!Config) {
    return;
  }
  const StringView Text = TextIn(*Config, 0, 250);
  const String Whole = String::From(Text).ValueOr({});
  Ignore(Strings.SetInfoString(ItemFeatureByte, Whole.CStr()));
  if (Text.size() > FeatureByteLongest) {
    return;
  }
  const UINTN Lines =
      Text.size() <= SystemInfoLineLength ? 1 : DivideRoundingUp(Text.size(), SystemInfoLineLength);
  if (Lines > FeatureByteMostLines) {
    return;
  }
  UINTN End = Text.size();
  for (UINTN Line = Lines; Line-- > 0;) {
    const UINTN Length = Text.size() / Lines + (Line < Text.size() % Lines ? 1 : 0);
    const UINTN Start = End - Length;
    SetItemString(static_cast<UINT32>(ItemFeatureByte + Line), Text.substr(Start, Length));
    End = Start;
  }
  SetMemoryFlag(FeatureByteLines, static_cast<UINT8>(Lines));
}

void PublishDates(QZ_SETUP_INFO_STRING_PROTOCOL& Strings) {
  const auto Born = GetVariableWithMinimumSize(BornOnDateVariable, 8);
  const AsciiView Digits = Born ? AsAscii(Bytes(*Born).first(8)) : AsciiView("00000000");
  const String BornText =
      Born ? Format(u"%a/%a/%a", Digits.substr(4, 2), Digits.substr(6, 2), Digits.substr(0, 4))
                 .ValueOr({})
           : String::From(u"00/00/0000").ValueOr({});
  Ignore(Strings.SetInfoString(ItemBornOnDate, BornText.CStr()));

  EFI_TIME Installed{};
  if (const auto Stored = GetVariableWithMinimumSize(InstallDateVariable, sizeof(EFI_TIME))) {
    Installed = *ReadAt<EFI_TIME>(*Stored);
  } else {
    // The first start of this firmware.
    const auto Now = GetTime();
    if (!Now || EFI_ERROR(SetVariable(InstallDateVariable, VARIABLE_NV_BS_RT, AsBytes(*Now)))) {
      return;
    }
    Installed = *Now;
  }
  const String Text =
      Format(u"%02d/%02d/%04d", Installed.Month, Installed.Day, Installed.Year).ValueOr({});
  Ignore(Strings.SetInfoString(ItemInstallDate, Text.CStr()));
}

String HexDigits(Bytes Data) {
  StringBuilder Text;
  constexpr StringView Hex = u"0123456789ABCDEF";
  for (const UINT8 Byte : Data) {
    Text.Append(Hex[Byte >> 4]);
    Text.Append(Hex[Byte & 0xF]);
  }
  return Text.Finish().ValueOr({});
}

void PublishUuids(QZ_SETUP_INFO_STRING_PROTOCOL& Strings) {
  if (const auto Mud = GetVariableWithMinimumSize(MudVariable, MudUuidOffset + UuidSize)) {
    const Bytes Uuid = Bytes(*Mud).subspan(MudUuidOffset, UuidSize);
    Ignore(Strings.SetInfoString(ItemUuid, HexDigits(Uuid).CStr()));
    const String Standard = Format(u"%g", *ReadAt<EFI_GUID>(Uuid)).ValueOr({});
    Ignore(Strings.SetInfoString(ItemUuidStandard, Standard.CStr()));
  }
  bool Override = false;
  if (const auto Stored = GetVariableWithMinimumSize(UuidOverrideVariable, UuidSize)) {
    const Bytes Uuid = Bytes(*Stored).first(UuidSize);
    Override = !std::ranges::all_of(Uuid, [](UINT8 Byte) { return Byte == 0xFF; });
    if (Override) {
      Ignore(Strings.SetInfoString(ItemSmbiosUuid, HexDigits(Uuid).CStr()));
    }
  }
  SetMemoryFlag(UuidOverrideShown, Override || IsManufacturingMode() ? 1 : 0);
}

}  // namespace

void ScanSystemInformation() {
  SetupHubState& State = Hub();
  State.InfoReady.Close();
  auto Smbios = LocateCached<EFI_SMBIOS_PROTOCOL>();
  auto Strings = LocateCached<QZ_SETUP_INFO_STRING_PROTOCOL>();
  if (!Smbios || !Strings) {
    return;
  }
  const auto Records = ListRecords(**Smbios);
  const auto Info = Records ? ScanSmbiosRecords({Records->data(), Records->size()})
                            : Result<SystemInformation>(Records.Status());
  if (Info) {
    for (const SystemInfoItem& Item : Info->Items) {
      Ignore((*Strings)->SetInfoString(Item.Index, Item.Text.CStr()));
    }
    SetMemoryFlag(LongProductName, Info->LongProductName ? 1 : 0);
    PublishProcessors(**Strings, *Info);
    PublishAssetTags(**Strings, *Info);
  }
  if (!State.Records.empty()) {
    PublishFeatureByte(**Strings);
    if (const auto Build = GetVariableWithMinimumSize(BuildIdVariable, 112)) {
      const String Text = String::From(TextIn(*Build, 0, 56)).ValueOr({});
      Ignore((*Strings)->SetInfoString(ItemBuildId, Text.CStr()));
    }
  }
  PublishDates(**Strings);
  PublishUuids(**Strings);
}
