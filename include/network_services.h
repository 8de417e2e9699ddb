// The platform's network services: file transfer with its settings, interface information, Wi-Fi.
#pragma once

#include "framework/uefi/network.h"
#include "include/variables.h"

/// Exists only while an image changes an IPv4 configuration, so that the platform does not keep it.
inline constexpr VariableName SuppressNetworkConfigBackupVariable{u"SuppressNetworkConfigBackup",
                                                                  QZ_NETWORK_CONFIG_VARIABLE_GUID};

constexpr EFI_STATUS TransferError(UINT32 Code) { return OemError(0, 0x10000 | Code); }

inline constexpr EFI_STATUS NETWORK_BAD_STATIC_SETTING = TransferError(0x93);
inline constexpr EFI_STATUS NETWORK_GATEWAY_OUTSIDE_SUBNET = TransferError(0x94);
inline constexpr EFI_STATUS NETWORK_BAD_ADDRESS = TransferError(0x95);
inline constexpr EFI_STATUS NETWORK_BAD_SUBNET_MASK = TransferError(0x96);
inline constexpr EFI_STATUS NETWORK_BAD_GATEWAY = TransferError(0x97);
inline constexpr EFI_STATUS NETWORK_NO_INTERFACE = TransferError(0x10E);
inline constexpr EFI_STATUS NETWORK_NO_LINK = TransferError(0x10F);

/// A setting of the transfer service whose value is a T, passed by pointer both ways.
template <class T>
struct TransferOption {
  UINTN Item;
};

/// A setting whose value is ASCII text. It is set from a CHAR8*, and read into a CHAR8** as a new
/// pool string, or as null when it is empty.
struct TransferTextOption {
  UINTN Item;
};

enum : UINT8 { ADDRESS_MODE_DHCP = 0, ADDRESS_MODE_STATIC = 1 };

/// The primary server, then a comma and the secondary when there is one.
inline constexpr TransferTextOption OptionDnsServers{7};
inline constexpr TransferOption<BOOLEAN> OptionManualDns{19};
inline constexpr TransferTextOption OptionAddress{20};
inline constexpr TransferTextOption OptionSubnetMask{21};
inline constexpr TransferTextOption OptionGateway{22};

/// Any value but the two modes keeps the interface's current address as a static one.
inline constexpr TransferOption<UINT8> OptionAddressMode{23};

struct QZ_FILE_TRANSFER_PROTOCOL {
  static constexpr EFI_GUID Guid = "53CBAB05-DEE2-47AB-AA57-A8C85AE80D60"_guid;

  UNUSED_SLOT Slots0To5[6];
  EFI_STATUS (*SetOption)(QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, const void* Value);

  /// EFI_NOT_FOUND for an item that has no value yet.
  EFI_STATUS (*GetOption)(QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, void* Value);
};
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, SetOption) == 6 * sizeof(void*));

/// On the handle of each network interface.
struct QZ_NIC_IP_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "43CDE9A5-A69A-4C95-8646-AE9BFAF935EE"_guid;

  EFI_STATUS (*GetAddresses)(QZ_NIC_IP_INFO_PROTOCOL* This, EFI_IPv4_ADDRESS* Address,
                             EFI_IPv4_ADDRESS* Mask, EFI_IPv4_ADDRESS* Gateway);

  /// The servers that DHCP gave.
  EFI_STATUS (*GetDnsServers)(QZ_NIC_IP_INFO_PROTOCOL* This, BOOLEAN* HasSecondary,
                              EFI_IPv4_ADDRESS* Primary, EFI_IPv4_ADDRESS* Secondary);
  EFI_STATUS (*ConfigurationDone)(QZ_NIC_IP_INFO_PROTOCOL* This);
};

struct QZ_WIRELESS_CONNECT_PROTOCOL {
  static constexpr EFI_GUID Guid = "A5F2CA4A-4ECE-4639-8DC3-0D9FC4F434E6"_guid;

  /// Joins a network, showing screens of its own. Reserved is 16 zero bytes.
  EFI_STATUS (*Connect)(void* Reserved, BOOLEAN Interactive);
};
