// HTTPS: TLS through the firmware's TLS service, over a TCP connection of the transfer service.
// The server's certificate is always checked, against the authorities in the variable
// "TlsCaCertificate", and its name or address against the URL's host.
#pragma once

#include "framework/uefi/tls.h"
#include "platform/network/connections.h"

/// The DER certificates of a "TlsCaCertificate" value: the X.509 entries of its signature lists.
/// EFI_VOLUME_CORRUPTED when a list does not fit in the value or in itself.
Result<Vector<Bytes>> ParseCaCertificates(Bytes Value);

class TlsChannel : Pinned {
 public:
  /// Through Open only.
  TlsChannel(TcpConnection& Tcp, EFI_TLS_SERVICE_BINDING_PROTOCOL& Binding)
      : mTcp(Tcp), mBinding(Binding) {}
  ~TlsChannel();

  /// TRANSFER_NO_SECURE_TRANSPORT when Open cannot succeed whatever the server: there is no TLS
  /// service or no trusted authority. Checked before connecting, so that this is the failure.
  static EFI_STATUS CheckAvailable();

  /// Makes the handshake. TRANSFER_NO_SECURE_TRANSPORT without TLS or without a trusted
  /// authority; TRANSFER_CERTIFICATE_REJECTED when the handshake fails.
  static Result<PoolPtr<TlsChannel>> Open(TcpConnection& Tcp, AsciiView Host);

  EFI_STATUS Send(Bytes Data);

  /// Some bytes into Into; 0 once the server has closed the connection.
  Result<UINTN> Receive(MutableBytes Into);

 private:
  EFI_STATUS Handshake(AsciiView Host, std::span<const Bytes> Authorities);
  /// One whole record into mRecord; its size, or 0 at the end of the connection.
  Result<UINTN> ReadRecord();
  Result<Buffer> Crypt(Bytes Record, EFI_TLS_CRYPT_MODE Mode);
  EFI_TLS_CONNECTION_STATE State();

  TcpConnection& mTcp;
  EFI_TLS_SERVICE_BINDING_PROTOCOL& mBinding;
  EFI_HANDLE mChild = nullptr;
  EFI_TLS_PROTOCOL* mTls = nullptr;
  Buffer mRecord;
  Buffer mPlain;
  UINTN mPlainStart = 0;
  bool mEnded = false;
};
