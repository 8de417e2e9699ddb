// The update's questions of the setup menu: check now, the custom URL editor, the connection test,
// and the notices when the settings change.
#include "common/browser_data.h"
#include "common/message_box.h"
#include "common/network.h"
#include "framework/print.h"
#include "include/setup_services.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

enum NetworkFact : UINTN {
  FactIpv4Configuration,
  FactAddress,
  FactSubnetMask,
  FactGateway,
  FactDnsConfiguration,
  FactPrimaryDns,
  FactSecondaryDns,
  FactMacAddress,
  FactProxy,
  FactCustomSource,
  FactCount,
};

using NetworkFacts = std::array<String, FactCount>;

enum : UINTN { ReleaseAll = 3 };

Result<String> Joined(EFI_STRING_ID Label, StringView Text) {
  StringBuilder Line;
  Line.Append(DriverString(Label).Text());
  Line.Append(Text);
  return Line.Finish();
}

EFI_STATUS CheckNowAndRestart(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Interactive = FORCE_CHECK_INTERACTIVE;
  TRY(WriteUpdateSetting(NetworkUpdateForceCheckVariable, AsBytes(Interactive)));
  ResetSystem(EfiResetCold);
}

EFI_STATUS OnAutomaticSettingChanged(SETUP_QUESTION_CALLBACK_ARGS*) {
  const auto Pending = HiiGetBrowserData(NetworkUpdateAutomaticSettingVariable, 1);
  if (!Pending) {
    return EFI_NOT_STARTED;
  }
  if ((*Pending)[0] != 0) {
    Ignore(ShowDiskEncryptionNotice());
  } else {
    const UINT64 Never = 0;
    Ignore(WriteUpdateSetting(NetworkUpdateLastTimeStampVariable, AsBytes(Never)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS OnForceCheckChanged(SETUP_QUESTION_CALLBACK_ARGS*) {
  if (const auto Pending = HiiGetBrowserData(NetworkUpdateForceCheckVariable, 1);
      Pending && (*Pending)[0] != 0) {
    Ignore(ShowDiskEncryptionNotice());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EditCustomUrl() {
  const String Title = DriverString(Str::ConfigureSource);
  auto Pending = TRY(HiiGetBrowserData(NetworkUpdateUserUrlVariable, NETWORK_UPDATE_USER_URL_SIZE));
  // The browser's copy need not hold a terminator; the text ends with the setting at the latest.
  StringView Current(reinterpret_cast<const CHAR16*>(Pending.data()),
                     NETWORK_UPDATE_USER_URL_SIZE / sizeof(CHAR16));
  Current = Current.substr(0, Current.find(u'\0'));

  ScreenLines Lines;
  if (!Current.empty()) {
    const AsciiString Ascii = TRY(AsciiString::From(Current));
    TRY(Lines.Add(Joined(Str::CurrentUrl, TRY(ShownUrl(Ascii)).Text()), SCREEN_ATTRIBUTE_LEAD_IN));
  } else {
    TRY(Lines.Add(String::From(DriverString(Str::NoCustomUrl).Text()), SCREEN_ATTRIBUTE_LEAD_IN));
  }
  for (EFI_STRING_ID Id = Str::EditorBlank1; Id <= Str::EditorInput; Id++) {
    TRY(Lines.Add(String::From(DriverString(Id).Text()),
                  Id == Str::EditorInput ? 0 : SCREEN_ATTRIBUTE_LEAD_IN));
  }
  const String Typed = TRY(ShowInputScreen(Title.CStr(), Lines));
  if (Typed.IsEmpty()) {
    return EFI_SUCCESS;
  }
  Wipe(Pending);
  const StringView Text = Typed.Text();
  std::memcpy(Pending.data(), Text.data(), Text.size() * sizeof(CHAR16));
  return HiiSetBrowserData(NetworkUpdateUserUrlVariable, Pending) == EFI_SUCCESS ? EFI_SUCCESS
                                                                                 : EFI_DEVICE_ERROR;
}

EFI_STATUS EditCustomUrlQuestion(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != NETWORK_UPDATE_QUESTION_EDIT_URL) {
    return EFI_INVALID_PARAMETER;
  }
  Ignore(EditCustomUrl());
  return EFI_SUCCESS;
}

EFI_STATUS ShowTestScreen(std::initializer_list<EFI_STRING_ID> Ids) {
  ScreenLines Lines;
  for (int Blank = 0; Blank < 5; Blank++) {
    TRY(Lines.Add(String::From(DriverString(Str::Empty).Text())));
  }
  for (const EFI_STRING_ID Id : Ids) {
    TRY(Lines.Add(String::From(DriverString(Id).Text())));
  }
  const String Title = DriverString(Str::TestTitle);
  return ShowTextScreen(Title.CStr(), Lines);
}

EFI_STATUS TestCatalogReachability() {
  NetworkUpdateState& State = UpdateState();
  const AsciiString Url = TRY(UpdateFileUrl({}));
  QZ_FILE_TRANSFER_PROTOCOL* Transfer = TRY(TransferService(CATALOG_TRANSFER_LIMIT));
  State.ProgressTitleId = Str::TestTitle;
  State.ProgressLabel = FixedString<100>(StringView(u"(BIOS catalog)"));
  State.LastPercent = 0;
  void* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status =
      Transfer->Download(Transfer, Url.CStr(), &Data, &Size, TransferProgressWithoutRecord);
  const Buffer Received = Buffer::Adopt(static_cast<UINT8*>(Data), Size);
  if (std::exchange(State.CancelRequested, false)) {
    return UPDATE_CANCELLED;
  }
  return Status;
}

Result<String> TextOption(QZ_FILE_TRANSFER_PROTOCOL& Transfer, UINTN Item) {
  CHAR8* Text = nullptr;
  TRY(Transfer.GetOption(&Transfer, Item, &Text));
  const AsciiString Owned = AsciiString::Adopt(Text);
  return String::From(Owned.Text());
}

Result<String> Address(const EFI_IPv4_ADDRESS& Value) {
  return Format(u"%d.%d.%d.%d", Value.Addr[0], Value.Addr[1], Value.Addr[2], Value.Addr[3]);
}

/// What a failed step leaves is an empty text; only a lack of memory stops the gathering.
template <class T>
EFI_STATUS Keep(String& Into, Result<T> Outcome) {
  if (Outcome) {
    Into = *std::move(Outcome);
    return EFI_SUCCESS;
  }
  return Outcome.Status() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS GatherNetworkFacts(EFI_HANDLE Nic, NetworkFacts& Facts) {
  QZ_FILE_TRANSFER_PROTOCOL& Transfer = *TRY(TransferService(CATALOG_TRANSFER_LIMIT));
  UINT8 AddressMode = 0;
  Ignore(Transfer.GetOption(&Transfer, OptionAddressMode.Item, &AddressMode));
  TRY(Keep(Facts[FactIpv4Configuration],
           String::From(DriverString(AddressMode == 0 ? Str::Automatic : Str::Manual).Text())));
  BOOLEAN ManualDns = 0;
  Ignore(Transfer.GetOption(&Transfer, OptionManualDns.Item, &ManualDns));
  TRY(Keep(Facts[FactDnsConfiguration],
           String::From(DriverString(ManualDns ? Str::Manual : Str::Automatic).Text())));

  const auto Info = ProtocolOn<QZ_NIC_IP_INFO_PROTOCOL>(Nic);
  if (Info && (*Info)->GetMacAddress != nullptr) {
    UINT8 Mac[32] = {};
    if (!EFI_ERROR((*Info)->GetMacAddress(*Info, Mac))) {
      TRY(Keep(Facts[FactMacAddress],
               Format(u"%2X:%2X:%2X:%2X:%2X:%2X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5])));
    }
  }
  if (AddressMode == ADDRESS_MODE_STATIC) {
    TRY(Keep(Facts[FactAddress], TextOption(Transfer, OptionAddress.Item)));
    TRY(Keep(Facts[FactSubnetMask], TextOption(Transfer, OptionSubnetMask.Item)));
    TRY(Keep(Facts[FactGateway], TextOption(Transfer, OptionGateway.Item)));
  } else if (Info) {
    EFI_IPv4_ADDRESS Station{}, Mask{}, Gateway{};
    if (!EFI_ERROR((*Info)->GetAddresses(*Info, &Station, &Mask, &Gateway))) {
      TRY(Keep(Facts[FactAddress], Address(Station)));
      TRY(Keep(Facts[FactSubnetMask], Address(Mask)));
      TRY(Keep(Facts[FactGateway], Address(Gateway)));
    }
  }
  if (auto Servers = TextOption(Transfer, OptionDnsServers.Item)) {
    StringView List = Servers->Text();
    TRY(Keep(Facts[FactPrimaryDns], String::From(TakeUntil(List, u','))));
    if (!List.empty()) {
      TRY(Keep(Facts[FactSecondaryDns], String::From(TakeUntil(List, u','))));
    }
  } else if (Servers.Status() == EFI_OUT_OF_RESOURCES) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN UseProxy = 0;
  if (!EFI_ERROR(Transfer.GetOption(&Transfer, OptionUseProxy.Item, &UseProxy)) && UseProxy) {
    TRY(Keep(Facts[FactProxy], TextOption(Transfer, OptionProxyServer.Item)));
  }
  if (ReadUpdateSetting(NetworkUpdateSourceTypeVariable, 1, 1).ValueOr(0) == 1) {
    const auto Base = GetCatalogBaseUrl();
    if (Base) {
      TRY(Keep(Facts[FactCustomSource], ShownUrl(*Base)));
    }
  } else {
    TRY(Keep(Facts[FactCustomSource], String::From(DriverString(Str::MakerSite).Text())));
  }
  return EFI_SUCCESS;
}

Result<String> TransferErrorLine(EFI_STATUS Status) {
  if (const auto Transfer = Locate<QZ_FILE_TRANSFER_PROTOCOL>()) {
    CHAR16* Text = nullptr;
    if (!EFI_ERROR((*Transfer)->GetErrorText(Status, &Text))) {
      auto Line = Joined(Str::ErrorPrefix, ViewOf(Text));
      Ignore((*Transfer)->FreeErrorText(Status));
      return Line;
    }
  }
  return Joined(Str::ErrorPrefix, DriverString(Str::TestInternalError));
}

EFI_STATUS ShowConnectionTestResult(EFI_STATUS Result, const NetworkFacts& Facts) {
  const bool Working = !EFI_ERROR(Result);
  StringList Lines;
  TRY(Lines.Add(DriverString(Working ? Str::ConnectionWorking : Str::ConnectionError).Text()));
  TRY(Lines.Add(DriverString(Str::Empty).Text()));
  constexpr EFI_STRING_ID Labels[] = {
      Str::Ipv4Configuration, Str::Ipv4Address, Str::Ipv4SubnetMask, Str::Ipv4Gateway,
      Str::DnsConfiguration,  Str::PrimaryDns,  Str::SecondaryDns,   Str::MacAddress};
  for (UINTN Index = 0; Index < std::size(Labels); Index++) {
    const StringView Text = Facts[Index].IsEmpty() ? StringView(u" ") : Facts[Index].Text();
    TRY(Lines.Add(Joined(Labels[Index], Text)));
  }
  TRY(Lines.Add(DriverString(Str::Empty).Text()));
  TRY(Lines.Add(Joined(Str::CurrentProxy,
                       Facts[FactProxy].IsEmpty() ? StringView(u" ") : Facts[FactProxy].Text())));
  TRY(Lines.Add(Joined(Str::CurrentSourceUrl, Facts[FactCustomSource].IsEmpty()
                                                  ? StringView(u" ")
                                                  : Facts[FactCustomSource].Text())));
  TRY(Lines.Add(DriverString(Str::Empty).Text()));
  if (Working) {
    TRY(Lines.Add(DriverString(Str::Empty).Text()));
  } else {
    TRY(Lines.Add(TransferErrorLine(Result)));
  }
  const String Title = DriverString(Working ? Str::TestTitle : Str::TestFailedTitle);
  const auto Shown =
      ShowStandardMessageBox(Title.CStr(), Lines.Texts(), ButtonOk, ButtonOk, NoTimeout);
  return Shown || Shown.Status() == EFI_ABORTED ? EFI_SUCCESS : Shown.Status();
}

EFI_STATUS TestNetworkConnection(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr) {
    return EFI_SUCCESS;
  }
  Ignore(ShowTestScreen({Str::StartingTest}));
  Ignore(PrepareConsole());
  const EFI_STATUS BringUp = BringUpNetwork(0, nullptr, 2, Str::TestTitle);
  const EFI_HANDLE Nic = SelectedNic();
  if (BringUp != EFI_ABORTED) {
    EFI_STATUS Result = BringUp;
    if (!EFI_ERROR(BringUp)) {
      Ignore(ShowTestScreen({Str::ContactingServer, Str::Empty, Str::PleaseWait}));
      Result = TestCatalogReachability();
    }
    NetworkFacts Facts;
    if (!EFI_ERROR(GatherNetworkFacts(Nic, Facts))) {
      Ignore(ShowConnectionTestResult(Result, Facts));
    }
  }
  ReleaseNetwork(Nic, ReleaseAll);
  return EFI_SUCCESS;
}

struct QuestionHandler {
  UINT16 QuestionId;
  SETUP_QUESTION_HANDLER Handler;
};

constexpr QuestionHandler Handlers[] = {
    {NETWORK_UPDATE_QUESTION_EDIT_URL, EditCustomUrlQuestion},
    {NETWORK_UPDATE_QUESTION_CHECK_MAKER, CheckNowAndRestart},
    {NETWORK_UPDATE_QUESTION_CHECK_NETWORK, CheckNowAndRestart},
    {NETWORK_UPDATE_QUESTION_AUTOMATIC, OnAutomaticSettingChanged},
    {NETWORK_UPDATE_QUESTION_FORCE_CHECK, OnForceCheckChanged},
    {NETWORK_UPDATE_QUESTION_TEST_CONNECTION, TestNetworkConnection},
};

}  // namespace

EFI_STATUS RegisterUpdateQuestions() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  EFI_STATUS Status = EFI_SUCCESS;
  for (const QuestionHandler& Entry : Handlers) {
    Status = Registry->RegisterHandler(Entry.QuestionId, Entry.Handler);
  }
  return Status;
}

void UnregisterUpdateQuestions() {
  if (auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>()) {
    for (const QuestionHandler& Entry : Handlers) {
      Ignore((*Registry)->UnregisterHandler(Entry.QuestionId, Entry.Handler));
    }
  }
}
