// TCP connections and name look-ups on the firmware's network stack, each wait bounded by a
// time-out, so that a silent server ends the transfer instead of holding it.
#pragma once

#include "framework/event.h"
#include "framework/protocol.h"
#include "framework/text.h"
#include "framework/uefi/tcp_ip.h"

/// What bounds every wait of one transfer.
struct Patience {
  /// For each step: the name look-up, the connection, and every piece of data.
  Duration Step;
  UINT16 ConnectAttempts;
  Duration RetryPause;
};

class TcpConnection : Pinned {
 public:
  ~TcpConnection();

  /// TRANSFER_CONNECT_FAILED when the server refuses or cannot be reached, TRANSFER_TIMEOUT when
  /// it does not answer in time; each attempt is made afresh.
  static Result<PoolPtr<TcpConnection>> Open(EFI_HANDLE Nic, EFI_IPv4_ADDRESS Address, UINT16 Port,
                                             const Patience& Limits);

  EFI_STATUS Send(Bytes Data);

  /// Some bytes into Into; 0 once the server has closed the connection.
  Result<UINTN> Receive(MutableBytes Into);

  /// Closes the sending side, so that the server sees the end of the data, without waiting for
  /// the connection to close: the caller learns from the server that all has arrived.
  EFI_STATUS Finish();

  EFI_IPv4_ADDRESS Peer() const { return mPeer; }

  /// Through Open only.
  TcpConnection(EFI_TCP4_SERVICE_BINDING_PROTOCOL& Binding, Duration Step)
      : mBinding(Binding), mStep(Step) {}

 private:
  EFI_STATUS Connect(EFI_IPv4_ADDRESS Address, UINT16 Port);
  EFI_STATUS Wait(EFI_TCP4_COMPLETION_TOKEN& Token);

  EFI_TCP4_SERVICE_BINDING_PROTOCOL& mBinding;
  Duration mStep;
  EFI_HANDLE mChild = nullptr;
  EFI_TCP4_PROTOCOL* mTcp = nullptr;
  Event mDone;
  /// Pending after Finish until the connection has closed.
  EFI_TCP4_CLOSE_TOKEN mClosing{};
  EFI_IPv4_ADDRESS mPeer{};
  bool mConfigured = false;
  bool mClosed = false;
};

/// A dotted address as it stands; a name through the DNS servers that DHCP gave or, when Manual,
/// through those of the service's settings. TRANSFER_HOST_NOT_FOUND when no server knows it.
Result<EFI_IPv4_ADDRESS> ResolveHost(EFI_HANDLE Nic, AsciiView Host,
                                     std::span<const EFI_IPv4_ADDRESS> ManualServers,
                                     Duration Step);
