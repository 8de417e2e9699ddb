// TCP over IPv4, and the IPv4 name service.
#pragma once

#include "framework/uefi/network.h"

struct EFI_TCP4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = "00720665-67EB-4A99-BAF7-D3C33A1C7CC9"_guid;
};

struct EFI_TCP4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10);
static_assert(offsetof(EFI_TCP4_ACCESS_POINT, RemotePort) == 16);

struct EFI_TCP4_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};
static_assert(sizeof(EFI_TCP4_OPTION) == 48);

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  EFI_TCP4_OPTION* ControlOption;
};
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, AccessPoint) == 2);
static_assert(offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);

struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  union {
    EFI_TCP4_RECEIVE_DATA* RxData;
    EFI_TCP4_TRANSMIT_DATA* TxData;
  } Packet;
};

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;
};

/// Receive and Connect fail with this status once the peer has closed or reset the connection.
inline constexpr EFI_STATUS EFI_CONNECTION_FIN{EFI_ERROR_BIT | 104};
inline constexpr EFI_STATUS EFI_CONNECTION_RESET{EFI_ERROR_BIT | 105};
inline constexpr EFI_STATUS EFI_CONNECTION_REFUSED{EFI_ERROR_BIT | 106};

struct EFI_TCP4_PROTOCOL {
  static constexpr EFI_GUID Guid = "65530BC7-A359-410F-B010-5AADC7EC2B62"_guid;

  UNUSED_SLOT GetModeData;
  EFI_STATUS (*Configure)(EFI_TCP4_PROTOCOL* This, const EFI_TCP4_CONFIG_DATA* Config);
  UNUSED_SLOT Routes;
  EFI_STATUS (*Connect)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token);
  UNUSED_SLOT Accept;
  EFI_STATUS (*Transmit)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS (*Receive)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS (*Close)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* Token);
  EFI_STATUS (*Cancel)(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* Token);
  EFI_STATUS (*Poll)(EFI_TCP4_PROTOCOL* This);
};

struct EFI_DNS4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = "B625B186-E063-44F7-8905-6A74DC6F52B4"_guid;
};

struct EFI_DNS4_CONFIG_DATA {
  UINTN DnsServerListCount;
  EFI_IPv4_ADDRESS* DnsServerList;
  BOOLEAN UseDefaultSetting;
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
  UINT32 RetryCount;
  UINT32 RetryInterval;
};
static_assert(offsetof(EFI_DNS4_CONFIG_DATA, LocalPort) == 28);
static_assert(sizeof(EFI_DNS4_CONFIG_DATA) == 40);

struct DNS_HOST_TO_ADDR_DATA {
  UINT32 IpCount;
  EFI_IPv4_ADDRESS* IpList;
};

struct EFI_DNS4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  DNS_HOST_TO_ADDR_DATA* H2AData;
};
static_assert(offsetof(EFI_DNS4_COMPLETION_TOKEN, H2AData) == 24);

struct EFI_DNS4_PROTOCOL {
  static constexpr EFI_GUID Guid = "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401"_guid;

  UNUSED_SLOT GetModeData;
  EFI_STATUS (*Configure)(EFI_DNS4_PROTOCOL* This, const EFI_DNS4_CONFIG_DATA* Config);
  EFI_STATUS (*HostNameToIp)(EFI_DNS4_PROTOCOL* This, const CHAR16* HostName,
                             EFI_DNS4_COMPLETION_TOKEN* Token);
  UNUSED_SLOT IpToHostName;
  UNUSED_SLOT GeneralLookUp;
  UNUSED_SLOT UpdateDnsCache;
  EFI_STATUS (*Poll)(EFI_DNS4_PROTOCOL* This);
  EFI_STATUS (*Cancel)(EFI_DNS4_PROTOCOL* This, EFI_DNS4_COMPLETION_TOKEN* Token);
};

inline constexpr UINT8 IP4_PROTOCOL_UDP = 17;
