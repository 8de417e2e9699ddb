// TLS on top of a connection that the caller carries, and the firmware's trusted authorities.
#pragma once

#include "framework/uefi/driver_model.h"

struct EFI_TLS_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = "952CB795-FF36-48CF-A249-4DF486D6AB8D"_guid;
};

enum EFI_TLS_CONNECTION_DATA_TYPE : UINT32 {
  EfiTlsVersion,
  EfiTlsConnectionEnd,
  EfiTlsCipherList,
  EfiTlsCompressionMethod,
  EfiTlsExtensionData,
  EfiTlsVerifyMethod,
  EfiTlsConnectionId,
  EfiTlsConnectionState,
  EfiTlsClientRandom,
  EfiTlsServerRandom,
  EfiTlsKeyMaterial,
  EfiTlsVerifyHost,
};

struct EFI_TLS_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

enum EFI_TLS_CONNECTION_END : UINT32 { EfiTlsClient, EfiTlsServer };

inline constexpr UINT32 EFI_TLS_VERIFY_PEER = 0x1;
inline constexpr UINT32 EFI_TLS_VERIFY_FAIL_IF_NO_PEER_CERT = 0x2;

/// Packed: the TLS service takes it as 12 bytes and refuses any other size.
struct [[gnu::packed]] EFI_TLS_VERIFY_HOST {
  UINT32 Flags;
  CHAR8* HostName;
};
static_assert(sizeof(EFI_TLS_VERIFY_HOST) == 12);

enum EFI_TLS_CONNECTION_STATE : UINT32 {
  EfiTlsNotStarted,
  EfiTlsHandShaking,
  EfiTlsDataTransferring,
  EfiTlsClosing,
  EfiTlsError,
};

enum EFI_TLS_CRYPT_MODE : UINT32 { EfiTlsEncrypt, EfiTlsDecrypt };

struct EFI_TLS_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};

struct EFI_TLS_PROTOCOL {
  static constexpr EFI_GUID Guid = "00CA959F-6CFA-4DB1-95BC-E46C47514390"_guid;

  EFI_STATUS (*SetConnectionData)(EFI_TLS_PROTOCOL* This, EFI_TLS_CONNECTION_DATA_TYPE Type,
                                  const void* Data, UINTN Size);
  EFI_STATUS (*GetConnectionData)(EFI_TLS_PROTOCOL* This, EFI_TLS_CONNECTION_DATA_TYPE Type,
                                  void* Data, UINTN* Size);
  /// With no request it starts the handshake; Size is in and out.
  EFI_STATUS (*BuildResponsePacket)(EFI_TLS_PROTOCOL* This, const UINT8* Request, UINTN RequestSize,
                                    UINT8* Buffer, UINTN* Size);
  /// Replaces the table with one of its own, whose buffers and table the caller frees.
  EFI_STATUS (*ProcessPacket)(EFI_TLS_PROTOCOL* This, EFI_TLS_FRAGMENT_DATA** Table, UINT32* Count,
                              EFI_TLS_CRYPT_MODE Mode);
};

enum EFI_TLS_CONFIG_DATA_TYPE : UINT32 {
  EfiTlsConfigDataTypeHostPublicCert,
  EfiTlsConfigDataTypeHostPrivateKey,
  EfiTlsConfigDataTypeCACertificate,
  EfiTlsConfigDataTypeCertRevocationList,
};

/// On the same child as its EFI_TLS_PROTOCOL.
struct EFI_TLS_CONFIGURATION_PROTOCOL {
  static constexpr EFI_GUID Guid = "1682FE44-BD7A-4407-B7C7-DCA37CA3922D"_guid;

  /// A CA certificate is one DER-encoded X.509 certificate.
  EFI_STATUS (*SetData)(EFI_TLS_CONFIGURATION_PROTOCOL* This, EFI_TLS_CONFIG_DATA_TYPE Type,
                        const void* Data, UINTN Size);
  UNUSED_SLOT GetData;
};

/// The vendor of the variable "TlsCaCertificate": the authorities that TLS trusts, as signature
/// lists of X.509 certificates.
inline constexpr EFI_GUID EFI_TLS_CA_CERTIFICATE_GUID = "FD2340D0-3DAB-4349-A6C7-3B4F12B48EAE"_guid;
inline constexpr EFI_GUID EFI_CERT_X509_GUID = "A5C059A1-94E4-4AA7-87B5-AB155C2BF072"_guid;

struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);
