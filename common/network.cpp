#include "common/network.h"

#include "common/ip4_config.h"
#include "common/network_link.h"
#include "framework/device_path.h"
#include "include/pcds.h"
#include "include/signals.h"

namespace {

/// While one exists, the platform does not record changes of an IPv4 configuration.
class [[nodiscard]] ConfigBackupSuppressed : Pinned {
 public:
  ConfigBackupSuppressed() {
    Ignore(SetVariable(SuppressNetworkConfigBackupVariable, VARIABLE_BS_RT, AsBytes(UINT8{1})));
  }
  ~ConfigBackupSuppressed() { Ignore(DeleteVariable(SuppressNetworkConfigBackupVariable)); }
};

bool DevicePathHasWifiNode(const PathNode* Path) { return HasNode(Path, WIFI_NODE); }

Result<EFI_HANDLE> SelectWirelessInterface(std::span<const EFI_HANDLE> Nics, bool Interactive) {
  Ignore(SetPcd(PcdWirelessConnected, false));
  const auto Wireless = std::ranges::find_if(Nics, DevicePathHasWifiNode, DevicePathFromHandle);
  if (Wireless == Nics.end()) {
    return EFI_NOT_FOUND;
  }
  const auto* Service = TRY(Locate<QZ_WIRELESS_CONNECT_PROTOCOL>());

  std::array<UINT8, 16> Reserved{};
  PulseSignal<QZ_UI_BUSY_BEGIN_PROTOCOL>();
  const EFI_STATUS Status = Service->Connect(Reserved.data(), Interactive);
  PulseSignal<QZ_UI_BUSY_END_PROTOCOL>();
  TRY(Status);

  Ignore(SetPcd(PcdWirelessConnected, true));
  return *Wireless;
}

Result<EFI_HANDLE> ChooseInterface(bool Interactive, WirelessFallback Fallback) {
  const auto Nics = HandlesWith<EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL>();
  if (!Nics) {
    return Nics.Status() == EFI_NOT_FOUND ? NETWORK_NO_INTERFACE : Nics.Status();
  }
  Result<EFI_HANDLE> LastResort = NETWORK_NO_LINK;
  for (EFI_HANDLE Nic : *Nics) {
    const LinkState Link = GetLinkState(Nic).ValueOr(LinkState::Down);
    if (Link == LinkState::Up) {
      return Nic;
    }
    if (Link == LinkState::Undetectable && !LastResort) {
      LastResort = Nic;
    }
  }
  if (Fallback == WirelessFallback::Allowed) {
    if (const auto Wireless = SelectWirelessInterface(*Nics, Interactive)) {
      return *Wireless;
    }
  }
  return LastResort;
}

}  // namespace

EFI_STATUS SelectNetworkInterface(bool Interactive, WirelessFallback Fallback) {
  EFI_HANDLE Nic = TRY(ChooseInterface(Interactive, Fallback));
  const EFI_STATUS Status = [Nic] {
    const ConfigBackupSuppressed Suppressed;
    return ConfigureNetworkInterfaceIp4(Nic);
  }();
  Ignore(SetPcd(PcdSelectedNic, reinterpret_cast<UINTN>(Nic)));
  Ignore(SetPcd(PcdNicSelectionInteractive, Interactive));
  Ignore(SetPcd(PcdNoWirelessFallback, std::to_underlying(Fallback)));
  return Status;
}

void RestoreNetworkInterfaceConfig() {
  {
    const ConfigBackupSuppressed Suppressed;
    RestoreIp4Config();
  }
  Ignore(SetPcd(PcdSelectedNic, 0));
}
