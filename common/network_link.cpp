#include "common/network_link.h"

#include "framework/device_path.h"
#include "framework/time.h"

namespace {

constexpr int LinkChecks = 12;
constexpr Duration MediaStatePollPeriod = Milliseconds(100);
constexpr Duration MediaStatePollLimit = Milliseconds(300);

Result<EFI_SIMPLE_NETWORK_MODE> ReadModeThroughChild(EFI_HANDLE Nic) {
  auto* Binding = TRY(ProtocolOn<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>(Nic));
  EFI_HANDLE Child = nullptr;
  TRY(Binding->CreateChild(Binding, &Child));
  const OnExit DestroyChild([&] { Ignore(Binding->DestroyChild(Binding, Child)); });

  auto* Network = TRY(ProtocolOn<EFI_MANAGED_NETWORK_PROTOCOL>(Child));
  EFI_SIMPLE_NETWORK_MODE Mode{};
  // A child that was never configured is "not started", but still tells the mode.
  if (const EFI_STATUS Status = Network->GetModeData(Network, nullptr, &Mode);
      Status != EFI_NOT_STARTED) {
    TRY(Status);
  }
  return Mode;
}

/// The handle that carries the interface's Simple Network protocol.
Result<EFI_HANDLE> FindSimpleNetworkProtocol(EFI_HANDLE Handle) {
  if (ProtocolOn<EFI_SIMPLE_NETWORK_PROTOCOL>(Handle)) {
    return Handle;
  }
  return HandleOnPath<EFI_SIMPLE_NETWORK_PROTOCOL>(TRY(ProtocolOn<PathNode>(Handle)));
}

Result<EFI_ADAPTER_INFO_MEDIA_STATE> QueryMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL& Adapter) {
  void* Block = nullptr;
  UINTN Size = 0;
  TRY(Adapter.GetInformation(&Adapter, &EFI_ADAPTER_INFO_MEDIA_STATE_GUID, &Block, &Size));
  return ReadAt<EFI_ADAPTER_INFO_MEDIA_STATE>(Buffer::Adopt(static_cast<UINT8*>(Block), Size));
}

Result<bool> WaitForMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL& Adapter) {
  EFI_STATUS State = TRY(QueryMediaState(Adapter)).MediaState;
  for (UINT64 Poll = 0; State == EFI_NOT_READY && Poll < MediaStatePollLimit / MediaStatePollPeriod;
       Poll++) {
    Sleep(MediaStatePollPeriod);
    State = TRY(QueryMediaState(Adapter)).MediaState;
  }
  return State == EFI_SUCCESS;
}

/// An interface that cannot be asked is given the benefit of the doubt.
bool IsLinkUp(EFI_HANDLE Nic) {
  const auto Handle = FindSimpleNetworkProtocol(Nic);
  if (!Handle) {
    return true;
  }
  if (const auto Adapter = ProtocolOn<EFI_ADAPTER_INFORMATION_PROTOCOL>(*Handle)) {
    if (const auto Up = WaitForMediaState(**Adapter); Up.Status() != EFI_UNSUPPORTED) {
      return Up.ValueOr(true);
    }
  }
  return CheckSnpMediaPresent(*Handle).ValueOr(true);
}

Result<bool> InitializeAndReadMedia(EFI_SIMPLE_NETWORK_PROTOCOL& Snp) {
  if (EFI_ERROR(Snp.Initialize(&Snp, 0, 0))) {
    return EFI_DEVICE_ERROR;
  }
  return Snp.Mode->MediaPresent != 0;
}

Result<bool> CycleInitialized(EFI_SIMPLE_NETWORK_PROTOCOL& Snp) {
  const EFI_SIMPLE_NETWORK_MODE Former = *Snp.Mode;
  TRY(Snp.Shutdown(&Snp));
  TRY(Snp.Stop(&Snp));
  TRY(Snp.Start(&Snp));
  const bool Present = TRY(InitializeAndReadMedia(Snp));

  const UINTN Count = std::min<UINTN>(Former.MCastFilterCount, MAX_MCAST_FILTER_CNT);
  TRY(Snp.ReceiveFilters(&Snp, Former.ReceiveFilterSetting,
                         Former.ReceiveFilterSetting ^ Former.ReceiveFilterMask, Count == 0, Count,
                         Count != 0 ? Former.MCastFilter : nullptr));
  return Present;
}

Result<bool> CycleStarted(EFI_SIMPLE_NETWORK_PROTOCOL& Snp) {
  const bool Present = TRY(InitializeAndReadMedia(Snp));
  Ignore(Snp.Shutdown(&Snp));
  return Present;
}

Result<bool> CycleStopped(EFI_SIMPLE_NETWORK_PROTOCOL& Snp) {
  TRY(Snp.Start(&Snp));
  const OnExit StopAgain([&] { Ignore(Snp.Stop(&Snp)); });
  return CycleStarted(Snp);
}

}  // namespace

Result<LinkState> GetLinkState(EFI_HANDLE Nic) {
  const auto Mode = TRY(ReadModeThroughChild(Nic));
  if (!Mode.MediaPresentSupported) {
    return LinkState::Undetectable;
  }
  bool Up = Mode.MediaPresent;
  for (int Check = 0; !Up && Check < LinkChecks; Check++) {
    Up = IsLinkUp(Nic);
  }
  return Up ? LinkState::Up : LinkState::Down;
}

Result<bool> CheckSnpMediaPresent(EFI_HANDLE Handle) {
  auto& Snp = *TRY(ProtocolOn<EFI_SIMPLE_NETWORK_PROTOCOL>(TRY(FindSimpleNetworkProtocol(Handle))));
  if (!Snp.Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Interrupts = 0;
  Ignore(Snp.GetStatus(&Snp, &Interrupts, nullptr));  // Refreshes MediaPresent, if it is running.
  if (Snp.Mode->MediaPresent) {
    return true;
  }
  switch (Snp.Mode->State) {
    case EfiSimpleNetworkInitialized:
      return CycleInitialized(Snp);
    case EfiSimpleNetworkStarted:
      return CycleStarted(Snp);
    case EfiSimpleNetworkStopped:
      return CycleStopped(Snp);
  }
  return EFI_DEVICE_ERROR;
}
