// HTTPS through the firmware's TLS service.
#include "platform/network/tls_channel.h"

#include "framework/variable.h"
#include "include/network_services.h"

namespace {

constexpr VariableName TlsCaCertificateVariable{u"TlsCaCertificate", EFI_TLS_CA_CERTIFICATE_GUID};

constexpr UINTN RecordHeader = 5;
constexpr UINTN LargestPlainRecord = 16384;
/// A record may carry up to 2048 bytes more than its plain text.
constexpr UINTN LargestRecord = RecordHeader + LargestPlainRecord + 2048;
constexpr UINTN LargestHandshakeAnswer = 0x10000;

enum : UINT8 { RecordAlert = 21, RecordHandshake = 22, RecordApplicationData = 23 };

/// Reads exactly Into's size; false at the end of the connection before the first byte.
Result<bool> ReadExactly(TcpConnection& Tcp, MutableBytes Into) {
  for (UINTN Done = 0; Done < Into.size();) {
    const UINTN Count = TRY(Tcp.Receive(Into.subspan(Done)));
    if (Count == 0) {
      if (Done == 0) {
        return false;
      }
      return TRANSFER_CONNECTION_LOST;
    }
    Done += Count;
  }
  return true;
}

}  // namespace

Result<Vector<Bytes>> ParseCaCertificates(Bytes Value) {
  Vector<Bytes> Found;
  ByteReader Lists(Value);
  while (!Lists.AtEnd()) {
    const auto Header = Lists.Read<EFI_SIGNATURE_LIST>();
    if (!Header || Header->SignatureListSize < sizeof(EFI_SIGNATURE_LIST)) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto Body = Lists.Take(Header->SignatureListSize - sizeof(EFI_SIGNATURE_LIST));
    if (!Body) {
      return EFI_VOLUME_CORRUPTED;
    }
    ByteReader Signatures(*Body);
    if (EFI_ERROR(Signatures.Skip(Header->SignatureHeaderSize)) ||
        Header->SignatureSize <= sizeof(EFI_GUID)) {
      return EFI_VOLUME_CORRUPTED;
    }
    while (!Signatures.AtEnd()) {
      const auto Entry = Signatures.Take(Header->SignatureSize);
      if (!Entry) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Header->SignatureType == EFI_CERT_X509_GUID) {
        TRY(Found.Append(Entry->subspan(sizeof(EFI_GUID))));
      }
    }
  }
  return Found;
}

TlsChannel::~TlsChannel() {
  if (mChild != nullptr) {
    Ignore(mBinding.DestroyChild(&mBinding, mChild));
  }
}

namespace {

struct Trusted {
  /// The variable's value, into which the certificates point.
  Buffer Value;
  Vector<Bytes> Authorities;
};

Result<Trusted> TrustedAuthorities() {
  auto Value = GetVariable(TlsCaCertificateVariable);
  if (!Value) {
    return TRANSFER_NO_SECURE_TRANSPORT;
  }
  auto Authorities = ParseCaCertificates({Value->data(), Value->size()});
  if (!Authorities || Authorities->empty()) {
    return TRANSFER_NO_SECURE_TRANSPORT;
  }
  return Trusted{*std::move(Value), *std::move(Authorities)};
}

}  // namespace

EFI_STATUS TlsChannel::CheckAvailable() {
  if (!Locate<EFI_TLS_SERVICE_BINDING_PROTOCOL>()) {
    return TRANSFER_NO_SECURE_TRANSPORT;
  }
  return TrustedAuthorities().Status();
}

Result<PoolPtr<TlsChannel>> TlsChannel::Open(TcpConnection& Tcp, AsciiView Host) {
  const auto Binding = Locate<EFI_TLS_SERVICE_BINDING_PROTOCOL>();
  if (!Binding) {
    return TRANSFER_NO_SECURE_TRANSPORT;
  }
  const Trusted Known = TRY(TrustedAuthorities());
  auto Channel = TRY(MakePool<TlsChannel>(Tcp, **Binding));
  TRY(Channel->Handshake(Host, {Known.Authorities.data(), Known.Authorities.size()}));
  return Channel;
}

EFI_TLS_CONNECTION_STATE TlsChannel::State() {
  EFI_TLS_CONNECTION_STATE Current = EfiTlsError;
  UINTN Size = sizeof(Current);
  if (EFI_ERROR(mTls->GetConnectionData(mTls, EfiTlsConnectionState, &Current, &Size))) {
    return EfiTlsError;
  }
  return Current;
}

EFI_STATUS TlsChannel::Handshake(AsciiView Host, std::span<const Bytes> Authorities) {
  TRY(mBinding.CreateChild(&mBinding, &mChild));
  mTls = TRY(ProtocolOn<EFI_TLS_PROTOCOL>(mChild));
  auto* Configuration = TRY(ProtocolOn<EFI_TLS_CONFIGURATION_PROTOCOL>(mChild));
  mRecord = TRY(Buffer::Allocate(LargestRecord));

  const EFI_TLS_VERSION Version{3, 3};
  const EFI_TLS_CONNECTION_END End = EfiTlsClient;
  const UINT32 Verify = EFI_TLS_VERIFY_PEER | EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT;
  AsciiString Name = TRY(AsciiString::From(Host));
  const EFI_TLS_VERIFY_HOST Expected{0, Name.Data().data()};
  const EFI_TLS_CONNECTION_STATE Fresh = EfiTlsNotStarted;
  TRY(mTls->SetConnectionData(mTls, EfiTlsVersion, &Version, sizeof(Version)));
  TRY(mTls->SetConnectionData(mTls, EfiTlsConnectionEnd, &End, sizeof(End)));
  TRY(mTls->SetConnectionData(mTls, EfiTlsVerifyMethod, &Verify, sizeof(Verify)));
  TRY(mTls->SetConnectionData(mTls, EfiTlsVerifyHost, &Expected, sizeof(Expected)));
  TRY(mTls->SetConnectionData(mTls, EfiTlsConnectionState, &Fresh, sizeof(Fresh)));
  for (const Bytes Authority : Authorities) {
    TRY(Configuration->SetData(Configuration, EfiTlsConfigDataTypeCACertificate, Authority.data(),
                               Authority.size()));
  }

  auto Answer = TRY(Buffer::Allocate(LargestHandshakeAnswer));
  UINTN Size = Answer.size();
  if (EFI_ERROR(mTls->BuildResponsePacket(mTls, nullptr, 0, Answer.data(), &Size))) {
    return TRANSFER_CERTIFICATE_REJECTED;
  }
  TRY(mTcp.Send({Answer.data(), Size}));
  while (State() == EfiTlsHandShaking || State() == EfiTlsNotStarted) {
    const UINTN Length = TRY(ReadRecord());
    if (Length == 0) {
      return TRANSFER_CERTIFICATE_REJECTED;
    }
    Size = Answer.size();
    const EFI_STATUS Status =
        mTls->BuildResponsePacket(mTls, mRecord.data(), Length, Answer.data(), &Size);
    // A failed step leaves the size as it was, so nothing of the answer is sent then.
    if (EFI_ERROR(Status)) {
      return TRANSFER_CERTIFICATE_REJECTED;
    }
    if (Size > 0) {
      TRY(mTcp.Send({Answer.data(), Size}));
    }
  }
  return State() == EfiTlsDataTransferring ? EFI_SUCCESS : TRANSFER_CERTIFICATE_REJECTED;
}

Result<UINTN> TlsChannel::ReadRecord() {
  if (!TRY(ReadExactly(mTcp, {mRecord.data(), RecordHeader}))) {
    return UINTN{0};
  }
  const UINTN Length = static_cast<UINTN>(mRecord[3] << 8 | mRecord[4]);
  if (RecordHeader + Length > mRecord.size()) {
    return TRANSFER_BAD_REPLY;
  }
  if (!TRY(ReadExactly(mTcp, {mRecord.data() + RecordHeader, Length}))) {
    return TRANSFER_CONNECTION_LOST;
  }
  return RecordHeader + Length;
}

Result<Buffer> TlsChannel::Crypt(Bytes Record, EFI_TLS_CRYPT_MODE Mode) {
  EFI_TLS_FRAGMENT_DATA Given{static_cast<UINT32>(Record.size()),
                              const_cast<UINT8*>(Record.data())};
  EFI_TLS_FRAGMENT_DATA* Table = &Given;
  UINT32 Count = 1;
  const EFI_STATUS Status = mTls->ProcessPacket(mTls, &Table, &Count, Mode);
  // The service's own table and buffers, which are ours to free.
  const auto FreeTable = [&] {
    if (Table != &Given) {
      for (UINT32 Index = 0; Index < Count; Index++) {
        FreePool(Table[Index].FragmentBuffer);
      }
      FreePool(Table);
    }
  };
  const OnExit Free(FreeTable);
  if (EFI_ERROR(Status)) {
    return Mode == EfiTlsEncrypt ? TRANSFER_CONNECTION_LOST : TRANSFER_BAD_REPLY;
  }
  UINTN Total = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Total += Table[Index].FragmentLength;
  }
  auto Whole = TRY(Buffer::Allocate(Total));
  UINTN Offset = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    std::memcpy(Whole.data() + Offset, Table[Index].FragmentBuffer, Table[Index].FragmentLength);
    Offset += Table[Index].FragmentLength;
  }
  return Whole;
}

EFI_STATUS TlsChannel::Send(Bytes Data) {
  auto Record = TRY(Buffer::Allocate(RecordHeader + LargestPlainRecord));
  while (!Data.empty()) {
    const UINTN Piece = std::min(Data.size(), LargestPlainRecord);
    // The service takes the plain record's length in the processor's byte order, not in the
    // network order of the records that it sends.
    const UINT16 Length = static_cast<UINT16>(Piece);
    Record[0] = RecordApplicationData;
    Record[1] = 3;
    Record[2] = 3;
    std::memcpy(&Record[3], &Length, sizeof(Length));
    std::memcpy(Record.data() + RecordHeader, Data.data(), Piece);
    const Buffer Sealed = TRY(Crypt({Record.data(), RecordHeader + Piece}, EfiTlsEncrypt));
    TRY(mTcp.Send({Sealed.data(), Sealed.size()}));
    Data = Data.subspan(Piece);
  }
  return EFI_SUCCESS;
}

Result<UINTN> TlsChannel::Receive(MutableBytes Into) {
  while (mPlainStart == mPlain.size() && !mEnded) {
    const UINTN Length = TRY(ReadRecord());
    if (Length == 0) {
      mEnded = true;
      break;
    }
    const UINT8 Type = mRecord[0];
    if (Type != RecordApplicationData && Type != RecordAlert) {
      return TRANSFER_BAD_REPLY;
    }
    Buffer Opened = TRY(Crypt({mRecord.data(), Length}, EfiTlsDecrypt));
    if (Type == RecordAlert || Opened.size() < RecordHeader) {
      // The server's close_notify, or any other alert, ends what it sends.
      mEnded = true;
      break;
    }
    mPlain = TRY(Buffer::CopyOf({Opened.data() + RecordHeader, Opened.size() - RecordHeader}));
    mPlainStart = 0;
  }
  const UINTN Count = std::min(Into.size(), mPlain.size() - mPlainStart);
  if (Count != 0) {
    std::memcpy(Into.data(), mPlain.data() + mPlainStart, Count);
  }
  mPlainStart += Count;
  return Count;
}
