// The platform's network services: file transfer with its settings, interface information, Wi-Fi.
#pragma once

#include "framework/uefi/network.h"
#include "include/variables.h"

/// Exists only while an image changes an IPv4 configuration, so that the platform does not keep it.
inline constexpr VariableName SuppressNetworkConfigBackupVariable{u"SuppressNetworkConfigBackup",
                                                                  QZ_NETWORK_CONFIG_VARIABLE_GUID};

constexpr EFI_STATUS TransferError(UINT32 Code) { return OemError(0, 0x10000 | Code); }

// The transfer service's own failures. Each has a text from slot 0 of the service. The network
// failures lie in 0x64..0x7E, which callers group as network errors.
inline constexpr EFI_STATUS TRANSFER_HOST_NOT_FOUND = TransferError(0x65);
inline constexpr EFI_STATUS TRANSFER_CONNECT_FAILED = TransferError(0x66);
inline constexpr EFI_STATUS TRANSFER_TIMEOUT = TransferError(0x67);
inline constexpr EFI_STATUS TRANSFER_CONNECTION_LOST = TransferError(0x68);
inline constexpr EFI_STATUS TRANSFER_FILE_NOT_FOUND = TransferError(0x69);
inline constexpr EFI_STATUS TRANSFER_ACCESS_DENIED = TransferError(0x6A);
inline constexpr EFI_STATUS TRANSFER_SERVER_ERROR = TransferError(0x6B);
inline constexpr EFI_STATUS TRANSFER_BAD_REPLY = TransferError(0x6C);
/// An upload address of a mail scheme.
inline constexpr EFI_STATUS TRANSFER_MAIL_URL = TransferError(0x6D);
/// The file is larger than the size cap (option 4).
inline constexpr EFI_STATUS TRANSFER_TOO_LARGE = TransferError(0x6E);
/// The address cannot be parsed, or names a scheme that the service does not speak.
inline constexpr EFI_STATUS TRANSFER_BAD_URL = TransferError(0x6F);
/// The connection ended before the whole file had arrived.
inline constexpr EFI_STATUS TRANSFER_TRUNCATED = TransferError(0x70);
/// An HTTPS address, but the firmware has no TLS service or no trusted certificate authority, so
/// nothing could check the server's certificate.
inline constexpr EFI_STATUS TRANSFER_NO_SECURE_TRANSPORT = TransferError(0x71);
/// No interface was selected for the transfer.
inline constexpr EFI_STATUS TRANSFER_NO_NETWORK = TransferError(0x72);
/// The TLS handshake failed: most often the server's certificate is not one that the trusted
/// authorities signed for the address's host.
inline constexpr EFI_STATUS TRANSFER_CERTIFICATE_REJECTED = TransferError(0x73);
/// What a progress callback returns to stop the transfer; the transfer then returns it.
inline constexpr EFI_STATUS TRANSFER_CANCELLED = TransferError(0x7F);

inline constexpr EFI_STATUS NETWORK_BAD_STATIC_SETTING = TransferError(0x93);
inline constexpr EFI_STATUS NETWORK_GATEWAY_OUTSIDE_SUBNET = TransferError(0x94);
inline constexpr EFI_STATUS NETWORK_BAD_ADDRESS = TransferError(0x95);
inline constexpr EFI_STATUS NETWORK_BAD_SUBNET_MASK = TransferError(0x96);
inline constexpr EFI_STATUS NETWORK_BAD_GATEWAY = TransferError(0x97);
inline constexpr EFI_STATUS NETWORK_NO_INTERFACE = TransferError(0x10E);
inline constexpr EFI_STATUS NETWORK_NO_LINK = TransferError(0x10F);

/// Whether a status belongs to the transfer service's class, whose texts the service gives.
constexpr bool IsTransferStatus(EFI_STATUS Status) {
  constexpr UINT64 Class = 0xC000000000010000;
  return (static_cast<UINT64>(Status) & Class) == Class;
}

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

// Every setting of the service. Setting a null value unsets it, and an unset one reads as
// EFI_NOT_FOUND (a text one as null), so that the service's own default applies.

/// Whether a proxy is used. The service keeps the setting but makes no transfer through a proxy.
inline constexpr TransferOption<BOOLEAN> OptionUseProxy{1};
/// The proxy, as host:port.
inline constexpr TransferTextOption OptionProxyServer{2};
/// How long a transfer may wait for the server at any step (name look-up, connecting, each
/// reply, each piece of data) before it ends with TRANSFER_TIMEOUT. Default 30.
inline constexpr TransferOption<UINT32> OptionTimeoutSeconds{3};
/// The size cap: a larger file ends the transfer with TRANSFER_TOO_LARGE. Unset, no cap.
inline constexpr TransferOption<UINT64> OptionMaximumSize{4};
/// Whether a download follows the server's redirections (at most five). Default TRUE.
inline constexpr TransferOption<BOOLEAN> OptionFollowRedirects{5};
/// How an upload names its file. TRUE: the address names a place to which the file is sent under
/// its remote name (an HTTP form post; an FTP directory). FALSE, the default: the address names
/// the file itself (an HTTP PUT; an FTP file).
inline constexpr TransferOption<BOOLEAN> OptionUploadNamed{6};
/// The primary server, then a comma and the secondary when there is one.
inline constexpr TransferTextOption OptionDnsServers{7};
/// How many times a connection that cannot be made is tried. Default 1.
inline constexpr TransferOption<UINT16> OptionConnectAttempts{11};
/// The pause between two such tries, in milliseconds. Default 100.
inline constexpr TransferOption<UINT16> OptionRetryPauseMs{12};
inline constexpr TransferOption<BOOLEAN> OptionManualDns{19};
inline constexpr TransferTextOption OptionAddress{20};
inline constexpr TransferTextOption OptionSubnetMask{21};
inline constexpr TransferTextOption OptionGateway{22};

/// Any value but the two modes keeps the interface's current address as a static one.
inline constexpr TransferOption<UINT8> OptionAddressMode{23};

/// Called as data moves, with the whole size (0 while it is unknown) and the bytes done. Any
/// error that it returns ends the transfer, which then returns that error.
using TRANSFER_PROGRESS = EFI_STATUS (*)(UINT64 Total, UINT64 Done);
using TRANSFER_PROGRESS_WITH_CONTEXT = EFI_STATUS (*)(UINT64 Total, UINT64 Done, void* Context);

/// Addresses are "http://", "https://" or "ftp://" URLs with an optional user:password@ part, in
/// which delimiters are percent-encoded. The transfer goes through the interface that the network
/// selection chose. HTTPS checks the server's certificate, and its name or address, against the
/// authorities in the variable "TlsCaCertificate".
struct QZ_FILE_TRANSFER_PROTOCOL {
  static constexpr EFI_GUID Guid = "53CBAB05-DEE2-47AB-AA57-A8C85AE80D60"_guid;

  /// The service's text for one of its statuses; EFI_NOT_FOUND for another. The text belongs to
  /// the service and stays valid until FreeErrorText is called with the same status.
  EFI_STATUS (*GetErrorText)(EFI_STATUS Status, CHAR16** Text);
  EFI_STATUS (*FreeErrorText)(EFI_STATUS Status);

  /// The whole file, in a new pool buffer that the caller frees. Progress may be null.
  EFI_STATUS (*Download)(QZ_FILE_TRANSFER_PROTOCOL* This, const CHAR8* Url, void** Data,
                         UINTN* Size, TRANSFER_PROGRESS Progress);

  /// Sends Size bytes to Url; RemoteName is used when OptionUploadNamed is TRUE.
  EFI_STATUS (*Upload)(QZ_FILE_TRANSFER_PROTOCOL* This, const CHAR8* RemoteName, const CHAR8* Url,
                       const void* Data, UINTN Size, TRANSFER_PROGRESS Progress);

  /// As Download, with a context that reaches the progress callback.
  EFI_STATUS (*DownloadWithContext)(QZ_FILE_TRANSFER_PROTOCOL* This, const CHAR8* Url, void** Data,
                                    UINTN* Size, void* Context,
                                    TRANSFER_PROGRESS_WITH_CONTEXT Progress);

  UNUSED_SLOT Reserved5;
  EFI_STATUS (*SetOption)(QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, const void* Value);

  /// EFI_NOT_FOUND for an item that has no value yet.
  EFI_STATUS (*GetOption)(QZ_FILE_TRANSFER_PROTOCOL* This, UINTN Item, void* Value);
};
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, GetErrorText) == 0 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, FreeErrorText) == 1 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, Download) == 2 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, Upload) == 3 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, DownloadWithContext) == 4 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, SetOption) == 6 * sizeof(void*));
static_assert(offsetof(QZ_FILE_TRANSFER_PROTOCOL, GetOption) == 7 * sizeof(void*));
static_assert(sizeof(QZ_FILE_TRANSFER_PROTOCOL) == 8 * sizeof(void*));

/// On the handle of each network interface.
struct QZ_NIC_IP_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "43CDE9A5-A69A-4C95-8646-AE9BFAF935EE"_guid;

  EFI_STATUS (*GetAddresses)(QZ_NIC_IP_INFO_PROTOCOL* This, EFI_IPv4_ADDRESS* Address,
                             EFI_IPv4_ADDRESS* Mask, EFI_IPv4_ADDRESS* Gateway);

  /// The servers that DHCP gave.
  EFI_STATUS (*GetDnsServers)(QZ_NIC_IP_INFO_PROTOCOL* This, BOOLEAN* HasSecondary,
                              EFI_IPv4_ADDRESS* Primary, EFI_IPv4_ADDRESS* Secondary);
  EFI_STATUS (*ConfigurationDone)(QZ_NIC_IP_INFO_PROTOCOL* This);

  /// The first six bytes of Address are the interface's MAC address.
  EFI_STATUS (*GetMacAddress)(QZ_NIC_IP_INFO_PROTOCOL* This, UINT8 Address[32]);
};

struct QZ_WIRELESS_CONNECT_PROTOCOL {
  static constexpr EFI_GUID Guid = "A5F2CA4A-4ECE-4639-8DC3-0D9FC4F434E6"_guid;

  /// Joins a network, showing screens of its own. Reserved is 16 zero bytes.
  EFI_STATUS (*Connect)(void* Reserved, BOOLEAN Interactive);
  UNUSED_SLOT Slot1;
  /// Leaves the network that it joined.
  EFI_STATUS (*Disconnect)();
  /// 0 keeps the interface from joining a network by itself; 1 lets it again.
  EFI_STATUS (*SetAutoConnect)(UINTN Allowed);
};
