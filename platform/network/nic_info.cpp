// Puts the IP information service on every network interface.
#include "common/ip4_config.h"
#include "common/ipv4.h"
#include "framework/device_path.h"
#include "framework/event.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr Duration LeaseTimeout = Seconds(15);

class NicInfo : public QZ_NIC_IP_INFO_PROTOCOL {
 public:
  explicit NicInfo(EFI_HANDLE Nic)
      : QZ_NIC_IP_INFO_PROTOCOL{Slot<&NicInfo::ReadAddresses>, Slot<&NicInfo::ReadDnsServers>,
                                Slot<&NicInfo::Done>, Slot<&NicInfo::ReadMacAddress>},
        mNic(Nic) {}

 private:
  Result<PoolArray<EFI_IPv4_ADDRESS>> AddressList(EFI_IP4_CONFIG2_DATA_TYPE Type) const {
    return GetIp4ConfigList<EFI_IPv4_ADDRESS>(*TRY(ProtocolOn<EFI_IP4_CONFIG2_PROTOCOL>(mNic)),
                                              Type);
  }

  Result<Ipv4Settings> Current() const {
    auto& Config = *TRY(ProtocolOn<EFI_IP4_CONFIG2_PROTOCOL>(mNic));
    const auto Interface = TRY(GetIp4ConfigRecord<EFI_IP4_CONFIG2_INTERFACE_INFO>(
        Config, Ip4Config2DataTypeInterfaceInfo));
    const auto Gateways = AddressList(Ip4Config2DataTypeGateway).ValueOr({});
    return Ipv4Settings{Interface.StationAddress, Interface.SubnetMask,
                        Gateways.empty() ? EFI_IPv4_ADDRESS{} : Gateways[0]};
  }

  EFI_STATUS WaitForAddress() const {
    const TplScope LetDhcpRun(TPL_APPLICATION);
    const auto HasAddress = [this] { return Current().ValueOr({}).Address != EFI_IPv4_ADDRESS{}; };
    return WaitUntil(LeaseTimeout, HasAddress) ? EFI_SUCCESS : EFI_NO_MAPPING;
  }

  EFI_STATUS ReadAddresses(EFI_IPv4_ADDRESS* Address, EFI_IPv4_ADDRESS* Mask,
                           EFI_IPv4_ADDRESS* Gateway) {
    const Ipv4Settings Settings = TRY(Current());
    *Address = Settings.Address;
    *Mask = Settings.Mask;
    *Gateway = Settings.Gateway;
    return EFI_SUCCESS;
  }

  EFI_STATUS ReadDnsServers(BOOLEAN* HasSecondary, EFI_IPv4_ADDRESS* Primary,
                            EFI_IPv4_ADDRESS* Secondary) {
    TRY(WaitForAddress());
    const auto Servers = TRY(AddressList(Ip4Config2DataTypeDnsServer));
    if (Servers.empty()) {
      return EFI_NOT_FOUND;
    }
    *HasSecondary = Servers.size() > 1;
    *Primary = Servers[0];
    *Secondary = *HasSecondary ? Servers[1] : EFI_IPv4_ADDRESS{};
    return EFI_SUCCESS;
  }

  EFI_STATUS Done() {
    TRY(WaitForAddress());
    Log(u"[network] address %a", FormatIpv4Address(TRY(Current()).Address));
    return EFI_SUCCESS;
  }

  EFI_STATUS ReadMacAddress(UINT8* Address) {
    auto Snp = ProtocolOn<EFI_SIMPLE_NETWORK_PROTOCOL>(mNic);
    if (!Snp) {
      Snp = ProtocolOnPath<EFI_SIMPLE_NETWORK_PROTOCOL>(DevicePathFromHandle(mNic));
    }
    const EFI_SIMPLE_NETWORK_MODE* Mode = TRY(Snp)->Mode;
    if (Mode == nullptr) {
      return EFI_NOT_READY;
    }
    std::memset(Address, 0, 32);
    std::memcpy(Address, &Mode->CurrentAddress, sizeof(Mode->CurrentAddress));
    return EFI_SUCCESS;
  }

  EFI_HANDLE mNic;
};

struct Nics {
  Vector<PoolPtr<NicInfo>> Served;
  Event Arrival;

  EFI_STATUS ServeNewOnes() {
    for (EFI_HANDLE Nic : TRY(HandlesWith<EFI_IP4_CONFIG2_PROTOCOL>())) {
      if (!ProtocolOn<QZ_NIC_IP_INFO_PROTOCOL>(Nic)) {
        TRY(Served.Append(TRY(MakePool<NicInfo>(Nic))));
        TRY(Install<QZ_NIC_IP_INFO_PROTOCOL>(*Served[Served.size() - 1], Nic));
      }
    }
    return EFI_SUCCESS;
  }

  void OnArrival() { Ignore(ServeNewOnes()); }
};

}  // namespace

EFI_STATUS StartNicInfo() {
  Nics& State = ImageState<Nics>();
  State.Arrival = TRY(Event::OnInstall(EFI_IP4_CONFIG2_PROTOCOL::Guid, TPL_CALLBACK,
                                       Call<&Nics::OnArrival>(State)));
  State.Arrival.Signal();
  return EFI_SUCCESS;
}
