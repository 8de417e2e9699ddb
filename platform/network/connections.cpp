// TCP connections and name look-ups, each wait bounded.
#include "platform/network/connections.h"

#include "common/ip4_config.h"
#include "common/ipv4.h"
#include "include/network_services.h"

namespace {

constexpr Duration AbortGrace = Milliseconds(500);

/// Polls until the event is signalled or Limit has passed. Poll drives the stack, so that a
/// transfer moves even when the caller's task priority holds the timer's own polling back.
template <class Service>
bool WaitForEvent(EFI_EVENT Done, Service& Stack, Duration Limit) {
  const Stopwatch Clock;
  while (gBS->CheckEvent(Done) != EFI_SUCCESS) {
    if (Clock.Elapsed() > Limit) {
      return false;
    }
    Ignore(Stack.Poll(&Stack));
  }
  return true;
}

/// A failed connection as the transfer reports it.
EFI_STATUS ConnectOutcome(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  return Status == EFI_TIMEOUT ? TRANSFER_TIMEOUT : TRANSFER_CONNECT_FAILED;
}

}  // namespace

TcpConnection::~TcpConnection() {
  if (mTcp != nullptr) {
    if (mConfigured && !mClosed) {
      EFI_TCP4_CLOSE_TOKEN Close{{mDone.Get(), EFI_SUCCESS}, true};
      Ignore(gBS->CheckEvent(mDone.Get()));
      if (!EFI_ERROR(mTcp->Close(mTcp, &Close))) {
        Ignore(WaitForEvent(mDone.Get(), *mTcp, AbortGrace));
      }
    }
    // Ends whatever is still pending, so that nothing refers to this object any more.
    Ignore(mTcp->Configure(mTcp, nullptr));
  }
  if (mChild != nullptr) {
    Ignore(mBinding.DestroyChild(&mBinding, mChild));
  }
}

Result<PoolPtr<TcpConnection>> TcpConnection::Open(EFI_HANDLE Nic, EFI_IPv4_ADDRESS Address,
                                                   UINT16 Port, const Patience& Limits) {
  const auto Binding = ProtocolOn<EFI_TCP4_SERVICE_BINDING_PROTOCOL>(Nic);
  if (!Binding) {
    return TRANSFER_NO_NETWORK;
  }
  EFI_STATUS Failure = TRANSFER_CONNECT_FAILED;
  for (UINT16 Attempt = 0; Attempt < std::max<UINT16>(Limits.ConnectAttempts, 1); Attempt++) {
    if (Attempt > 0) {
      Stall(Limits.RetryPause);
    }
    auto Connection = TRY(MakePool<TcpConnection>(**Binding, Limits.Step));
    Failure = Connection->Connect(Address, Port);
    if (!EFI_ERROR(Failure)) {
      return Connection;
    }
  }
  return Failure;
}

EFI_STATUS TcpConnection::Connect(EFI_IPv4_ADDRESS Address, UINT16 Port) {
  mDone = TRY(Event::Create(0));
  TRY(mBinding.CreateChild(&mBinding, &mChild));
  mTcp = TRY(ProtocolOn<EFI_TCP4_PROTOCOL>(mChild));
  mPeer = Address;
  const EFI_TCP4_CONFIG_DATA Config{
      .TimeToLive = 64,
      .AccessPoint = {.UseDefaultAddress = true,
                      .RemoteAddress = Address,
                      .RemotePort = Port,
                      .ActiveFlag = true},
  };
  // The address comes from DHCP, which may still be at work.
  EFI_STATUS Status = EFI_NO_MAPPING;
  const Stopwatch Clock;
  while ((Status = mTcp->Configure(mTcp, &Config)) == EFI_NO_MAPPING && Clock.Elapsed() < mStep) {
    Stall(Milliseconds(50));
  }
  if (EFI_ERROR(Status)) {
    return Status == EFI_NO_MAPPING ? TRANSFER_TIMEOUT : TRANSFER_CONNECT_FAILED;
  }
  mConfigured = true;
  EFI_TCP4_COMPLETION_TOKEN Token{mDone.Get(), EFI_SUCCESS};
  TRY(ConnectOutcome(mTcp->Connect(mTcp, &Token)));
  return ConnectOutcome(Wait(Token));
}

EFI_STATUS TcpConnection::Wait(EFI_TCP4_COMPLETION_TOKEN& Token) {
  if (!WaitForEvent(Token.Event, *mTcp, mStep)) {
    // Abandons the connection: the destructor ends the pending token.
    mClosed = true;
    Ignore(mTcp->Configure(mTcp, nullptr));
    mConfigured = false;
    return EFI_TIMEOUT;
  }
  return Token.Status;
}

EFI_STATUS TcpConnection::Send(Bytes Data) {
  while (!Data.empty()) {
    const UINT32 Piece = static_cast<UINT32>(std::min<UINTN>(Data.size(), 0x10000));
    EFI_TCP4_TRANSMIT_DATA Transmit{
        .Push = true,
        .DataLength = Piece,
        .FragmentCount = 1,
        .FragmentTable = {{Piece, const_cast<UINT8*>(Data.data())}},
    };
    EFI_TCP4_IO_TOKEN Token{{mDone.Get(), EFI_SUCCESS}, {.TxData = &Transmit}};
    if (EFI_ERROR(mTcp->Transmit(mTcp, &Token))) {
      return TRANSFER_CONNECTION_LOST;
    }
    const EFI_STATUS Status = Wait(Token.CompletionToken);
    if (Status == EFI_TIMEOUT) {
      return TRANSFER_TIMEOUT;
    }
    if (EFI_ERROR(Status)) {
      return TRANSFER_CONNECTION_LOST;
    }
    Data = Data.subspan(Piece);
  }
  return EFI_SUCCESS;
}

Result<UINTN> TcpConnection::Receive(MutableBytes Into) {
  const UINT32 Room = static_cast<UINT32>(std::min<UINTN>(Into.size(), 0x10000));
  EFI_TCP4_RECEIVE_DATA Received{
      .DataLength = Room,
      .FragmentCount = 1,
      .FragmentTable = {{Room, Into.data()}},
  };
  EFI_TCP4_IO_TOKEN Token{{mDone.Get(), EFI_SUCCESS}, {.RxData = &Received}};
  EFI_STATUS Status = mTcp->Receive(mTcp, &Token);
  if (!EFI_ERROR(Status)) {
    Status = Wait(Token.CompletionToken);
  }
  if (Status == EFI_CONNECTION_FIN) {
    return UINTN{0};
  }
  if (Status == EFI_TIMEOUT) {
    return TRANSFER_TIMEOUT;
  }
  if (EFI_ERROR(Status)) {
    return TRANSFER_CONNECTION_LOST;
  }
  return static_cast<UINTN>(Received.DataLength);
}

EFI_STATUS TcpConnection::Finish() {
  mClosing = {{mDone.Get(), EFI_SUCCESS}, false};
  if (EFI_ERROR(mTcp->Close(mTcp, &mClosing))) {
    return TRANSFER_CONNECTION_LOST;
  }
  // The destructor ends the close if it is still under way.
  mClosed = true;
  Ignore(mTcp->Poll(mTcp));
  return EFI_SUCCESS;
}

namespace {

/// The servers that DHCP gave the interface.
Result<PoolArray<EFI_IPv4_ADDRESS>> DhcpDnsServers(EFI_HANDLE Nic) {
  auto& Config = *TRY(ProtocolOn<EFI_IP4_CONFIG2_PROTOCOL>(Nic));
  return GetIp4ConfigList<EFI_IPv4_ADDRESS>(Config, Ip4Config2DataTypeDnsServer);
}

class NameLookup : Pinned {
 public:
  explicit NameLookup(EFI_DNS4_SERVICE_BINDING_PROTOCOL& Binding) : mBinding(Binding) {}

  ~NameLookup() {
    if (mDns != nullptr) {
      Ignore(mDns->Configure(mDns, nullptr));
    }
    if (mChild != nullptr) {
      Ignore(mBinding.DestroyChild(&mBinding, mChild));
    }
  }

  Result<EFI_IPv4_ADDRESS> Find(AsciiView Host, std::span<const EFI_IPv4_ADDRESS> Servers,
                                Duration Step) {
    const Event Done = TRY(Event::Create(0));
    TRY(mBinding.CreateChild(&mBinding, &mChild));
    mDns = TRY(ProtocolOn<EFI_DNS4_PROTOCOL>(mChild));
    const EFI_DNS4_CONFIG_DATA Config{
        .DnsServerListCount = Servers.size(),
        .DnsServerList = const_cast<EFI_IPv4_ADDRESS*>(Servers.data()),
        .UseDefaultSetting = true,
        .Protocol = IP4_PROTOCOL_UDP,
    };
    if (EFI_ERROR(mDns->Configure(mDns, &Config))) {
      return TRANSFER_HOST_NOT_FOUND;
    }
    const String Name = TRY(String::From(Host));
    EFI_DNS4_COMPLETION_TOKEN Token{.Event = Done.Get()};
    if (EFI_ERROR(mDns->HostNameToIp(mDns, Name.CStr(), &Token))) {
      return TRANSFER_HOST_NOT_FOUND;
    }
    if (!WaitForEvent(Done.Get(), *mDns, Step)) {
      Ignore(mDns->Cancel(mDns, &Token));
      return TRANSFER_TIMEOUT;
    }
    if (Token.H2AData == nullptr) {
      return TRANSFER_HOST_NOT_FOUND;
    }
    const PoolArray<EFI_IPv4_ADDRESS> Found =
        PoolArray<EFI_IPv4_ADDRESS>::Adopt(Token.H2AData->IpList, Token.H2AData->IpCount);
    FreePool(Token.H2AData);
    if (EFI_ERROR(Token.Status) || Found.empty()) {
      return TRANSFER_HOST_NOT_FOUND;
    }
    return Found[0];
  }

 private:
  EFI_DNS4_SERVICE_BINDING_PROTOCOL& mBinding;
  EFI_HANDLE mChild = nullptr;
  EFI_DNS4_PROTOCOL* mDns = nullptr;
};

}  // namespace

Result<EFI_IPv4_ADDRESS> ResolveHost(EFI_HANDLE Nic, AsciiView Host,
                                     std::span<const EFI_IPv4_ADDRESS> ManualServers,
                                     Duration Step) {
  if (const auto Address = ParseIpv4Address(Host); Address && Host.find('/') == AsciiView::npos) {
    return *Address;
  }
  PoolArray<EFI_IPv4_ADDRESS> FromDhcp;
  if (ManualServers.empty()) {
    FromDhcp = DhcpDnsServers(Nic).ValueOr({});
    ManualServers = {FromDhcp.data(), FromDhcp.size()};
  }
  if (ManualServers.empty()) {
    return TRANSFER_HOST_NOT_FOUND;
  }
  const auto Binding = ProtocolOn<EFI_DNS4_SERVICE_BINDING_PROTOCOL>(Nic);
  if (!Binding) {
    return TRANSFER_HOST_NOT_FOUND;
  }
  NameLookup Lookup(**Binding);
  return Lookup.Find(Host, ManualServers, Step);
}
