// Network interfaces as the firmware's network stack presents them, and doubles of the platform
// services that the interface selection calls. The firmware protocols are modelled as the UEFI
// specification states them: a call in the wrong state fails as it would on a real stack.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "include/network_services.h"
#include "tests/fake/firmware.h"

namespace NicFixture {

enum class Cable : UINT8 {
  Absent,
  Present,
  NotReadyThenPresent,  ///< The adapter reports EFI_NOT_READY until ReadyAfter has passed.
};

struct NicOptions {
  bool MediaDetection = true;
  Cable Media = Cable::Present;
  Fake::Ticks ReadyAfter = 0;  ///< From the moment the interface is added.
  EFI_SIMPLE_NETWORK_STATE State = EfiSimpleNetworkStopped;
  /// As some drivers, refresh MediaPresent only in Initialize when false.
  bool StatusRefreshesMedia = true;
  bool SimpleNetwork = true;
  bool AdapterInformation = true;
  bool MediaStateSupported = true;  ///< Else adapter information answers EFI_UNSUPPORTED.
  /// Simple Network and adapter information on a parent handle that the path reaches, as under a
  /// VLAN.
  bool OnParent = false;
  bool Wireless = false;
};

/// An IPv4 address from four numbers.
constexpr EFI_IPv4_ADDRESS Ip(UINT8 A, UINT8 B, UINT8 C, UINT8 D) { return {{A, B, C, D}}; }

/// What EFI_IP4_CONFIG2_PROTOCOL keeps. A change of policy clears the manual address, gateways and
/// DNS servers; those three can be set only under the static policy.
struct Ip4Config {
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyDhcp;
  std::optional<EFI_IP4_CONFIG2_MANUAL_ADDRESS> Manual;
  std::vector<EFI_IPv4_ADDRESS> Gateways;
  std::vector<EFI_IPv4_ADDRESS> DnsServers;
};

struct SetDataCall {
  EFI_IP4_CONFIG2_DATA_TYPE Type;
  std::vector<UINT8> Data;
  EFI_STATUS Result;
  /// SuppressNetworkConfigBackup as it stood at the call.
  std::optional<Fake::VariableRecord> Suppression;
};

/// One interface: managed network service binding, IP4 config2, the platform's interface
/// information and a device path on its handle; Simple Network and adapter information on it or on
/// its parent.
class FakeNic {
 public:
  FakeNic(Fake::Firmware& Fw, UINTN Number, const NicOptions& Options);
  FakeNic(const FakeNic&) = delete;
  FakeNic& operator=(const FakeNic&) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  UINT64 Id() const { return reinterpret_cast<UINTN>(mHandle); }

  // The IPv4 configuration and what DHCP would give.
  Ip4Config Config;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Lease{};
  EFI_IPv4_ADDRESS LeaseGateway{};
  std::vector<EFI_IPv4_ADDRESS> LeaseDnsServers;
  /// SetData of a type answers this and changes nothing.
  std::map<EFI_IP4_CONFIG2_DATA_TYPE, EFI_STATUS> Refusals;
  /// A manual address is then accepted with EFI_NOT_READY, as while duplicate detection runs.
  bool DetectsDuplicates = false;
  std::vector<SetDataCall> SetDataCalls;

  // The interface.
  EFI_SIMPLE_NETWORK_MODE& Mode() { return mMode; }
  std::vector<std::string> SnpCalls;
  UINTN ModeReads = 0;
  UINTN MediaQueries = 0;
  UINTN LiveChildren = 0;
  UINTN ConfigurationDoneCalls = 0;

  /// The station address and mask that the interface has now.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Station() const;

 private:
  struct Binding : EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL {
    FakeNic* Nic;
  };
  struct Child : EFI_MANAGED_NETWORK_PROTOCOL {
    FakeNic* Nic;
    EFI_HANDLE Handle = nullptr;
    void* Memory = nullptr;  ///< The instance data that the firmware allocates.
  };
  struct Snp : EFI_SIMPLE_NETWORK_PROTOCOL {
    FakeNic* Nic;
  };
  struct Adapter : EFI_ADAPTER_INFORMATION_PROTOCOL {
    FakeNic* Nic;
  };
  struct Ip4 : EFI_IP4_CONFIG2_PROTOCOL {
    FakeNic* Nic;
  };
  struct Info : QZ_NIC_IP_INFO_PROTOCOL {
    FakeNic* Nic;
  };

  void BuildPaths(UINTN Number);
  void FillNetworkSlots();
  void FillConfigSlots();
  void Install();

  bool CablePresent() const;
  void ReadCable() { mMode.MediaPresent = CablePresent(); }

  EFI_STATUS CreateChild(EFI_HANDLE* Handle);
  EFI_STATUS DestroyChild(EFI_HANDLE Handle);
  EFI_STATUS GetModeData(EFI_SIMPLE_NETWORK_MODE* Mode);

  EFI_STATUS Start();
  EFI_STATUS Stop();
  EFI_STATUS Initialize();
  EFI_STATUS Shutdown();
  EFI_STATUS ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN Reset, UINTN Count,
                            const EFI_MAC_ADDRESS* List);
  EFI_STATUS GetStatus();
  EFI_STATUS GetInformation(const EFI_GUID* Type, void** Block, UINTN* Size);

  EFI_STATUS SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const void* Data);
  EFI_STATUS ApplyData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const void* Data);
  EFI_STATUS GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size, void* Data);

  Fake::Firmware& mFw;
  NicOptions mOptions;
  Fake::Ticks mBorn;
  EFI_HANDLE mHandle = nullptr;
  EFI_HANDLE mParent = nullptr;
  std::vector<UINT8> mPath;
  std::vector<UINT8> mParentPath;
  EFI_SIMPLE_NETWORK_MODE mMode{};
  Binding mBinding{};
  Snp mSnp{};
  Adapter mAdapter{};
  Ip4 mIp4{};
  Info mInfo{};
  std::vector<std::unique_ptr<Child>> mChildren;
};

/// QZ_FILE_TRANSFER_PROTOCOL's network settings. A text item reads as a new pool string, or as
/// null when it is empty; another item that was never set is EFI_NOT_FOUND.
class TransferSettings : public QZ_FILE_TRANSFER_PROTOCOL {
 public:
  TransferSettings();

  std::optional<UINT8> AddressMode;
  std::optional<BOOLEAN> ManualDns;
  std::map<UINTN, std::string> Texts;  ///< By item: 7, 20, 21, 22.

  void UseStatic(std::string Address, std::string Mask, std::string Gateway);

 private:
  EFI_STATUS Set(UINTN Item, const void* Value);
  EFI_STATUS Get(UINTN Item, void* Value);
};

/// EFI_PCD_PROTOCOL over a map. A PCD that was never set reads as 0.
class PcdStore {
 public:
  PcdStore();
  ~PcdStore();
  PcdStore(const PcdStore&) = delete;
  PcdStore& operator=(const PcdStore&) = delete;

  EFI_PCD_PROTOCOL& Protocol() { return mProtocol; }
  /// Empty for a PCD that was never set.
  std::optional<UINT64> Value(const EFI_GUID& Space, UINTN Token) const;
  void Put(const EFI_GUID& Space, UINTN Token, UINT64 Value) { mValues[{Space, Token}] = Value; }

 private:
  static UINT64 Read(const EFI_GUID* Space, UINTN Token);
  static EFI_STATUS Write(const EFI_GUID* Space, UINTN Token, UINT64 Value);

  EFI_PCD_PROTOCOL mProtocol{};
  std::map<std::pair<EFI_GUID, UINTN>, UINT64> mValues;
};

/// QZ_WIRELESS_CONNECT_PROTOCOL, which answers Result and notes what it saw. It also notes the
/// UI busy pulses around it, once Watch has been called.
class WirelessService : public QZ_WIRELESS_CONNECT_PROTOCOL {
 public:
  WirelessService();
  ~WirelessService();
  WirelessService(const WirelessService&) = delete;
  WirelessService& operator=(const WirelessService&) = delete;

  void Watch(Fake::Firmware& Fw);

  EFI_STATUS Result = EFI_SUCCESS;
  UINTN Calls = 0;
  bool LastInteractive = false;
  bool ReservedWasZero = true;
  std::vector<std::string> Journal;  ///< "busy begin", "connect", "busy end".

 private:
  static EFI_STATUS ConnectNow(void* Reserved, BOOLEAN Interactive);
  static void Note(EFI_EVENT Event, void* Context);
};

}  // namespace NicFixture
