// The ATA pass-through.
#pragma once

#include "framework/uefi/device_path.h"

inline constexpr UINT16 ATA_NO_PORT_MULTIPLIER = 0xFFFF;

struct EFI_ATA_COMMAND_BLOCK {
  UINT8 Reserved1[2];
  UINT8 AtaCommand;
  UINT8 AtaFeatures;
  UINT8 AtaSectorNumber;
  UINT8 AtaCylinderLow;
  UINT8 AtaCylinderHigh;
  UINT8 AtaDeviceHead;
  UINT8 AtaSectorNumberExp;
  UINT8 AtaCylinderLowExp;
  UINT8 AtaCylinderHighExp;
  UINT8 AtaFeaturesExp;
  UINT8 AtaSectorCount;
  UINT8 AtaSectorCountExp;
  UINT8 Reserved2[6];
};
static_assert(sizeof(EFI_ATA_COMMAND_BLOCK) == 20);

struct EFI_ATA_STATUS_BLOCK {
  UINT8 Reserved1[2];
  UINT8 AtaStatus;
  UINT8 AtaError;
  UINT8 AtaSectorNumber;
  UINT8 AtaCylinderLow;
  UINT8 AtaCylinderHigh;
  UINT8 AtaDeviceHead;
  UINT8 AtaSectorNumberExp;
  UINT8 AtaCylinderLowExp;
  UINT8 AtaCylinderHighExp;
  UINT8 Reserved2;
  UINT8 AtaSectorCount;
  UINT8 AtaSectorCountExp;
  UINT8 Reserved3[6];
};
static_assert(sizeof(EFI_ATA_STATUS_BLOCK) == 20);

enum EFI_ATA_PASS_THRU_CMD_PROTOCOL : UINT8 {
  EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA = 2,
  EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN = 4,
  EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT = 5,
  EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN = 10,
  EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT = 11,
};

inline constexpr UINT8 EFI_ATA_PASS_THRU_LENGTH_BYTES = 0x80;
inline constexpr UINT8 EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT = 0x20;

struct EFI_ATA_PASS_THRU_COMMAND_PACKET {
  EFI_ATA_STATUS_BLOCK* Asb;
  const EFI_ATA_COMMAND_BLOCK* Acb;
  UINT64 Timeout;
  void* InDataBuffer;
  const void* OutDataBuffer;
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol;
  UINT8 Length;
};
static_assert(sizeof(EFI_ATA_PASS_THRU_COMMAND_PACKET) == 56);

struct EFI_ATA_PASS_THRU_MODE {
  UINT32 Attributes;
  UINT32 IoAlign;
};

struct EFI_ATA_PASS_THRU_PROTOCOL {
  static constexpr EFI_GUID Guid = "1D3DE7F0-0807-424F-AA69-11A54E19A46F"_guid;

  EFI_ATA_PASS_THRU_MODE* Mode;
  EFI_STATUS (*PassThru)(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port, UINT16 PortMultiplierPort,
                         EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event);
  EFI_STATUS (*GetNextPort)(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16* Port);
  EFI_STATUS (*GetNextDevice)(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port,
                              UINT16* PortMultiplierPort);
  EFI_STATUS (*BuildDevicePath)(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port,
                                UINT16 PortMultiplierPort, EFI_DEVICE_PATH_PROTOCOL** Node);
  UNUSED_SLOT GetDevice;
  EFI_STATUS (*ResetPort)(EFI_ATA_PASS_THRU_PROTOCOL* This, UINT16 Port);
  UNUSED_SLOT ResetDevice;
};
