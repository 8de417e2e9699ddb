// Moves setup data between the form browser and whole UEFI variables; the configuration routing
// protocol converts between a variable's bytes and the browser's configuration strings.
#include "common/variables.h"
#include "framework/protocol.h"
#include "framework/variable.h"
#include "include/setup_platform.h"
#include "setup-hub/setup_hub.h"

namespace {

constexpr StringView GuidElement = u"GUID=";
constexpr StringView NameElement = u"&NAME=";
constexpr UINTN GuidDigits = 32;
constexpr UINTN NameStart = 43;
constexpr UINTN DigitsPerCharacter = 4;

std::optional<UINT8> HexDigit(CHAR16 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  return std::nullopt;
}

/// The bytes of the GUID in memory order, first digit in the high nibble of byte 0.
Result<EFI_GUID> ParseGuidDigits(StringView Digits) {
  std::array<UINT8, sizeof(EFI_GUID)> Raw{};
  for (UINTN Index = 0; Index < GuidDigits; Index++) {
    const auto Digit = HexDigit(Digits[Index]);
    if (!Digit) {
      return EFI_INVALID_PARAMETER;
    }
    Raw[Index / 2] = static_cast<UINT8>(Raw[Index / 2] << 4 | *Digit);
  }
  return std::bit_cast<EFI_GUID>(Raw);
}

Result<String> DecodeHexName(StringView Digits) {
  if (Digits.empty() || Digits.size() % DigitsPerCharacter != 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Name = TRY(String::Allocate(Digits.size() / DigitsPerCharacter));
  for (UINTN Index = 0; Index < Digits.size(); Index++) {
    const auto Digit = HexDigit(Digits[Index]);
    if (!Digit) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16& Character = Name.Data()[Index / DigitsPerCharacter];
    Character = static_cast<CHAR16>(Character << 4 | *Digit);
  }
  return Name;
}

/// Settings that the factory's SMM handler may change when it writes FactoryConfig.
constexpr VariableName FactoryDependents[] = {
    {u"TpmOptions", QZ_SETUP_VARIABLE_GUID},
    {u"QzCpr", QZ_SETUP_VARIABLE_GUID},
};
constexpr UINTN FactoryDependentSize = 4;

/// Setup writes a variable whole; the factory's data goes through its SMM handler.
EFI_STATUS WriteStore(StringView Name, const VariableName& Variable, UINT32 Attributes,
                      Bytes Data) {
  if (Name == u"FactoryConfig") {
    TRY(FactoryDataSmmRequest(FactoryDataWriteFactoryConfig, Data));
    for (const VariableName& Dependent : FactoryDependents) {
      if (const auto Now = GetVariableWithMinimumSize(Dependent, FactoryDependentSize)) {
        Ignore(SetBrowserData(Dependent, *Now));
      }
    }
    return EFI_SUCCESS;
  }
  if (Name == u"BuildId") {
    return FactoryDataSmmRequest(FactoryDataWriteBuildId, Data);
  }
  return SetVariable(Variable, Attributes, Data);
}

}  // namespace

Result<ConfigHeader> ParseConfigHeader(StringView Text) {
  if (Text.size() <= NameStart || !Text.starts_with(GuidElement) ||
      Text.substr(GuidElement.size() + GuidDigits, NameElement.size()) != NameElement) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID Vendor = TRY(ParseGuidDigits(Text.substr(GuidElement.size(), GuidDigits)));
  const StringView Rest = Text.substr(NameStart);
  const UINTN End = Rest.find(u'&');
  if (End == StringView::npos) {
    return EFI_INVALID_PARAMETER;
  }
  return ConfigHeader{Vendor, TRY(DecodeHexName(Rest.substr(0, End)))};
}

EFI_STATUS ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                         CHAR16** Progress, CHAR16** Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A request for all stores is not served.
  if (Request == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Progress = const_cast<CHAR16*>(Request);
  const StringView Text(Request);
  const ConfigHeader Header = TRY(ParseConfigHeader(Text));
  const Buffer Data = TRY(GetVariable({Header.Name.CStr(), Header.Vendor}));
  auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  TRY(Router->BlockToConfig(Router, Request, Data.data(), Data.size(), Results, Progress));
  if (Text.find(u"OFFSET") == StringView::npos) {
    *Progress = const_cast<CHAR16*>(Request) + Text.size();
  }
  return EFI_SUCCESS;
}

Result<bool> UpdateStore(const VariableName& Variable, FunctionRef<EFI_STATUS(Buffer&)> Change) {
  const StringView Name(Variable.Name);
  // The factory's flags are never written from setup.
  if (Name == u"FactoryConfigFlags") {
    return false;
  }
  // Setup cannot create a variable. A missing one, such as a volatile store whose owner is not on
  // this machine, is left missing; failing it would refuse to save every store of its formset.
  UINT32 Attributes = 0;
  auto Found = GetVariable(Variable, &Attributes);
  if (!Found && Found.Status() == EFI_NOT_FOUND) {
    return false;
  }
  Buffer Data = TRY(std::move(Found));
  if (Data.empty()) {
    return false;
  }
  const Buffer Old = TRY(Buffer::CopyOf(Data));
  TRY(Change(Data));
  if (!SameBytes(Old, Data)) {
    TRY(WriteStore(Name, Variable, Attributes, Data));
  }
  return true;
}

EFI_STATUS RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                       CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<CHAR16*>(Configuration);
  const ConfigHeader Header = TRY(ParseConfigHeader(Configuration));
  const bool Kept = TRY(UpdateStore({Header.Name.CStr(), Header.Vendor}, [&](Buffer& Data) {
    auto* Router = TRY(LocateCached<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
    UINTN Size = Data.size();
    TRY(Router->ConfigToBlock(Router, Configuration, Data.data(), &Size, Progress));
    return Size > Data.size() ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
  }));
  // The user saves: what handlers changed in the copies goes too, and this store's copy, which
  // the browser has just handed over, holds its share already.
  ForgetHandlerEdits({Header.Name.CStr(), Header.Vendor});
  TRY(SaveHandlerEdits());
  // Password changes are kept once the user has saved a store that setup keeps.
  if (Kept && std::exchange(Hub().PasswordPolicyPending, false)) {
    Ignore(ApplyPasswordPolicy(true));
  }
  return EFI_SUCCESS;
}
