// Network interfaces and their IPv4 configuration.
#pragma once

#include "framework/uefi/driver_model.h"

struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];

  friend constexpr bool operator==(EFI_IPv4_ADDRESS, EFI_IPv4_ADDRESS) = default;
};

struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};

enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
};

inline constexpr UINTN MAX_MCAST_FILTER_CNT = 16;

struct EFI_SIMPLE_NETWORK_MODE {
  EFI_SIMPLE_NETWORK_STATE State;
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);

struct EFI_SIMPLE_NETWORK_PROTOCOL {
  static constexpr EFI_GUID Guid = "A19832B9-AC25-11D3-9A2D-0090273FC14D"_guid;

  UINT64 Revision;
  EFI_STATUS (*Start)(EFI_SIMPLE_NETWORK_PROTOCOL* This);
  EFI_STATUS (*Stop)(EFI_SIMPLE_NETWORK_PROTOCOL* This);
  EFI_STATUS (*Initialize)(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINTN ExtraRx, UINTN ExtraTx);
  UNUSED_SLOT Reset;
  EFI_STATUS (*Shutdown)(EFI_SIMPLE_NETWORK_PROTOCOL* This);
  EFI_STATUS (*ReceiveFilters)(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32 Enable, UINT32 Disable,
                               BOOLEAN ResetMCastFilter, UINTN MCastFilterCount,
                               const EFI_MAC_ADDRESS* MCastFilter);
  UNUSED_SLOT StationAddress;
  UNUSED_SLOT Statistics;
  UNUSED_SLOT MCastIpToMac;
  UNUSED_SLOT NvData;
  EFI_STATUS (*GetStatus)(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32* InterruptStatus,
                          void** TxBuffer);
  UNUSED_SLOT Transmit;
  UNUSED_SLOT Receive;
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE* Mode;
};

struct EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = "F36FF770-A7E1-42CF-9ED2-56F0F271F44C"_guid;
};

/// Only the first slot is declared.
struct EFI_MANAGED_NETWORK_PROTOCOL {
  static constexpr EFI_GUID Guid = "7AB33A91-ACE5-4326-B572-E7EE33D39F16"_guid;

  EFI_STATUS (*GetModeData)(EFI_MANAGED_NETWORK_PROTOCOL* This, void* ConfigData,
                            EFI_SIMPLE_NETWORK_MODE* Mode);
};

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  static constexpr EFI_GUID Guid = "E5DD1403-D622-C24E-8488-C71B17F5E802"_guid;

  EFI_STATUS (*GetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This, const EFI_GUID* Type,
                               void** Block, UINTN* Size);
  UNUSED_SLOT SetInformation;
  UNUSED_SLOT GetSupportedTypes;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_MEDIA_STATE_GUID =
    "D7C74207-A831-4A26-B1F5-D193065CE8B6"_guid;

struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
};

enum EFI_IP4_CONFIG2_POLICY : UINT32 { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp };

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE* RouteTable;
};
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};

struct EFI_IP4_CONFIG2_PROTOCOL {
  static constexpr EFI_GUID Guid = "5B446ED1-E30B-4FAA-871A-3654ECA36080"_guid;

  EFI_STATUS (*SetData)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                        const void* Data);
  EFI_STATUS (*GetData)(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN* Size,
                        void* Data);
  UNUSED_SLOT RegisterDataNotify;
  UNUSED_SLOT UnregisterDataNotify;
};
