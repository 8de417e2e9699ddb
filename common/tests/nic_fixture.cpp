#include "common/tests/nic_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "framework/uefi/device_path.h"
#include "include/signals.h"
#include "tests/fake/events.h"
#include "tests/fake/memory.h"
#include "tests/fake/protocols.h"
#include "tests/fake/variables.h"

namespace NicFixture {

namespace {

void Append(std::vector<UINT8>& Path, DEVICE_PATH_KIND Kind, UINT16 Length) {
  const UINTN Start = Path.size();
  Path.resize(Start + Length, 0);
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, Length};
  std::memcpy(Path.data() + Start, &Header, sizeof(Header));
}

constexpr DEVICE_PATH_KIND PciNode{HARDWARE_DEVICE_PATH, 0x01};
constexpr DEVICE_PATH_KIND MacNode{MESSAGING_DEVICE_PATH, 0x0B};
constexpr DEVICE_PATH_KIND VlanNode{MESSAGING_DEVICE_PATH, 0x14};

UINT32 Bits(EFI_IPv4_ADDRESS Address) { return std::byteswap(std::bit_cast<UINT32>(Address)); }

bool IsMask(EFI_IPv4_ADDRESS Mask) {
  const UINT32 Host = ~Bits(Mask);
  return Host != 0xFFFFFFFF && std::has_single_bit(Host + 1);
}

/// A unicast address that is not the network or broadcast address of its subnet.
bool IsUnicast(EFI_IPv4_ADDRESS Address, EFI_IPv4_ADDRESS Mask) {
  const UINT32 Host = ~Bits(Mask);
  const UINT32 Value = Bits(Address);
  return Value != 0 && (Value >> 28) < 0xE && (Value & Host) != 0 && (Value & Host) != Host;
}

std::vector<EFI_IPv4_ADDRESS> AddressList(UINTN Size, const void* Data) {
  std::vector<EFI_IPv4_ADDRESS> List(Size / sizeof(EFI_IPv4_ADDRESS));
  std::memcpy(List.data(), Data, List.size() * sizeof(EFI_IPv4_ADDRESS));
  return List;
}

std::optional<Fake::VariableRecord> Suppression() {
  return Fake::Machine().Store().Read(SuppressNetworkConfigBackupVariable.Name,
                                      SuppressNetworkConfigBackupVariable.Vendor);
}

template <class Base, class Owner>
FakeNic& Of(Base* This) {
  return *static_cast<Owner*>(This)->Nic;
}

}  // namespace

FakeNic::FakeNic(Fake::Firmware& Fw, UINTN Number, const NicOptions& Options)
    : mFw(Fw), mOptions(Options), mBorn(Fw.Timing().Now()) {
  mMode.State = Options.State;
  mMode.HwAddressSize = 6;
  mMode.MediaHeaderSize = 14;
  mMode.MaxPacketSize = 1500;
  mMode.ReceiveFilterMask = 0x1F;
  mMode.MaxMCastFilterCount = 4;
  mMode.CurrentAddress.Addr[5] = static_cast<UINT8>(Number);
  mMode.IfType = 1;
  mMode.MediaPresentSupported = Options.MediaDetection;
  if (Options.State == EfiSimpleNetworkInitialized) {
    ReadCable();
  }

  BuildPaths(Number);
  FillNetworkSlots();
  FillConfigSlots();
  Install();
}

void FakeNic::BuildPaths(UINTN Number) {
  Append(mPath, PciNode, 6);
  mPath[5] = static_cast<UINT8>(Number + 2);
  Append(mPath, MacNode, 37);
  mPath.back() = 1;
  if (mOptions.Wireless) {
    Append(mPath, WIFI_NODE, 36);
  }
  if (mOptions.OnParent) {
    mParentPath = mPath;
    Append(mParentPath, END_ENTIRE_NODE, 4);
    Append(mPath, VlanNode, 6);
  }
  Append(mPath, END_ENTIRE_NODE, 4);
}

void FakeNic::FillNetworkSlots() {
  mBinding.CreateChild = [](EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Handle) {
    return static_cast<Binding*>(This)->Nic->CreateChild(Handle);
  };
  mBinding.DestroyChild = [](EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Handle) {
    return static_cast<Binding*>(This)->Nic->DestroyChild(Handle);
  };
  mBinding.Nic = this;

  mSnp.Revision = 0x00010000;
  mSnp.Start = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).Start();
  };
  mSnp.Stop = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).Stop();
  };
  mSnp.Initialize = [](EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN, UINTN) {
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).Initialize();
  };
  mSnp.Shutdown = [](EFI_SIMPLE_NETWORK_PROTOCOL* This) {
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).Shutdown();
  };
  mSnp.ReceiveFilters = [](EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                           BOOLEAN Reset, UINTN Count, const EFI_MAC_ADDRESS* List) {
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).ReceiveFilters(Enable, Disable, Reset, Count,
                                                                     List);
  };
  mSnp.GetStatus = [](EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32* Interrupts, void** TxBuffer) {
    if (Interrupts != nullptr) {
      *Interrupts = 0;
    }
    if (TxBuffer != nullptr) {
      *TxBuffer = nullptr;
    }
    return Of<EFI_SIMPLE_NETWORK_PROTOCOL, Snp>(This).GetStatus();
  };
  mSnp.Mode = &mMode;
  mSnp.Nic = this;

  mAdapter.GetInformation = [](EFI_ADAPTER_INFORMATION_PROTOCOL* This, const EFI_GUID* Type,
                               void** Block, UINTN* Size) {
    return Of<EFI_ADAPTER_INFORMATION_PROTOCOL, Adapter>(This).GetInformation(Type, Block, Size);
  };
  mAdapter.Nic = this;
}

void FakeNic::FillConfigSlots() {
  mIp4.SetData = [](EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                    const void* Data) {
    return Of<EFI_IP4_CONFIG2_PROTOCOL, Ip4>(This).SetData(Type, Size, Data);
  };
  mIp4.GetData = [](EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size,
                    void* Data) {
    return Of<EFI_IP4_CONFIG2_PROTOCOL, Ip4>(This).GetData(Type, Size, Data);
  };
  mIp4.Nic = this;

  mInfo.GetAddresses = [](QZ_NIC_IP_INFO_PROTOCOL* This, EFI_IPv4_ADDRESS* Address,
                          EFI_IPv4_ADDRESS* Mask, EFI_IPv4_ADDRESS* Gateway) {
    FakeNic& Nic = Of<QZ_NIC_IP_INFO_PROTOCOL, Info>(This);
    const auto Station = Nic.Station();
    *Address = Station.Address;
    *Mask = Station.SubnetMask;
    const bool Dhcp = Nic.Config.Policy == Ip4Config2PolicyDhcp;
    *Gateway = Dhcp                          ? Nic.LeaseGateway
               : Nic.Config.Gateways.empty() ? EFI_IPv4_ADDRESS{}
                                             : Nic.Config.Gateways[0];
    return EFI_SUCCESS;
  };
  mInfo.GetDnsServers = [](QZ_NIC_IP_INFO_PROTOCOL* This, BOOLEAN* HasSecondary,
                           EFI_IPv4_ADDRESS* Primary, EFI_IPv4_ADDRESS* Secondary) {
    const FakeNic& Nic = Of<QZ_NIC_IP_INFO_PROTOCOL, Info>(This);
    if (Nic.LeaseDnsServers.empty()) {
      return EFI_NOT_FOUND;
    }
    *HasSecondary = Nic.LeaseDnsServers.size() > 1;
    *Primary = Nic.LeaseDnsServers[0];
    *Secondary = *HasSecondary ? Nic.LeaseDnsServers[1] : EFI_IPv4_ADDRESS{};
    return EFI_SUCCESS;
  };
  mInfo.ConfigurationDone = [](QZ_NIC_IP_INFO_PROTOCOL* This) {
    Of<QZ_NIC_IP_INFO_PROTOCOL, Info>(This).ConfigurationDoneCalls++;
    return EFI_SUCCESS;
  };
  mInfo.Nic = this;
}

void FakeNic::Install() {
  Fake::Protocols& Handles = mFw.Handles();
  EFI_HANDLE* SnpHandle = &mHandle;
  if (mOptions.OnParent) {
    EXPECT_EQ(Handles.Install(&mParent, &EFI_DEVICE_PATH_PROTOCOL::Guid, mParentPath.data()),
              EFI_SUCCESS);
    SnpHandle = &mParent;
  }
  EXPECT_EQ(Handles.Install(&mHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, mPath.data()), EFI_SUCCESS);
  EXPECT_EQ(Handles.Install(&mHandle, &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid,
                            static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(&mBinding)),
            EFI_SUCCESS);
  EXPECT_EQ(Handles.Install(&mHandle, &EFI_IP4_CONFIG2_PROTOCOL::Guid,
                            static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(&mIp4)),
            EFI_SUCCESS);
  EXPECT_EQ(Handles.Install(&mHandle, &QZ_NIC_IP_INFO_PROTOCOL::Guid,
                            static_cast<QZ_NIC_IP_INFO_PROTOCOL*>(&mInfo)),
            EFI_SUCCESS);
  if (mOptions.SimpleNetwork) {
    EXPECT_EQ(Handles.Install(SnpHandle, &EFI_SIMPLE_NETWORK_PROTOCOL::Guid,
                              static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(&mSnp)),
              EFI_SUCCESS);
    if (mOptions.AdapterInformation) {
      EXPECT_EQ(Handles.Install(SnpHandle, &EFI_ADAPTER_INFORMATION_PROTOCOL::Guid,
                                static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(&mAdapter)),
                EFI_SUCCESS);
    }
  }
}

EFI_IP4_CONFIG2_MANUAL_ADDRESS FakeNic::Station() const {
  if (Config.Policy == Ip4Config2PolicyDhcp) {
    return Lease;
  }
  return Config.Manual.value_or(EFI_IP4_CONFIG2_MANUAL_ADDRESS{});
}

bool FakeNic::CablePresent() const {
  switch (mOptions.Media) {
    case Cable::Absent:
      return false;
    case Cable::Present:
      return true;
    case Cable::NotReadyThenPresent:
      return mFw.Timing().Now() >= mBorn + mOptions.ReadyAfter;
  }
  return false;
}

// The managed network service.

EFI_STATUS FakeNic::CreateChild(EFI_HANDLE* Handle) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Made = std::make_unique<Child>();
  if (EFI_ERROR(mFw.Pool().AllocatePool(EfiBootServicesData, 64, &Made->Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Made->GetModeData = [](EFI_MANAGED_NETWORK_PROTOCOL* This, void*, EFI_SIMPLE_NETWORK_MODE* Mode) {
    return static_cast<Child*>(This)->Nic->GetModeData(Mode);
  };
  Made->Nic = this;
  Made->Handle = *Handle;
  if (const EFI_STATUS Status =
          mFw.Handles().Install(&Made->Handle, &EFI_MANAGED_NETWORK_PROTOCOL::Guid,
                                static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(Made.get()));
      EFI_ERROR(Status)) {
    static_cast<void>(mFw.Pool().FreePool(Made->Memory));
    return Status;
  }
  *Handle = Made->Handle;
  mChildren.push_back(std::move(Made));
  LiveChildren++;
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::DestroyChild(EFI_HANDLE Handle) {
  const auto Found =
      std::ranges::find(mChildren, Handle, [](const auto& Each) { return Each->Handle; });
  if (Found == mChildren.end()) {
    return EFI_INVALID_PARAMETER;
  }
  Child& Gone = **Found;
  EXPECT_EQ(mFw.Handles().Uninstall(Gone.Handle, &EFI_MANAGED_NETWORK_PROTOCOL::Guid,
                                    static_cast<EFI_MANAGED_NETWORK_PROTOCOL*>(&Gone)),
            EFI_SUCCESS);
  static_cast<void>(mFw.Pool().FreePool(Gone.Memory));
  mChildren.erase(Found);
  LiveChildren--;
  return EFI_SUCCESS;
}

/// As EDK II's: the mode after a status read, and "not started" for a child never configured.
EFI_STATUS FakeNic::GetModeData(EFI_SIMPLE_NETWORK_MODE* Mode) {
  if (Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ModeReads++;
  static_cast<void>(GetStatus());
  *Mode = mMode;
  return EFI_NOT_STARTED;
}

// Simple Network: stopped, started, initialized.

EFI_STATUS FakeNic::Start() {
  SnpCalls.push_back("Start");
  if (mMode.State != EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  mMode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::Stop() {
  SnpCalls.push_back("Stop");
  if (mMode.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  if (mMode.State != EfiSimpleNetworkStarted) {
    return EFI_DEVICE_ERROR;
  }
  mMode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::Initialize() {
  SnpCalls.push_back("Initialize");
  if (mMode.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  if (mMode.State != EfiSimpleNetworkStarted) {
    return EFI_DEVICE_ERROR;
  }
  mMode.State = EfiSimpleNetworkInitialized;
  ReadCable();
  return EFI_SUCCESS;
}

/// The receive filters and multicast list are lost with the initialisation.
EFI_STATUS FakeNic::Shutdown() {
  SnpCalls.push_back("Shutdown");
  if (mMode.State == EfiSimpleNetworkStopped) {
    return EFI_NOT_STARTED;
  }
  if (mMode.State != EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }
  mMode.State = EfiSimpleNetworkStarted;
  mMode.ReceiveFilterSetting = 0;
  mMode.MCastFilterCount = 0;
  std::memset(mMode.MCastFilter, 0, sizeof(mMode.MCastFilter));
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN Reset, UINTN Count,
                                   const EFI_MAC_ADDRESS* List) {
  SnpCalls.push_back("ReceiveFilters");
  if (mMode.State != EfiSimpleNetworkInitialized) {
    return mMode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  if (((Enable | Disable) & ~mMode.ReceiveFilterMask) != 0 || (Enable & Disable) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Reset && (Count > mMode.MaxMCastFilterCount || (Count != 0 && List == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  mMode.ReceiveFilterSetting = (mMode.ReceiveFilterSetting | Enable) & ~Disable;
  std::memset(mMode.MCastFilter, 0, sizeof(mMode.MCastFilter));
  mMode.MCastFilterCount = Reset ? 0 : static_cast<UINT32>(Count);
  if (!Reset && Count != 0) {
    std::memcpy(mMode.MCastFilter, List, Count * sizeof(EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::GetStatus() {
  if (mMode.State != EfiSimpleNetworkInitialized) {
    return mMode.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  if (mOptions.StatusRefreshesMedia) {
    ReadCable();
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeNic::GetInformation(const EFI_GUID* Type, void** Block, UINTN* Size) {
  if (Type == nullptr || Block == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Type != EFI_ADAPTER_INFO_MEDIA_STATE_GUID || !mOptions.MediaStateSupported) {
    return EFI_UNSUPPORTED;
  }
  MediaQueries++;
  EFI_ADAPTER_INFO_MEDIA_STATE State{EFI_NO_MEDIA};
  if (mOptions.Media == Cable::Present) {
    State.MediaState = EFI_SUCCESS;
  } else if (mOptions.Media == Cable::NotReadyThenPresent) {
    State.MediaState = CablePresent() ? EFI_SUCCESS : EFI_NOT_READY;
  }
  if (EFI_ERROR(mFw.Pool().AllocatePool(EfiBootServicesData, sizeof(State), Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(*Block, &State, sizeof(State));
  *Size = sizeof(State);
  return EFI_SUCCESS;
}

// IP4 config2.

EFI_STATUS FakeNic::SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const void* Data) {
  const auto* Bytes = static_cast<const UINT8*>(Data);
  SetDataCall Call{Type, {}, EFI_SUCCESS, Suppression()};
  if (Bytes != nullptr) {
    Call.Data.assign(Bytes, Bytes + Size);
  }
  const auto Refusal = Refusals.find(Type);
  Call.Result = Refusal != Refusals.end() ? Refusal->second : ApplyData(Type, Size, Data);
  SetDataCalls.push_back(Call);
  return Call.Result;
}

EFI_STATUS FakeNic::ApplyData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const void* Data) {
  if ((Data == nullptr) != (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case Ip4Config2DataTypeInterfaceInfo:
      return EFI_WRITE_PROTECTED;
    case Ip4Config2DataTypePolicy: {
      if (Size != sizeof(EFI_IP4_CONFIG2_POLICY)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      EFI_IP4_CONFIG2_POLICY Policy;
      std::memcpy(&Policy, Data, sizeof(Policy));
      if (Policy != Ip4Config2PolicyStatic && Policy != Ip4Config2PolicyDhcp) {
        return EFI_INVALID_PARAMETER;
      }
      if (Policy != Config.Policy) {
        Config = {Policy};
      }
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypeManualAddress: {
      if (Config.Policy != Ip4Config2PolicyStatic) {
        return EFI_WRITE_PROTECTED;
      }
      if (Size == 0) {
        Config.Manual.reset();
        return EFI_SUCCESS;
      }
      if (Size != sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual;
      std::memcpy(&Manual, Data, sizeof(Manual));
      if (!IsMask(Manual.SubnetMask) || !IsUnicast(Manual.Address, Manual.SubnetMask)) {
        return EFI_INVALID_PARAMETER;
      }
      Config.Manual = Manual;
      return DetectsDuplicates ? EFI_NOT_READY : EFI_SUCCESS;
    }
    case Ip4Config2DataTypeGateway:
    case Ip4Config2DataTypeDnsServer: {
      if (Config.Policy != Ip4Config2PolicyStatic) {
        return EFI_WRITE_PROTECTED;
      }
      if (Size % sizeof(EFI_IPv4_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      auto List = AddressList(Size, Data);
      for (const EFI_IPv4_ADDRESS Each : List) {
        if (Bits(Each) == 0 || Bits(Each) == 0xFFFFFFFF || (Bits(Each) >> 28) >= 0xE) {
          return EFI_INVALID_PARAMETER;
        }
      }
      (Type == Ip4Config2DataTypeGateway ? Config.Gateways : Config.DnsServers) = std::move(List);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeNic::GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size, void* Data) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Value;
  const auto Put = [&](const auto& Item) {
    const auto* Start = reinterpret_cast<const UINT8*>(&Item);
    Value.insert(Value.end(), Start, Start + sizeof(Item));
  };
  switch (Type) {
    case Ip4Config2DataTypeInterfaceInfo: {
      EFI_IP4_CONFIG2_INTERFACE_INFO Interface{};
      std::memcpy(Interface.Name, u"eth", sizeof(u"eth"));
      Interface.IfType = mMode.IfType;
      Interface.HwAddressSize = mMode.HwAddressSize;
      Interface.HwAddress = mMode.CurrentAddress;
      Interface.StationAddress = Station().Address;
      Interface.SubnetMask = Station().SubnetMask;
      Put(Interface);
      break;
    }
    case Ip4Config2DataTypePolicy:
      Put(Config.Policy);
      break;
    case Ip4Config2DataTypeManualAddress:
      if (Config.Manual) {
        Put(*Config.Manual);
      }
      break;
    case Ip4Config2DataTypeGateway:
    case Ip4Config2DataTypeDnsServer:
      for (const EFI_IPv4_ADDRESS Each :
           Type == Ip4Config2DataTypeGateway ? Config.Gateways : Config.DnsServers) {
        Put(Each);
      }
      break;
    default:
      return EFI_UNSUPPORTED;
  }
  if (Value.empty()) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Value.size()) {
    *Size = Value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Size = Value.size();
  std::memcpy(Data, Value.data(), Value.size());
  return EFI_SUCCESS;
}

// The platform's settings.

TransferSettings::TransferSettings() {
  SetOption = [](QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, const void* Value) {
    return static_cast<TransferSettings*>(This)->Set(Item, Value);
  };
  GetOption = [](QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, void* Value) {
    return static_cast<TransferSettings*>(This)->Get(Item, Value);
  };
}

void TransferSettings::UseStatic(std::string Address, std::string Mask, std::string Gateway) {
  AddressMode = ADDRESS_MODE_STATIC;
  Texts[OptionAddress.Item] = std::move(Address);
  Texts[OptionSubnetMask.Item] = std::move(Mask);
  Texts[OptionGateway.Item] = std::move(Gateway);
}

namespace {

bool IsText(UINTN Item) {
  return Item == OptionDnsServers.Item || Item == OptionAddress.Item ||
         Item == OptionSubnetMask.Item || Item == OptionGateway.Item;
}

}  // namespace

EFI_STATUS TransferSettings::Set(UINTN Item, const void* Value) {
  if (IsText(Item)) {
    Texts[Item] = Value == nullptr ? "" : static_cast<const char*>(Value);
  } else if (Item == OptionAddressMode.Item) {
    AddressMode = *static_cast<const UINT8*>(Value);
  } else if (Item == OptionManualDns.Item) {
    ManualDns = *static_cast<const BOOLEAN*>(Value);
  } else {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TransferSettings::Get(UINTN Item, void* Value) {
  if (IsText(Item)) {
    auto** Text = static_cast<CHAR8**>(Value);
    *Text = nullptr;
    const std::string& Stored = Texts[Item];
    if (Stored.empty()) {
      return EFI_SUCCESS;
    }
    void* Copy = nullptr;
    if (EFI_ERROR(
            Fake::Machine().Pool().AllocatePool(EfiBootServicesData, Stored.size() + 1, &Copy))) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Copy, Stored.c_str(), Stored.size() + 1);
    *Text = static_cast<CHAR8*>(Copy);
    return EFI_SUCCESS;
  }
  if (Item == OptionAddressMode.Item || Item == OptionManualDns.Item) {
    const auto& Stored = Item == OptionAddressMode.Item ? AddressMode : ManualDns;
    if (!Stored) {
      return EFI_NOT_FOUND;
    }
    *static_cast<UINT8*>(Value) = *Stored;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// PCDs.

namespace {

PcdStore* gPcds;

}  // namespace

PcdStore::PcdStore() {
  gPcds = this;
  auto& Get = mProtocol.Get;
  Get.Get8 = [](const EFI_GUID* S, UINTN T) { return static_cast<UINT8>(Read(S, T)); };
  Get.Get16 = [](const EFI_GUID* S, UINTN T) { return static_cast<UINT16>(Read(S, T)); };
  Get.Get32 = [](const EFI_GUID* S, UINTN T) { return static_cast<UINT32>(Read(S, T)); };
  Get.Get64 = [](const EFI_GUID* S, UINTN T) { return Read(S, T); };
  Get.GetPtr = [](const EFI_GUID*, UINTN) -> void* { return nullptr; };
  Get.GetBool = [](const EFI_GUID* S, UINTN T) { return static_cast<BOOLEAN>(Read(S, T) != 0); };
  Get.GetSize = [](const EFI_GUID*, UINTN) -> UINTN { return sizeof(UINT64); };
  auto& Set = mProtocol.Set;
  Set.Set8 = [](const EFI_GUID* S, UINTN T, UINT8 V) { return Write(S, T, V); };
  Set.Set16 = [](const EFI_GUID* S, UINTN T, UINT16 V) { return Write(S, T, V); };
  Set.Set32 = [](const EFI_GUID* S, UINTN T, UINT32 V) { return Write(S, T, V); };
  Set.Set64 = [](const EFI_GUID* S, UINTN T, UINT64 V) { return Write(S, T, V); };
  Set.SetPtr = [](const EFI_GUID*, UINTN, UINTN*, void*) { return EFI_UNSUPPORTED; };
  Set.SetBool = [](const EFI_GUID* S, UINTN T, BOOLEAN V) { return Write(S, T, V != 0); };
}

PcdStore::~PcdStore() { gPcds = nullptr; }

std::optional<UINT64> PcdStore::Value(const EFI_GUID& Space, UINTN Token) const {
  const auto Found = mValues.find({Space, Token});
  return Found == mValues.end() ? std::nullopt : std::optional(Found->second);
}

UINT64 PcdStore::Read(const EFI_GUID* Space, UINTN Token) {
  return gPcds->Value(*Space, Token).value_or(0);
}

EFI_STATUS PcdStore::Write(const EFI_GUID* Space, UINTN Token, UINT64 Value) {
  gPcds->Put(*Space, Token, Value);
  return EFI_SUCCESS;
}

// Wi-Fi.

namespace {

WirelessService* gWireless;

struct Pulse {
  const char* Name;
};
constexpr Pulse BusyBegin{"busy begin"};
constexpr Pulse BusyEnd{"busy end"};

}  // namespace

WirelessService::WirelessService() {
  gWireless = this;
  Connect = ConnectNow;
}

WirelessService::~WirelessService() { gWireless = nullptr; }

void WirelessService::Watch(Fake::Firmware& Fw) {
  for (const auto& [Guid, Label] : {std::pair{&QZ_UI_BUSY_BEGIN_PROTOCOL::Guid, &BusyBegin},
                                    std::pair{&QZ_UI_BUSY_END_PROTOCOL::Guid, &BusyEnd}}) {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(Fw.Timing().Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Note, const_cast<Pulse*>(Label),
                                 nullptr, &Event),
              EFI_SUCCESS);
    void* Registration = nullptr;
    ASSERT_EQ(Fw.Handles().RegisterNotify(Guid, Event, &Registration), EFI_SUCCESS);
  }
}

void WirelessService::Note(EFI_EVENT, void* Context) {
  gWireless->Journal.emplace_back(static_cast<const Pulse*>(Context)->Name);
}

EFI_STATUS WirelessService::ConnectNow(void* Reserved, BOOLEAN Interactive) {
  WirelessService& Self = *gWireless;
  Self.Calls++;
  Self.LastInteractive = Interactive != 0;
  const auto* Bytes = static_cast<const UINT8*>(Reserved);
  Self.ReservedWasZero =
      Bytes != nullptr && std::all_of(Bytes, Bytes + 16, [](UINT8 Byte) { return Byte == 0; });
  Self.Journal.emplace_back("connect");
  return Self.Result;
}

}  // namespace NicFixture
