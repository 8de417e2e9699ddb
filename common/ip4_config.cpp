#include "common/ip4_config.h"

#include "common/ipv4.h"
#include "common/transfer_options.h"
#include "framework/protocol.h"

namespace {

struct SavedIp4Config {
  EFI_IP4_CONFIG2_PROTOCOL* Config = nullptr;  ///< Null when nothing is saved.
  EFI_IP4_CONFIG2_POLICY Policy{};
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Address{};
  Buffer Gateways;
  Buffer DnsServers;
};

EFI_STATUS SetData(EFI_IP4_CONFIG2_PROTOCOL& Config, EFI_IP4_CONFIG2_DATA_TYPE Type, Bytes Data) {
  // Not ready means accepted: the firmware completes the change in the background.
  const EFI_STATUS Status = Config.SetData(&Config, Type, Data.size(), Data.data());
  return Status == EFI_NOT_READY ? EFI_SUCCESS : Status;
}

EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_PROTOCOL& Config, EFI_IP4_CONFIG2_POLICY Policy) {
  return SetData(Config, Ip4Config2DataTypePolicy, AsBytes(Policy));
}

/// A list that is not set is empty.
Result<Buffer> GetOptionalList(EFI_IP4_CONFIG2_PROTOCOL& Config, EFI_IP4_CONFIG2_DATA_TYPE Type) {
  auto List = GetIp4ConfigList<UINT8>(Config, Type);
  return List.Status() == EFI_NOT_FOUND ? Buffer() : std::move(List);
}

EFI_STATUS SaveIp4Config(EFI_IP4_CONFIG2_PROTOCOL& Config) {
  // A second selection must not take the first one's settings for the interface's own.
  RestoreIp4Config();
  const auto Interface = TRY(
      GetIp4ConfigRecord<EFI_IP4_CONFIG2_INTERFACE_INFO>(Config, Ip4Config2DataTypeInterfaceInfo));
  SavedIp4Config Saved{&Config};
  Saved.Policy = TRY(GetIp4ConfigRecord<EFI_IP4_CONFIG2_POLICY>(Config, Ip4Config2DataTypePolicy));
  Saved.Address = {Interface.StationAddress, Interface.SubnetMask};
  Saved.Gateways = TRY(GetOptionalList(Config, Ip4Config2DataTypeGateway));
  Saved.DnsServers = TRY(GetOptionalList(Config, Ip4Config2DataTypeDnsServer));
  ImageState<SavedIp4Config>() = std::move(Saved);
  return EFI_SUCCESS;
}

/// An empty setting leaves Address as it is.
EFI_STATUS ParseIpv4Setting(QZ_FILE_TRANSFER_PROTOCOL& Transfer, TransferTextOption Item,
                            EFI_IPv4_ADDRESS& Address) {
  const auto Text = TRY(GetOption(Transfer, Item));
  if (!Text.IsEmpty()) {
    Address = TRY(ParseIpv4Address(Text));
  }
  return EFI_SUCCESS;
}

/// A setting that does not parse has its own error; a setting that cannot be read keeps its own.
EFI_STATUS ReadStaticSetting(QZ_FILE_TRANSFER_PROTOCOL& Transfer, TransferTextOption Item,
                             EFI_IPv4_ADDRESS& Address) {
  const EFI_STATUS Status = ParseIpv4Setting(Transfer, Item, Address);
  return Status == EFI_INVALID_PARAMETER ? NETWORK_BAD_STATIC_SETTING : Status;
}

Result<Ipv4Settings> ReadStaticSettings(QZ_FILE_TRANSFER_PROTOCOL& Transfer) {
  Ipv4Settings Settings{};
  TRY(ReadStaticSetting(Transfer, OptionAddress, Settings.Address));
  TRY(ReadStaticSetting(Transfer, OptionSubnetMask, Settings.Mask));
  TRY(ReadStaticSetting(Transfer, OptionGateway, Settings.Gateway));
  TRY(ValidateIpv4Settings(Settings));
  return Settings;
}

EFI_STATUS SetStatic(EFI_IP4_CONFIG2_PROTOCOL& Config, const Ipv4Settings& Settings) {
  TRY(SetPolicy(Config, Ip4Config2PolicyStatic));
  TRY(SetData(Config, Ip4Config2DataTypeManualAddress,
              AsBytes(EFI_IP4_CONFIG2_MANUAL_ADDRESS{Settings.Address, Settings.Mask})));
  if (Settings.Gateway == EFI_IPv4_ADDRESS{}) {
    return EFI_SUCCESS;
  }
  return SetData(Config, Ip4Config2DataTypeGateway, AsBytes(Settings.Gateway));
}

EFI_STATUS PublishNicDnsServers(QZ_FILE_TRANSFER_PROTOCOL& Transfer,
                                QZ_NIC_IP_INFO_PROTOCOL& Info) {
  if (TRY(GetOption(Transfer, OptionManualDns))) {
    return EFI_SUCCESS;
  }
  BOOLEAN HasSecondary = false;
  EFI_IPv4_ADDRESS Primary{};
  EFI_IPv4_ADDRESS Secondary{};
  TRY(Info.GetDnsServers(&Info, &HasSecondary, &Primary, &Secondary));
  const auto List = FormatFixed<31, CHAR8>(
      HasSecondary ? u"%a,%a" : u"%a", FormatIpv4Address(Primary), FormatIpv4Address(Secondary));
  return SetOption(Transfer, OptionDnsServers, List.CStr());
}

}  // namespace

EFI_STATUS ConfigureNetworkInterfaceIp4(EFI_HANDLE Nic) {
  auto& Info = *TRY(ProtocolOn<QZ_NIC_IP_INFO_PROTOCOL>(Nic));
  auto& Config = *TRY(ProtocolOn<EFI_IP4_CONFIG2_PROTOCOL>(Nic));
  auto& Transfer = *TRY(LocateCached<QZ_FILE_TRANSFER_PROTOCOL>());
  TRY(SaveIp4Config(Config));

  const UINT8 Mode = GetOption(Transfer, OptionAddressMode).ValueOr(ADDRESS_MODE_DHCP);
  if (Mode == ADDRESS_MODE_STATIC) {
    TRY(SetStatic(Config, TRY(ReadStaticSettings(Transfer))));
  } else {
    Ipv4Settings Current{};
    const EFI_STATUS Known =
        Info.GetAddresses(&Info, &Current.Address, &Current.Mask, &Current.Gateway);
    if (Mode == ADDRESS_MODE_DHCP) {
      TRY(SetPolicy(Config, Ip4Config2PolicyDhcp));
      Ignore(
          PublishNicDnsServers(Transfer, Info));  // A server can still be reached by its address.
    } else {
      TRY(Known);
      TRY(SetStatic(Config, Current));
    }
  }
  Ignore(Info.ConfigurationDone(&Info));
  return EFI_SUCCESS;
}

void RestoreIp4Config() {
  const SavedIp4Config Saved = std::exchange(ImageState<SavedIp4Config>(), {});
  if (Saved.Config == nullptr) {
    return;
  }
  EFI_IP4_CONFIG2_PROTOCOL& Config = *Saved.Config;
  const bool IsStatic = Saved.Policy == Ip4Config2PolicyStatic;
  const bool HasAddress = Saved.Address.Address != EFI_IPv4_ADDRESS{};
  if (IsStatic && !HasAddress) {
    // Only a change of policy clears a manual address.
    Ignore(SetPolicy(Config, Ip4Config2PolicyDhcp));
  }
  Ignore(SetPolicy(Config, Saved.Policy));
  if (!IsStatic || !HasAddress) {
    return;
  }
  Ignore(SetData(Config, Ip4Config2DataTypeManualAddress, AsBytes(Saved.Address)));
  if (!Saved.Gateways.empty()) {
    Ignore(SetData(Config, Ip4Config2DataTypeGateway, Saved.Gateways));
  }
  if (!Saved.DnsServers.empty()) {
    Ignore(SetData(Config, Ip4Config2DataTypeDnsServer, Saved.DnsServers));
  }
}
