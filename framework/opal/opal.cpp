#include "framework/opal/opal.h"

#include "framework/time.h"

namespace {

/// The number by which this host knows its sessions; one session is open at a time.
constexpr UINT32 HostSessionNumber = 0x105;
/// How often to ask again while the device says that more data is coming, and how long to wait.
constexpr UINTN MostPolls = 100;
constexpr Duration PollInterval = Milliseconds(10);

EFI_STATUS StatusOfMethod(TcgStatus Status) {
  switch (Status) {
    case TcgStatus::Success:
      return EFI_SUCCESS;
    case TcgStatus::NotAuthorized:
    case TcgStatus::AuthorityLockedOut:
      return EFI_SECURITY_VIOLATION;
    default:
      return EFI_DEVICE_ERROR;
  }
}

Result<Bytes> Send(const OPAL_SESSION& Device, UINT8 Protocol, UINT16 ComId, Bytes Command) {
  if (Device.Sscp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(Device.Sscp->SendData(Device.Sscp, Device.MediaId, TcgCommandTimeout, Protocol, ComId,
                            Command.size(), Command.data()));
  return Command;
}

Result<Bytes> Receive(const OPAL_SESSION& Device, UINT8 Protocol, UINT16 ComId,
                      MutableBytes Response) {
  if (Device.Sscp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Transferred = 0;
  TRY(Device.Sscp->ReceiveData(Device.Sscp, Device.MediaId, TcgCommandTimeout, Protocol, ComId,
                               Response.size(), Response.data(), &Transferred));
  // A transport may report less than it filled, never more than there was room for.
  if (Transferred > Response.size()) {
    return EFI_PROTOCOL_ERROR;
  }
  return Bytes(Response.first(Transferred));
}

/// Sends one ComPacket and receives the device's answer, asking again while it is not ready.
Result<TcgReceived> ExchangeComPacket(const OPAL_SESSION& Device, Bytes Command,
                                      MutableBytes Response) {
  TRY(Send(Device, TcgProtocolManagement, Device.OpalBaseComId, Command));
  for (UINTN Poll = 0; Poll < MostPolls; Poll++) {
    const Bytes Answer =
        TRY(Receive(Device, TcgProtocolManagement, Device.OpalBaseComId, Response));
    const TcgReceived Received = TRY(TcgParseComPacket(Answer, Device.OpalBaseComId));
    if (Received.HasPacket) {
      return Received;
    }
    if (Received.OutstandingData == 0) {
      return EFI_PROTOCOL_ERROR;
    }
    if (Received.OutstandingData > Response.size()) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Stall(PollInterval);
  }
  return EFI_TIMEOUT;
}

Result<TcgDiscovery> Discover(const OPAL_SESSION& Device) {
  auto Response = TRY(Buffer::Allocate(TcgBufferSize));
  const Bytes Data = TRY(Receive(Device, TcgProtocolManagement, TcgComIdLevel0Discovery,
                                 MutableBytes(Response.data(), Response.size())));
  return TcgParseLevel0Discovery(Data);
}

void EncodeStartSession(TcgEncoder& Tokens, const TCG_UID& Sp, const TCG_UID& Authority,
                        Bytes Password) {
  Tokens.StartCall(TcgUid::SessionManager, TcgMethod::StartSession);
  Tokens.Uint(HostSessionNumber);
  Tokens.Uid(Sp);
  Tokens.Boolean(true);
  if (Authority != TcgUid::Anybody) {
    Tokens.NamedBytes(TcgName::HostChallenge, Password);
    Tokens.StartName();
    Tokens.Uint(TcgName::HostSigningAuthority);
    Tokens.Uid(Authority);
    Tokens.EndName();
  }
  Tokens.EndCall();
}

Result<TcgMethodResponse> ParseAnswer(const TcgReceived& Received) {
  const auto Response = TcgParseMethodResponse(Received.Payload);
  if (!Response) {
    return EFI_PROTOCOL_ERROR;
  }
  TRY(StatusOfMethod(Response->Status));
  return *Response;
}

/// Admits one authority's password, which a PIN column holds in at most 32 bytes.
bool PlausiblePassword(Bytes Password) { return !Password.empty() && Password.size() <= 32; }

}  // namespace

Result<OPAL_SUPPORT_INFO> OpalGetSupportedAttributesInfo(const OPAL_SESSION& Session) {
  const TcgDiscovery Found = TRY(Discover(Session));
  return OPAL_SUPPORT_INFO{Found.Attributes, Found.BaseComId};
}

Result<TCG_LOCKING_FEATURE_DESCRIPTOR> OpalGetLockingInfo(const OPAL_SESSION& Session) {
  const TcgDiscovery Found = TRY(Discover(Session));
  if (!Found.HasLocking) {
    return EFI_NOT_FOUND;
  }
  return Found.Locking;
}

bool OpalDeviceLocked(OPAL_DISK_SUPPORT_ATTRIBUTE Attributes,
                      const TCG_LOCKING_FEATURE_DESCRIPTOR& Locking) {
  const bool Speaks = Attributes.OpalSsc1 || Attributes.OpalSsc2 || Attributes.OpalSscLite ||
                      Attributes.PyriteSsc || Attributes.PyriteSscV2;
  return Speaks && Locking.LockingSupported && Locking.LockingEnabled && Locking.Locked;
}

OpalSpSession::OpalSpSession(OpalSpSession&& Other) noexcept
    : mDevice(Other.mDevice),
      mBuffers(std::move(Other.mBuffers)),
      mNumbers(Other.mNumbers),
      mOpen(std::exchange(Other.mOpen, false)) {}

OpalSpSession::~OpalSpSession() {
  if (mOpen) {
    Ignore(End());
  }
}

Result<Bytes> OpalSpSession::Exchange(FunctionRef<void(TcgEncoder&)> Tokens) {
  const MutableBytes Command(mBuffers.data(), TcgBufferSize);
  const MutableBytes Response(mBuffers.data() + TcgBufferSize, TcgBufferSize);
  TcgCommand Packet(Command, mDevice.OpalBaseComId, mNumbers);
  Tokens(Packet.Tokens());
  const Bytes Sent = TRY(Packet.Finish());
  const TcgReceived Received = TRY(ExchangeComPacket(mDevice, Sent, Response));
  if (Received.Session.Tper != mNumbers.Tper || Received.Session.Host != mNumbers.Host) {
    return EFI_PROTOCOL_ERROR;
  }
  return Received.Payload;
}

Result<Bytes> OpalSpSession::Call(const TCG_UID& Invoking, const TCG_UID& Method,
                                  FunctionRef<void(TcgEncoder&)> Parameters) {
  if (!mOpen) {
    return EFI_NOT_READY;
  }
  const Bytes Payload = TRY(Exchange([&](TcgEncoder& Tokens) {
    Tokens.StartCall(Invoking, Method);
    Parameters(Tokens);
    Tokens.EndCall();
  }));
  if (TcgIsEndOfSession(Payload)) {
    mOpen = false;
    return EFI_DEVICE_ERROR;
  }
  const TcgMethodResponse Response = TRY(ParseAnswer({.HasPacket = true, .Payload = Payload}));
  return Response.Results;
}

Result<Bytes> OpalSpSession::Call(const TCG_UID& Invoking, const TCG_UID& Method) {
  return Call(Invoking, Method, [](TcgEncoder&) {});
}

namespace {

Result<TcgToken> GetColumn(OpalSpSession& Session, const TCG_UID& Row, UINT32 Column) {
  const Bytes Results = TRY(Session.Call(Row, TcgMethod::Get, [&](TcgEncoder& Tokens) {
    Tokens.StartList();
    Tokens.NamedUint(TcgName::StartColumn, Column);
    Tokens.NamedUint(TcgName::EndColumn, Column);
    Tokens.EndList();
  }));
  const auto Value = TcgFindColumn(Results, Column);
  if (!Value) {
    return EFI_PROTOCOL_ERROR;
  }
  return *Value;
}

}  // namespace

Result<UINT64> OpalSpSession::GetUint(const TCG_UID& Row, UINT32 Column) {
  const auto Value = TcgTokenUint(TRY(GetColumn(*this, Row, Column)));
  if (!Value) {
    return EFI_PROTOCOL_ERROR;
  }
  return *Value;
}

Result<UINTN> OpalSpSession::GetBytes(const TCG_UID& Row, UINT32 Column, MutableBytes Value) {
  const TcgToken Token = TRY(GetColumn(*this, Row, Column));
  if (!Token.IsBytes) {
    return EFI_PROTOCOL_ERROR;
  }
  if (Token.Data.size() > Value.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return CopyMemBounded(Value, Token.Data);
}

EFI_STATUS OpalSpSession::Set(const TCG_UID& Row, FunctionRef<void(TcgEncoder&)> Values) {
  return Call(Row, TcgMethod::Set,
              [&](TcgEncoder& Tokens) {
                Tokens.StartName();
                Tokens.Uint(TcgName::Values);
                Tokens.StartList();
                Values(Tokens);
                Tokens.EndList();
                Tokens.EndName();
              })
      .Status();
}

EFI_STATUS OpalSpSession::End() {
  if (!mOpen) {
    return EFI_SUCCESS;
  }
  mOpen = false;
  const Bytes Payload =
      TRY(Exchange([](TcgEncoder& Tokens) { Tokens.Control(TcgControl::EndOfSession); }));
  return TcgIsEndOfSession(Payload) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

Result<OpalSpSession> OpalStartSession(const OPAL_SESSION& Session, const TCG_UID& Sp,
                                       const TCG_UID& Authority, Bytes Password) {
  if (Authority != TcgUid::Anybody && Password.size() > TcgBufferSize / 2) {
    return EFI_INVALID_PARAMETER;
  }
  OpalSpSession Opened(Session, TRY(SecretBuffer::Allocate(2 * TcgBufferSize)));
  const Bytes Payload = TRY(Opened.Exchange(
      [&](TcgEncoder& Tokens) { EncodeStartSession(Tokens, Sp, Authority, Password); }));
  const TcgMethodResponse Response = TRY(ParseAnswer({.HasPacket = true, .Payload = Payload}));
  const auto Numbers = TcgParseSyncSession(Response);
  if (!Numbers || Numbers->Host != HostSessionNumber) {
    return EFI_PROTOCOL_ERROR;
  }
  Opened.mNumbers = *Numbers;
  Opened.mOpen = true;
  return Opened;
}

EFI_STATUS OpalEndSession(OpalSpSession& Session) { return Session.End(); }

EFI_STATUS OpalSetPassword(OpalSpSession& Session, const TCG_UID& CPin, Bytes Password) {
  if (!PlausiblePassword(Password)) {
    return EFI_INVALID_PARAMETER;
  }
  return Session.Set(CPin,
                     [&](TcgEncoder& Tokens) { Tokens.NamedBytes(TcgColumn::Pin, Password); });
}

EFI_STATUS OpalUpdateLockingRange(OpalSpSession& Session, const TCG_UID& Range,
                                  const OPAL_LOCKING_RANGE_CHANGE& Change) {
  return Session.Set(Range, [&](TcgEncoder& Tokens) {
    const std::pair<UINT32, std::optional<bool>> Columns[] = {
        {TcgColumn::ReadLockEnabled, Change.ReadLockEnabled},
        {TcgColumn::WriteLockEnabled, Change.WriteLockEnabled},
        {TcgColumn::ReadLocked, Change.ReadLocked},
        {TcgColumn::WriteLocked, Change.WriteLocked},
    };
    for (const auto& [Column, Value] : Columns) {
      if (Value) {
        Tokens.NamedUint(Column, *Value ? 1 : 0);
      }
    }
  });
}
