// The network settings of setup's Network Configuration Settings page: the editors of the proxy
// server, the static IPv4 address, mask and gateway and the DNS servers, the check when IPv4
// turns manual, and how the saved settings reach the file transfer service at the next start.
#include "common/browser_data.h"
#include "common/ipv4.h"
#include "common/message_box.h"
#include "common/screen_lists.h"
#include "common/transfer_options.h"
#include "include/setup_services.h"
#include "include/variables.h"
#include "platform/services.h"
#include "strings/platform.h"

namespace {

namespace Str = PlatformStr;

/// The text settings hold a CHAR16 text and its terminator.
constexpr UINTN TextSettingSize = 512;
constexpr UINT16 LongestText = TextSettingSize / sizeof(CHAR16) - 1;

constexpr VariableName UseProxyVariable{u"QzNetworkTransferOptUseProxy", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName ProxyVariable{u"QzNetworkTransferOptProxyServer", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName AddressModeVariable{u"QzNetworkTransferOptIpConfigMethods",
                                           QZ_SETUP_VARIABLE_GUID};
constexpr VariableName AddressVariable{u"QzNetworkTransferOptStaticIp", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName MaskVariable{u"QzNetworkTransferOptStaticMask", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName GatewayVariable{u"QzNetworkTransferOptStaticGateway",
                                       QZ_SETUP_VARIABLE_GUID};
constexpr VariableName DnsModeVariable{u"QzNetworkTransferOptDnsOptions", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName DnsVariable{u"QzNetworkTransferOptDns", QZ_NETWORK_CONFIG_VARIABLE_GUID};

constexpr UINT8 Manual = 1;

enum : UINT16 {
  ProxyQuestion = 0x7100,
  DnsQuestion = 0x7101,
  AddressQuestion = 0x7103,
  MaskQuestion = 0x7104,
  GatewayQuestion = 0x7105,
  AddressModeQuestion = 0x7106,
};

enum class TextKind : UINT8 { Proxy, Address, DnsList };

struct TextQuestion {
  UINT16 QuestionId;
  const VariableName& Store;
  TextKind Kind;
  EFI_STRING_ID Title;
};

constexpr TextQuestion TextQuestions[] = {
    {ProxyQuestion, ProxyVariable, TextKind::Proxy, Str::ProxyServerTitle},
    {DnsQuestion, DnsVariable, TextKind::DnsList, Str::DnsAddressesTitle},
    {AddressQuestion, AddressVariable, TextKind::Address, Str::Ipv4AddressTitle},
    {MaskQuestion, MaskVariable, TextKind::Address, Str::Ipv4SubnetMaskTitle},
    {GatewayQuestion, GatewayVariable, TextKind::Address, Str::Ipv4GatewayTitle},
};

/// A setting's text ends at its terminator, or with the setting at the latest.
StringView TextOf(Bytes Setting) {
  const StringView Whole(reinterpret_cast<const CHAR16*>(Setting.data()),
                         Setting.size() / sizeof(CHAR16));
  return Whole.substr(0, Whole.find(u'\0'));
}

/// Only printable ASCII reaches the transfer service's settings.
Result<AsciiString> AsciiOf(StringView Text) {
  if (!std::ranges::all_of(
          Text, [](CHAR16 Character) { return Character >= u'!' && Character <= u'~'; })) {
    return EFI_INVALID_PARAMETER;
  }
  return AsciiString::From(Text);
}

bool IsAddress(StringView Text) {
  const auto Ascii = AsciiOf(Text);
  return Ascii && ParseIpv4Address(Ascii->Text());
}

/// One or two addresses, the primary first, joined by a comma.
bool IsDnsList(StringView Text) {
  const UINTN Comma = Text.find(u',');
  if (Comma == StringView::npos) {
    return IsAddress(Text);
  }
  return IsAddress(Text.substr(0, Comma)) && IsAddress(Text.substr(Comma + 1));
}

/// host:port, the port from 1 to 65535.
bool IsProxy(StringView Text) {
  const UINTN Colon = Text.rfind(u':');
  const auto Ascii = AsciiOf(Text);
  if (Colon == 0 || Colon == StringView::npos || !Ascii) {
    return false;
  }
  const auto Port = ParseUnsigned(Ascii->Text().substr(Colon + 1));
  return Port && *Port >= 1 && *Port <= 0xFFFF;
}

bool Accepts(TextKind Kind, StringView Text) {
  switch (Kind) {
    case TextKind::Proxy:
      return IsProxy(Text);
    case TextKind::Address:
      return IsAddress(Text);
    case TextKind::DnsList:
      return IsDnsList(Text);
  }
  return false;
}

EFI_STRING_ID HintOf(TextKind Kind) {
  switch (Kind) {
    case TextKind::Proxy:
      return Str::ProxyHint;
    case TextKind::Address:
      return Str::AddressHint;
    case TextKind::DnsList:
      return Str::DnsHint;
  }
  return Str::AddressHint;
}

EFI_STRING_ID RefusalOf(TextKind Kind) {
  switch (Kind) {
    case TextKind::Proxy:
      return Str::NotAProxy;
    case TextKind::Address:
      return Str::NotAnAddress;
    case TextKind::DnsList:
      return Str::NotADnsList;
  }
  return Str::NotAnAddress;
}

EFI_STATUS ShowNotice(EFI_STRING_ID Title, std::initializer_list<StringView> Texts) {
  StringList Lines;
  for (const StringView Text : Texts) {
    TRY(Lines.Add(Text));
  }
  const String Caption = TRY(GetModuleString(Title));
  const auto Shown =
      ShowStandardMessageBox(Caption.CStr(), Lines.Texts(), ButtonOk, ButtonOk, NoTimeout);
  return Shown || Shown.Status() == EFI_ABORTED ? EFI_SUCCESS : Shown.Status();
}

/// Nothing typed: unchanged. A single space: cleared. Otherwise the text.
Result<std::optional<String>> AskForText(const TextQuestion& Question, StringView Current) {
  auto* Screens = TRY(Locate<QZ_SCREEN_LIST_PROTOCOL>());
  ScreenLines Lines;
  StringBuilder Setting;
  Setting.Append(TRY(GetModuleString(Str::CurrentSetting)).Text());
  if (!Current.empty()) {
    Setting.Append(u' ');
    Setting.Append(Current);
  }
  TRY(Lines.Add(Setting.Finish()));
  TRY(Lines.Add(StringView()));
  TRY(Lines.AddByIds({HintOf(Question.Kind)}));
  TRY(Lines.Add(GetModuleString(Str::ClearHint), 0, SCREEN_LINE_HINT));
  const String Title = TRY(GetModuleString(Question.Title));
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status = Screens->InputText(Title.CStr(), nullptr, Lines.Array(), nullptr,
                                               LongestText, &Length, &Typed);
  const String Answer = String::Adopt(Typed);
  if (Status == EFI_ABORTED) {
    return std::optional<String>();
  }
  TRY(Status);
  const StringView Text = Answer.Text().substr(0, Length);
  if (Text.empty()) {
    return std::optional<String>();
  }
  return std::optional<String>(TRY(String::From(Text == u" " ? StringView() : Text)));
}

Result<String> PendingText(const VariableName& Store) {
  const SecretBuffer Setting = TRY(HiiGetBrowserData(Store, TextSettingSize));
  return String::From(TextOf(Setting));
}

/// The three manual settings as they stand in the browser, or why they cannot be used.
EFI_STATUS CheckPendingManualSettings() {
  Ipv4Settings Settings{};
  for (const auto& [Store, Into] : {std::pair{&AddressVariable, &Settings.Address},
                                    {&MaskVariable, &Settings.Mask},
                                    {&GatewayVariable, &Settings.Gateway}}) {
    const String Text = TRY(PendingText(*Store));
    const auto Ascii = AsciiOf(Text.Text());
    if (!Ascii) {
      return NETWORK_BAD_STATIC_SETTING;
    }
    const auto Address = ParseIpv4Address(Ascii->Text());
    if (!Address) {
      return NETWORK_BAD_STATIC_SETTING;
    }
    *Into = *Address;
  }
  return ValidateIpv4Settings(Settings);
}

bool ManualAddressPending() {
  const auto Mode = HiiGetBrowserData(AddressModeVariable, 1);
  return Mode && (*Mode)[0] == Manual;
}

/// While IPv4 is manual, tells what keeps the three settings from working together.
EFI_STATUS ExplainManualSettings(bool EvenIfIncomplete) {
  const EFI_STATUS Check = CheckPendingManualSettings();
  if (!EFI_ERROR(Check) || (Check == NETWORK_BAD_STATIC_SETTING && !EvenIfIncomplete)) {
    return EFI_SUCCESS;
  }
  if (Check == NETWORK_BAD_STATIC_SETTING) {
    return ShowNotice(Str::Ipv4ConfigurationTitle,
                      {TRY(GetModuleString(Str::ManualSettingsIncomplete)).Text()});
  }
  auto* Transfer = TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
  CHAR16* Reason = nullptr;
  TRY(Transfer->GetErrorText(Check, &Reason));
  const String Shown = TRY(String::From(ViewOf(Reason)));
  Ignore(Transfer->FreeErrorText(Check));
  return ShowNotice(Str::Ipv4ConfigurationTitle,
                    {TRY(GetModuleString(Str::ManualSettingsDoNotFit)).Text(), Shown.Text()});
}

EFI_STATUS EditText(const TextQuestion& Question) {
  auto Setting = TRY(HiiGetBrowserData(Question.Store, TextSettingSize));
  const auto Typed = TRY(AskForText(Question, TextOf(Setting)));
  if (!Typed) {
    return EFI_SUCCESS;
  }
  if (!Typed->IsEmpty() && !Accepts(Question.Kind, Typed->Text())) {
    return ShowNotice(Question.Title, {TRY(GetModuleString(RefusalOf(Question.Kind))).Text()});
  }
  Wipe(Setting);
  std::memcpy(Setting.data(), Typed->CStr(), Typed->Text().size() * sizeof(CHAR16));
  TRY(HiiSetBrowserData(Question.Store, Setting));
  if (Question.Kind == TextKind::Address && ManualAddressPending()) {
    return ExplainManualSettings(false);
  }
  return EFI_SUCCESS;
}

EFI_STATUS OnTextQuestion(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Question =
      std::ranges::find(TextQuestions, Args->QuestionId, &TextQuestion::QuestionId);
  if (Question == std::end(TextQuestions)) {
    return EFI_INVALID_PARAMETER;
  }
  return EditText(*Question);
}

/// The browser's copy holds the new choice already.
EFI_STATUS OnAddressModeChanged(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != AddressModeQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  return ManualAddressPending() ? ExplainManualSettings(true) : EFI_SUCCESS;
}

/// A saved text setting, as the transfer service takes it; none when it is empty or unusable.
std::optional<AsciiString> SavedText(const VariableName& Name) {
  const auto Setting = GetVariable(Name);
  if (!Setting) {
    return std::nullopt;
  }
  auto Ascii = AsciiOf(TextOf(*Setting));
  if (!Ascii || Ascii->IsEmpty()) {
    return std::nullopt;
  }
  return *std::move(Ascii);
}

UINT8 SavedByte(const VariableName& Name) {
  const auto Setting = GetVariable(Name);
  return Setting && !Setting->empty() ? (*Setting)[0] : 0;
}

}  // namespace

EFI_STATUS RegisterNetworkQuestions() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  for (const TextQuestion& Question : TextQuestions) {
    TRY(Registry->RegisterHandler(Question.QuestionId, OnTextQuestion));
  }
  return Registry->RegisterHandler(AddressModeQuestion, OnAddressModeChanged);
}

/// What setup saved takes the place of the machine's own network settings. A manual address that
/// does not work is still passed on, so that each transfer says why it fails.
EFI_STATUS ApplyNetworkSettings(QZ_FILE_TRANSFER_PROTOCOL& Transfer) {
  if (SavedByte(AddressModeVariable) == Manual) {
    TRY(SetOption(Transfer, OptionAddressMode, ADDRESS_MODE_STATIC));
    for (const auto& [Option, Name] : {std::pair{OptionAddress, &AddressVariable},
                                       {OptionSubnetMask, &MaskVariable},
                                       {OptionGateway, &GatewayVariable}}) {
      const auto Text = SavedText(*Name);
      TRY(SetOption(Transfer, Option, Text ? Text->CStr() : nullptr));
    }
  }
  if (SavedByte(DnsModeVariable) == Manual) {
    if (const auto Servers = SavedText(DnsVariable)) {
      TRY(SetOption(Transfer, OptionManualDns, true));
      TRY(SetOption(Transfer, OptionDnsServers, Servers->CStr()));
    }
  }
  if (SavedByte(UseProxyVariable) != 0) {
    TRY(SetOption(Transfer, OptionUseProxy, true));
    if (const auto Proxy = SavedText(ProxyVariable)) {
      TRY(SetOption(Transfer, OptionProxyServer, Proxy->CStr()));
    }
  }
  return EFI_SUCCESS;
}
