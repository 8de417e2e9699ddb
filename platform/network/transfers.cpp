// Downloads and uploads over HTTP/1.0 and FTP.
#include "platform/network/transfers.h"

#include "include/network_services.h"
#include "platform/network/ascii.h"
#include "platform/network/ftp_reply.h"
#include "platform/network/http_head.h"
#include "platform/network/tls_channel.h"

namespace {

constexpr UINTN Piece = 0x8000;
constexpr UINTN MostRedirections = 5;
constexpr AsciiView Boundary = "preboot-upload-3c9f1e27a4d8";

/// The bytes of a download, collected up to the size cap into one buffer, which grows by
/// doubling while the whole size is unknown.
class Collected {
 public:
  Collected(const TransferSettings& Settings, TransferProgress Progress)
      : mCap(Settings.MaximumSize), mProgress(Progress) {}

  EFI_STATUS Expect(UINT64 Total) {
    if (mCap && Total > *mCap) {
      return TRANSFER_TOO_LARGE;
    }
    mTotal = Total;
    TRY(Grow(Total));
    return mProgress(mTotal, 0);
  }

  EFI_STATUS Add(Bytes Data) {
    const UINT64 Needed = TRY(CheckedAdd<UINT64>(mUsed, Data.size()));
    if (mCap && Needed > *mCap) {
      return TRANSFER_TOO_LARGE;
    }
    if (mTotal != 0 && Needed > mTotal) {
      return TRANSFER_BAD_REPLY;
    }
    if (Needed > mData.size()) {
      TRY(Grow(std::max<UINT64>(Needed, 2 * mData.size())));
    }
    std::memcpy(mData.data() + mUsed, Data.data(), Data.size());
    mUsed = static_cast<UINTN>(Needed);
    return mProgress(mTotal, mUsed);
  }

  /// Reads the connection to its end, or to the whole size when it is known.
  template <class Stream>
  EFI_STATUS ReadAll(Stream& Connection) {
    std::array<UINT8, Piece> Room;
    while (mTotal == 0 || mUsed < mTotal) {
      const UINTN Count = TRY(Connection.Receive(Room));
      if (Count == 0) {
        break;
      }
      TRY(Add({Room.data(), Count}));
    }
    if (mTotal != 0 && mUsed < mTotal) {
      return TRANSFER_TRUNCATED;
    }
    return mTotal == 0 ? mProgress(mUsed, mUsed) : EFI_SUCCESS;
  }

  Buffer Take() {
    mData.Truncate(mUsed);
    return std::move(mData);
  }

 private:
  EFI_STATUS Grow(UINT64 Size) {
    auto Larger = TRY(Buffer::Allocate(static_cast<UINTN>(Size)));
    if (mUsed != 0) {
      std::memcpy(Larger.data(), mData.data(), mUsed);
    }
    mData = std::move(Larger);
    return EFI_SUCCESS;
  }

  std::optional<UINT64> mCap;
  TransferProgress mProgress;
  UINT64 mTotal = 0;
  Buffer mData;
  UINTN mUsed = 0;
};

/// Sends the data of an upload piece by piece, telling Progress after each.
template <class Stream>
EFI_STATUS SendWithProgress(Stream& Connection, Bytes Data, TransferProgress Progress) {
  TRY(Progress(Data.size(), 0));
  for (UINTN Done = 0; Done < Data.size();) {
    const UINTN Count = std::min(Piece, Data.size() - Done);
    TRY(Connection.Send(Data.subspan(Done, Count)));
    Done += Count;
    TRY(Progress(Data.size(), Done));
  }
  return EFI_SUCCESS;
}

Result<PoolPtr<TcpConnection>> ConnectTo(const TransferUrl& Url, const TransferSettings& Settings) {
  const EFI_IPv4_ADDRESS Address = TRY(
      ResolveHost(Settings.Nic, Url.Host, {Settings.DnsServers.data(), Settings.DnsServers.size()},
                  Settings.Limits.Step));
  return TcpConnection::Open(Settings.Nic, Address, Url.Port, Settings.Limits);
}

// HTTP

/// TCP, and TLS over it for an HTTPS address.
struct HttpLink {
  PoolPtr<TcpConnection> Tcp;
  PoolPtr<TlsChannel> Tls;

  EFI_STATUS Send(Bytes Data) { return Tls ? Tls->Send(Data) : Tcp->Send(Data); }
  Result<UINTN> Receive(MutableBytes Into) { return Tls ? Tls->Receive(Into) : Tcp->Receive(Into); }
};

Result<HttpLink> ConnectHttp(const TransferUrl& Url, const TransferSettings& Settings) {
  if (Url.Scheme == UrlScheme::Https) {
    TRY(TlsChannel::CheckAvailable());
  }
  HttpLink Link{TRY(ConnectTo(Url, Settings)), nullptr};
  if (Url.Scheme == UrlScheme::Https) {
    Link.Tls = TRY(TlsChannel::Open(*Link.Tcp, Url.Host));
  }
  return Link;
}

Result<AsciiString> Base64(AsciiView Text) {
  constexpr AsciiView Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto Encoded = TRY(AsciiString::Allocate(DivideRoundingUp(Text.size(), 3) * 4));
  CHAR8* Out = Encoded.Data().data();
  for (UINTN Index = 0; Index < Text.size(); Index += 3) {
    const UINTN Count = std::min<UINTN>(3, Text.size() - Index);
    UINT32 Group = 0;
    for (UINTN Byte = 0; Byte < 3; Byte++) {
      Group = Group << 8 | (Byte < Count ? static_cast<UINT8>(Text[Index + Byte]) : 0);
    }
    for (UINTN Digit = 0; Digit < 4; Digit++) {
      *Out++ = Digit <= Count ? Alphabet[(Group >> (18 - 6 * Digit)) & 0x3F] : '=';
    }
  }
  return Encoded;
}

Result<SecretAscii> AuthorizationLine(const TransferUrl& Url) {
  if (!Url.HasCredentials()) {
    return SecretAscii();
  }
  const auto Pair = TRY(JoinAscii<SecretAscii>({Url.UserName, ":", Url.Password}));
  const auto Encoded = TRY(Base64(Pair));
  return JoinAscii<SecretAscii>({"Authorization: Basic ", Encoded, "\r\n"});
}

Result<SecretAscii> RequestHead(AsciiView Method, const TransferUrl& Url, AsciiView Extra) {
  const auto Port = DecimalText(Url.Port);
  const bool DefaultPort = Url.Port == (Url.Scheme == UrlScheme::Https ? 443 : 80);
  const auto Authorization = TRY(AuthorizationLine(Url));
  return JoinAscii<SecretAscii>({Method, " ", Url.Path, " HTTP/1.0\r\nHost: ", Url.Host,
                                 DefaultPort ? "" : ":", DefaultPort ? "" : Port.Text(),
                                 "\r\nUser-Agent: Preboot\r\nAccept: */*\r\n", Authorization, Extra,
                                 "Connection: close\r\n\r\n"});
}

EFI_STATUS StatusOfReply(UINT16 Status) {
  if (Status >= 200 && Status < 300) {
    return EFI_SUCCESS;
  }
  if (Status == 401 || Status == 403 || Status == 407) {
    return TRANSFER_ACCESS_DENIED;
  }
  if (Status == 404 || Status == 410) {
    return TRANSFER_FILE_NOT_FOUND;
  }
  return TRANSFER_SERVER_ERROR;
}

/// The head of a reply, and the bytes received with it.
struct HttpReply {
  HttpHead Head;
  Buffer Received;
  UINTN Used;
};

Result<HttpReply> ReadReply(HttpLink& Connection) {
  auto Received = TRY(Buffer::Allocate(LongestHttpHead + Piece));
  UINTN Used = 0;
  for (;;) {
    const auto Head = ParseHttpHead({Received.data(), Used});
    if (Head) {
      return HttpReply{*Head, std::move(Received), Used};
    }
    if (Head.Status() != EFI_NOT_READY) {
      return Head.Status();
    }
    const UINTN Count = TRY(Connection.Receive({Received.data() + Used, Received.size() - Used}));
    if (Count == 0) {
      return Used == 0 ? TRANSFER_CONNECTION_LOST : TRANSFER_BAD_REPLY;
    }
    Used += Count;
  }
}

/// The address of a redirection: a whole URL, or a path on the same server.
Result<TransferUrl> Redirected(const TransferUrl& From, AsciiView Location) {
  if (Location.starts_with('/')) {
    const auto Port = DecimalText(From.Port);
    const AsciiView Scheme = From.Scheme == UrlScheme::Https ? "https://" : "http://";
    const auto Whole = TRY(JoinAscii({Scheme, From.Host, ":", Port.Text(), Location}));
    return ParseTransferUrl(Whole);
  }
  return ParseTransferUrl(Location);
}

}  // namespace

Result<Buffer> HttpDownload(const TransferUrl& First, const TransferSettings& Settings,
                            TransferProgress Progress) {
  TransferUrl Next;
  const TransferUrl* Url = &First;
  for (UINTN Redirection = 0;; Redirection++) {
    if (Url->Scheme == UrlScheme::Ftp) {
      return TRANSFER_BAD_URL;
    }
    HttpLink Connection = TRY(ConnectHttp(*Url, Settings));
    TRY(Connection.Send(AsBytes(TRY(RequestHead("GET", *Url, "")).Text())));
    HttpReply Answer = TRY(ReadReply(Connection));
    const UINT16 Status = Answer.Head.Status;
    if (Status >= 300 && Status < 400 && Status != 304 && !Answer.Head.Location.empty() &&
        Settings.FollowRedirects) {
      if (Redirection == MostRedirections) {
        return TRANSFER_SERVER_ERROR;
      }
      Next = TRY(Redirected(*Url, Answer.Head.Location));
      Url = &Next;
      continue;
    }
    TRY(StatusOfReply(Status));
    Collected Body(Settings, Progress);
    if (Answer.Head.ContentLength) {
      if (*Answer.Head.ContentLength == 0) {
        TRY(Progress(0, 0));
        return Buffer();
      }
      TRY(Body.Expect(*Answer.Head.ContentLength));
    }
    const Bytes Early{Answer.Received.data() + Answer.Head.Length,
                      Answer.Used - Answer.Head.Length};
    if (!Early.empty()) {
      TRY(Body.Add(Early));
    }
    TRY(Body.ReadAll(Connection));
    return Body.Take();
  }
}

EFI_STATUS HttpUpload(const TransferUrl& Url, AsciiView RemoteName, Bytes Data,
                      const TransferSettings& Settings, TransferProgress Progress) {
  if (Url.Scheme == UrlScheme::Ftp) {
    return TRANSFER_BAD_URL;
  }
  AsciiString Before, After;
  if (Settings.UploadNamed) {
    const auto Name = TRY(DecodeUrlText(RemoteName));
    if (Name.IsEmpty() || Name.Text().find_first_of("\"\\") != AsciiView::npos) {
      return TRANSFER_BAD_URL;
    }
    Before = TRY(
        JoinAscii({"--", Boundary, "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"",
                   Name, "\"\r\nContent-Type: application/octet-stream\r\n\r\n"}));
    After = TRY(JoinAscii({"\r\n--", Boundary, "--\r\n"}));
  }
  const UINT64 Length = Before.Text().size() + Data.size() + After.Text().size();
  const auto LengthText = DecimalText(Length);
  const AsciiString Type =
      Settings.UploadNamed
          ? TRY(JoinAscii({"Content-Type: multipart/form-data; boundary=", Boundary, "\r\n"}))
          : TRY(AsciiString::From(AsciiView("Content-Type: application/octet-stream\r\n")));
  const auto Extra = TRY(JoinAscii({Type, "Content-Length: ", LengthText.Text(), "\r\n"}));
  HttpLink Connection = TRY(ConnectHttp(Url, Settings));
  TRY(Connection.Send(
      AsBytes(TRY(RequestHead(Settings.UploadNamed ? "POST" : "PUT", Url, Extra)).Text())));
  TRY(Connection.Send(AsBytes(Before.Text())));
  TRY(SendWithProgress(Connection, Data, Progress));
  TRY(Connection.Send(AsBytes(After.Text())));
  const HttpReply Answer = TRY(ReadReply(Connection));
  return StatusOfReply(Answer.Head.Status);
}

// FTP

namespace {

class FtpConversation : Pinned {
 public:
  FtpConversation(PoolPtr<TcpConnection> Control, const TransferSettings& Settings)
      : mControl(std::move(Control)), mSettings(Settings) {}

  ~FtpConversation() { Ignore(Command("QUIT", "")); }

  EFI_STATUS LogIn(const TransferUrl& Url) {
    TRY(Expect(TRY(Read()), 220));
    const AsciiView User = Url.HasCredentials() ? AsciiView(Url.UserName) : "anonymous";
    const AsciiView Password = Url.HasCredentials() ? AsciiView(Url.Password) : "anonymous@";
    const UINT16 Answer = TRY(Command("USER ", User));
    if (Answer == 331 || Answer == 332) {
      TRY(Expect(TRY(Command("PASS ", Password)), 230, 202));
    } else {
      TRY(Expect(Answer, 230));
    }
    return Expect(TRY(Command("TYPE I", "")), 200);
  }

  Result<std::optional<UINT64>> Size(AsciiView Path) {
    if (TRY(Command("SIZE ", Path)) != 213) {
      return std::optional<UINT64>();
    }
    const auto Size = ParseUnsigned(mLastText);
    return Size ? std::optional<UINT64>(*Size) : std::nullopt;
  }

  /// Opens the data connection of the next command, to the server of the control connection:
  /// the address in the reply is not used, so no server can point the data elsewhere.
  Result<PoolPtr<TcpConnection>> Passive() {
    TRY(Expect(TRY(Command("PASV", "")), 227));
    const FtpPassivePort Port = TRY(ParsePassiveReply(mLastText));
    return TcpConnection::Open(mSettings.Nic, mControl->Peer(), Port.Port, mSettings.Limits);
  }

  /// Sends a command; the reply's code is returned, after any preliminary 1xx reply when
  /// WaitForFinal.
  Result<UINT16> Command(AsciiView Verb, AsciiView Argument) {
    const auto Line = TRY(JoinAscii<SecretAscii>({Verb, Argument, "\r\n"}));
    TRY(mControl->Send(AsBytes(Line.Text())));
    return Read();
  }

  /// The code of the next reply.
  Result<UINT16> Read() {
    for (;;) {
      const auto Reply = ParseFtpReply({mReceived.data(), mUsed});
      if (Reply) {
        const UINT16 Code = Reply->Code;
        mLastText = TRY(AsciiString::From(Reply->Text));
        std::memmove(mReceived.data(), mReceived.data() + Reply->Length, mUsed - Reply->Length);
        mUsed -= Reply->Length;
        return Code;
      }
      if (Reply.Status() != EFI_NOT_READY) {
        return Reply.Status();
      }
      const UINTN Count =
          TRY(mControl->Receive({mReceived.data() + mUsed, mReceived.size() - mUsed}));
      if (Count == 0) {
        return TRANSFER_CONNECTION_LOST;
      }
      mUsed += Count;
    }
  }

  static EFI_STATUS Expect(UINT16 Code, UINT16 Wanted, UINT16 Also = 0) {
    if (Code == Wanted || (Also != 0 && Code == Also)) {
      return EFI_SUCCESS;
    }
    if (Code == 530 || Code == 532) {
      return TRANSFER_ACCESS_DENIED;
    }
    if (Code == 550 || Code == 450) {
      return TRANSFER_FILE_NOT_FOUND;
    }
    return Code >= 400 ? TRANSFER_SERVER_ERROR : TRANSFER_BAD_REPLY;
  }

  /// The 1xx reply that opens a transfer.
  static EFI_STATUS ExpectOpening(UINT16 Code) {
    return Code >= 100 && Code < 200 ? EFI_SUCCESS : Expect(Code, 150);
  }

 private:
  PoolPtr<TcpConnection> mControl;
  const TransferSettings& mSettings;
  std::array<UINT8, LongestFtpReply> mReceived{};
  UINTN mUsed = 0;
  AsciiString mLastText;
};

/// The file's path as the server takes it: decoded, relative to the login directory.
Result<SecretAscii> FtpPath(const TransferUrl& Url, AsciiView RemoteName) {
  AsciiView Path = Url.Path;
  Path = Path.substr(0, Path.find('?'));
  Path.remove_prefix(1);
  const bool NeedsSlash = !RemoteName.empty() && !Path.empty() && !Path.ends_with('/');
  const auto Whole = TRY(JoinAscii<SecretAscii>({Path, NeedsSlash ? "/" : "", RemoteName}));
  auto Decoded = TRY(DecodeUrlText(Whole));
  if (Decoded.IsEmpty() || Decoded.Text().ends_with('/')) {
    return TRANSFER_BAD_URL;
  }
  return Decoded;
}

Result<PoolPtr<FtpConversation>> OpenFtp(const TransferUrl& Url, const TransferSettings& Settings) {
  auto Ftp = TRY(MakePool<FtpConversation>(TRY(ConnectTo(Url, Settings)), Settings));
  TRY(Ftp->LogIn(Url));
  return Ftp;
}

}  // namespace

Result<Buffer> FtpDownload(const TransferUrl& Url, const TransferSettings& Settings,
                           TransferProgress Progress) {
  const auto Path = TRY(FtpPath(Url, ""));
  auto Ftp = TRY(OpenFtp(Url, Settings));
  const std::optional<UINT64> Size = TRY(Ftp->Size(Path));
  Collected Body(Settings, Progress);
  if (Size) {
    TRY(Body.Expect(*Size));
  }
  auto Data = TRY(Ftp->Passive());
  TRY(FtpConversation::ExpectOpening(TRY(Ftp->Command("RETR ", Path))));
  TRY(Body.ReadAll(*Data));
  Data.reset();
  TRY(FtpConversation::Expect(TRY(Ftp->Read()), 226, 250));
  return Body.Take();
}

EFI_STATUS FtpUpload(const TransferUrl& Url, AsciiView RemoteName, Bytes Data,
                     const TransferSettings& Settings, TransferProgress Progress) {
  const auto Path = TRY(FtpPath(Url, Settings.UploadNamed ? RemoteName : ""));
  auto Ftp = TRY(OpenFtp(Url, Settings));
  auto Channel = TRY(Ftp->Passive());
  TRY(FtpConversation::ExpectOpening(TRY(Ftp->Command("STOR ", Path))));
  TRY(SendWithProgress(*Channel, Data, Progress));
  // The data connection stays until the server confirms that the file is whole.
  TRY(Channel->Finish());
  return FtpConversation::Expect(TRY(Ftp->Read()), 226, 250);
}
