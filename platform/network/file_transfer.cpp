// The file transfer service: downloads and uploads by URL through the interface that the network
// selection chose, with the settings that the images give it.
#include "common/ipv4.h"
#include "common/transfer_options.h"
#include "common/url_credentials.h"
#include "include/machine_description.h"
#include "include/pcds.h"
#include "platform/log.h"
#include "platform/network/transfers.h"
#include "platform/services.h"

namespace {

struct OptionKind {
  template <class T>
  constexpr OptionKind(TransferOption<T> Option) : Item(Option.Item), Size(sizeof(T)) {}
  constexpr OptionKind(TransferTextOption Option) : Item(Option.Item), Size(0) {}

  bool IsText() const { return Size == 0; }

  UINTN Item;
  UINTN Size;
};

constexpr OptionKind OptionKinds[] = {
    OptionUseProxy,        OptionProxyServer, OptionTimeoutSeconds, OptionMaximumSize,
    OptionFollowRedirects, OptionUploadNamed, OptionDnsServers,     OptionConnectAttempts,
    OptionRetryPauseMs,    OptionManualDns,   OptionAddress,        OptionSubnetMask,
    OptionGateway,         OptionAddressMode};

constexpr UINT32 DefaultTimeoutSeconds = 30;
constexpr UINT16 DefaultConnectAttempts = 1;
constexpr UINT16 DefaultRetryPauseMs = 100;

struct ErrorText {
  EFI_STATUS Status;
  StringView Text;
};

constexpr ErrorText ErrorTexts[] = {
    {TRANSFER_HOST_NOT_FOUND, u"The server's name could not be found."},
    {TRANSFER_CONNECT_FAILED, u"The server could not be reached."},
    {TRANSFER_TIMEOUT, u"The server did not answer in time."},
    {TRANSFER_CONNECTION_LOST, u"The connection to the server was lost."},
    {TRANSFER_FILE_NOT_FOUND, u"The file was not found on the server."},
    {TRANSFER_ACCESS_DENIED, u"The server refused the user name or password."},
    {TRANSFER_SERVER_ERROR, u"The server reported an error."},
    {TRANSFER_BAD_REPLY, u"The server's reply could not be understood."},
    {TRANSFER_MAIL_URL, u"A mail address cannot receive files."},
    {TRANSFER_TOO_LARGE, u"The file is larger than allowed."},
    {TRANSFER_BAD_URL, u"The address is not a valid HTTP or FTP address."},
    {TRANSFER_TRUNCATED, u"The file did not arrive whole."},
    {TRANSFER_NO_SECURE_TRANSPORT,
     u"HTTPS cannot be used: no trusted certificate authority is set, so the server's "
     u"certificate cannot be checked."},
    {TRANSFER_CERTIFICATE_REJECTED,
     u"The secure connection failed: the server's certificate was not accepted."},
    {TRANSFER_NO_NETWORK, u"No network interface is ready."},
    {TRANSFER_CANCELLED, u"The transfer was cancelled."},
    {NETWORK_BAD_STATIC_SETTING, u"A static IPv4 setting is not an address."},
    {NETWORK_GATEWAY_OUTSIDE_SUBNET, u"The gateway lies outside the subnet."},
    {NETWORK_BAD_ADDRESS, u"The static IPv4 address is not valid in its subnet."},
    {NETWORK_BAD_SUBNET_MASK, u"The subnet mask is not valid."},
    {NETWORK_BAD_GATEWAY, u"The gateway is not valid in its subnet."},
    {NETWORK_NO_INTERFACE, u"There is no network interface."},
    {NETWORK_NO_LINK, u"No network interface is connected."},
};

class FileTransfer : public QZ_FILE_TRANSFER_PROTOCOL {
 public:
  FileTransfer()
      : QZ_FILE_TRANSFER_PROTOCOL{
            .GetErrorText =
                [](EFI_STATUS Status, CHAR16** Text) {
                  return ImageState<FileTransfer>().GetText(Status, Text);
                },
            .FreeErrorText =
                [](EFI_STATUS Status) { return ImageState<FileTransfer>().FreeText(Status); },
            .Download = Slot<&FileTransfer::Download>,
            .Upload = Slot<&FileTransfer::Upload>,
            .DownloadWithContext = Slot<&FileTransfer::DownloadWithContext>,
            .SetOption = Slot<&FileTransfer::Set>,
            .GetOption = Slot<&FileTransfer::Get>} {}

 private:
  static Result<UINTN> IndexOf(UINTN Item) {
    const auto* Kind = std::ranges::find(OptionKinds, Item, &OptionKind::Item);
    if (Kind == std::end(OptionKinds)) {
      return EFI_UNSUPPORTED;
    }
    return static_cast<UINTN>(Kind - OptionKinds);
  }

  /// A null value unsets the option.
  EFI_STATUS Set(UINTN Item, const void* Value) {
    const UINTN Index = TRY(IndexOf(Item));
    const OptionKind& Kind = OptionKinds[Index];
    const UINTN Size = Kind.IsText() ? ViewOf(static_cast<const CHAR8*>(Value)).size() : Kind.Size;
    mValues[Index] =
        TRY(Buffer::CopyOf({static_cast<const UINT8*>(Value), Value != nullptr ? Size : 0}));
    return EFI_SUCCESS;
  }

  EFI_STATUS Get(UINTN Item, void* Value) {
    const UINTN Index = TRY(IndexOf(Item));
    const Buffer& Stored = mValues[Index];
    if (OptionKinds[Index].IsText()) {
      *static_cast<CHAR8**>(Value) =
          Stored.empty() ? nullptr : TRY(AsciiString::From(AsAscii(Stored))).Release();
      return EFI_SUCCESS;
    }
    if (Stored.empty()) {
      return EFI_NOT_FOUND;
    }
    std::ranges::copy(Stored, static_cast<UINT8*>(Value));
    return EFI_SUCCESS;
  }

  template <class T>
  T ValueOr(TransferOption<T> Option, T Default) {
    return ::GetOption(*this, Option).ValueOr(Default);
  }

  Result<TransferSettings> Settings() {
    const auto Nic = reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(GetPcd(PcdSelectedNic)));
    if (Nic == nullptr) {
      return TRANSFER_NO_NETWORK;
    }
    TransferSettings Settings{
        .Nic = Nic,
        .Limits = {Seconds(
                       std::max<UINT32>(ValueOr(OptionTimeoutSeconds, DefaultTimeoutSeconds), 1)),
                   ValueOr(OptionConnectAttempts, DefaultConnectAttempts),
                   Milliseconds(ValueOr(OptionRetryPauseMs, DefaultRetryPauseMs))},
        .FollowRedirects = ValueOr<BOOLEAN>(OptionFollowRedirects, true) != 0,
        .UploadNamed = ValueOr<BOOLEAN>(OptionUploadNamed, false) != 0,
    };
    if (const auto Cap = ::GetOption(*this, OptionMaximumSize)) {
      Settings.MaximumSize = *Cap;
    }
    if (ValueOr<BOOLEAN>(OptionManualDns, false) != 0) {
      Settings.DnsServers = TRY(ManualDnsServers());
    }
    return Settings;
  }

  Result<PoolArray<EFI_IPv4_ADDRESS>> ManualDnsServers() {
    const AsciiString List = TRY(::GetOption(*this, OptionDnsServers));
    std::array<EFI_IPv4_ADDRESS, 2> Found{};
    UINTN Count = 0;
    for (AsciiView Rest = List; !Rest.empty() && Count < Found.size();) {
      if (const auto Server = ParseIpv4Address(TakeUntil(Rest, ','))) {
        Found[Count++] = *Server;
      }
    }
    return PoolArray<EFI_IPv4_ADDRESS>::CopyOf({Found.data(), Count});
  }

  Result<Buffer> Fetch(AsciiView Address, TransferProgress Progress) {
    const TransferUrl Url = TRY(ParseTransferUrl(Address));
    const TransferSettings Current = TRY(Settings());
    switch (Url.Scheme) {
      case UrlScheme::Ftp:
        return FtpDownload(Url, Current, Progress);
      case UrlScheme::Http:
      case UrlScheme::Https:
        break;
    }
    return HttpDownload(Url, Current, Progress);
  }

  EFI_STATUS Deliver(AsciiView Address, AsciiView RemoteName, Bytes Data,
                     TransferProgress Progress) {
    const TransferUrl Url = TRY(ParseTransferUrl(Address));
    const TransferSettings Current = TRY(Settings());
    switch (Url.Scheme) {
      case UrlScheme::Ftp:
        return FtpUpload(Url, RemoteName, Data, Current, Progress);
      case UrlScheme::Http:
      case UrlScheme::Https:
        break;
    }
    return HttpUpload(Url, RemoteName, Data, Current, Progress);
  }

  /// The log shows the address without its password.
  static void LogOutcome(const CHAR16* Action, AsciiView Address, EFI_STATUS Status, UINTN Size) {
    const auto Shown = MaskUrlPassword(Address);
    Log(u"[transfer] %s %a: status %X, %d bytes", Action,
        Shown ? Shown->CStr() : "(address not shown)", Status, Size);
  }

  EFI_STATUS Receive(const CHAR8* Address, void** Data, UINTN* Size, TransferProgress Progress) {
    if (Address == nullptr || Data == nullptr || Size == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto Received = Fetch(ViewOf(Address), Progress);
    LogOutcome(u"download", ViewOf(Address), Received.Status(), Received ? Received->size() : 0);
    TRY(Received.Status());
    *Size = Received->size();
    *Data = Received->Release();
    return EFI_SUCCESS;
  }

  EFI_STATUS Download(const CHAR8* Address, void** Data, UINTN* Size, TRANSFER_PROGRESS Progress) {
    const auto Report = [Progress](UINT64 Total, UINT64 Done) {
      return Progress != nullptr ? Progress(Total, Done) : EFI_SUCCESS;
    };
    return Receive(Address, Data, Size, Report);
  }

  EFI_STATUS DownloadWithContext(const CHAR8* Address, void** Data, UINTN* Size, void* Context,
                                 TRANSFER_PROGRESS_WITH_CONTEXT Progress) {
    const auto Report = [Progress, Context](UINT64 Total, UINT64 Done) {
      return Progress != nullptr ? Progress(Total, Done, Context) : EFI_SUCCESS;
    };
    return Receive(Address, Data, Size, Report);
  }

  EFI_STATUS Upload(const CHAR8* RemoteName, const CHAR8* Address, const void* Data, UINTN Size,
                    TRANSFER_PROGRESS Progress) {
    if (Address == nullptr || (Data == nullptr && Size != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    const auto Report = [Progress](UINT64 Total, UINT64 Done) {
      return Progress != nullptr ? Progress(Total, Done) : EFI_SUCCESS;
    };
    const EFI_STATUS Status = Deliver(ViewOf(Address), ViewOf(RemoteName),
                                      {static_cast<const UINT8*>(Data), Size}, Report);
    LogOutcome(u"upload", ViewOf(Address), Status, Size);
    return Status;
  }

  /// The text stays until it is freed, so a caller may show it as long as it likes.
  EFI_STATUS GetText(EFI_STATUS Status, CHAR16** Text) {
    if (Text == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const auto* Known = std::ranges::find(ErrorTexts, Status, &ErrorText::Status);
    if (Known == std::end(ErrorTexts)) {
      return EFI_NOT_FOUND;
    }
    const auto* Kept = std::ranges::find(mTexts, Status, &KeptText::Status);
    if (Kept == mTexts.end()) {
      TRY(mTexts.Append({Status, TRY(String::From(Known->Text))}));
      Kept = mTexts.end() - 1;
    }
    *Text = const_cast<CHAR16*>(Kept->Text.CStr());
    return EFI_SUCCESS;
  }

  EFI_STATUS FreeText(EFI_STATUS Status) {
    const auto* Kept = std::ranges::find(mTexts, Status, &KeptText::Status);
    if (Kept == mTexts.end()) {
      return EFI_NOT_FOUND;
    }
    mTexts.RemoveAt(static_cast<UINTN>(Kept - mTexts.begin()));
    return EFI_SUCCESS;
  }

  struct KeptText {
    EFI_STATUS Status;
    String Text;
  };

  std::array<Buffer, std::size(OptionKinds)> mValues;
  Vector<KeptText> mTexts;
};

}  // namespace

/// The network settings that setup saved.
EFI_STATUS ApplyNetworkSettings(QZ_FILE_TRANSFER_PROTOCOL& Transfer);

EFI_STATUS StartFileTransfer() {
  QZ_FILE_TRANSFER_PROTOCOL& Transfer = ImageState<FileTransfer>();
  const MachineDescription Network = MachineDescription().Table("network");
  TRY(SetOption(Transfer, OptionAddressMode,
                Network.Text("address").empty() ? ADDRESS_MODE_DHCP : ADDRESS_MODE_STATIC));
  TRY(SetOption(Transfer, OptionManualDns, false));
  for (const auto& [Option, Key] : {std::pair{OptionAddress, "address"},
                                    {OptionSubnetMask, "mask"},
                                    {OptionGateway, "gateway"}}) {
    TRY(SetOption(Transfer, Option, TRY(AsciiString::From(Network.Text(Key))).CStr()));
  }
  TRY(ApplyNetworkSettings(Transfer));
  return Install(Transfer).Status();
}
