// What a Sunplus controller is and what flash it carries, and the chip-level commands that the
// programming sequences use: write protection, restart, the flash's opcodes and its status.
#pragma once

#include "camera-update/flash_types.h"
#include "camera-update/isp_transport.h"

/// Controller families, by the letters that also name image families.
using ChipKind = UINT8;
constexpr ChipKind UnknownChipKind = 'd';

/// Chip registers that the sequences use.
enum CHIP_REGISTER : UINT16 {
  RegisterProtectionLetters = 0x0700,  // 'F', 'W', 'P', 'O' when the pins are wired
  RegisterProgramEnable = 0x041D,
  RegisterModeCommand = 0x20D8,
  RegisterBankFlags = 0x20D9,
  RegisterLeaveCommand = 0x20DA,
  RegisterBootArea = 0x20DC,
  RegisterBootMode = 0x20DD,
  RegisterProtectPins = 0x2045,
  RegisterProtectOutput = 0x2041,
  RegisterProtectEnable = 0x2043,
  RegisterClockGate = 0x2091,
  RegisterChipId = 0x20A4,
  RegisterRevision = 0x20FF,
  RegisterDigestGate = 0x6000,
  RegisterSecureMode = 0x6001,
  SpiData = 0x2C24,
  SpiControl = 0x2C25,
  SpiCount = 0x2C26,
  SpiOption27 = 0x2C27,
  SpiOption2A = 0x2C2A,
  SpiOption2B = 0x2C2B,
  SpiOption2C = 0x2C2C,
};

/// Values of RegisterModeCommand and RegisterLeaveCommand.
constexpr UINT8 EnterProgramming = 0x5A;
constexpr UINT8 LeaveProgramming = 0x78;
constexpr UINT8 RestartController = 0xA5;

/// The kind reached before a failing read comes with the failure.
struct CHIP_KIND_RESULT {
  ChipKind Kind;
  EFI_STATUS Status;
};
CHIP_KIND_RESULT GetChipKind(const ISP_DEVICE& Device, ChipKind Initial = UnknownChipKind);

/// True when protected, and when it cannot be told.
bool IsFlashWriteProtected(const ISP_DEVICE& Device);

/// Drives the write-protect pins of the one module that needs it.
EFI_STATUS SetWriteProtectPins(const ISP_DEVICE& Device, bool Enable);
bool NeedsProtectPins(const EFI_USB_DEVICE_DESCRIPTOR& Descriptor);

EFI_STATUS ResetController(const ISP_DEVICE& Device, ChipKind Kind);

Result<FlashId> ReadFlashId(const ISP_DEVICE& Device, UINT8 Opcode);
Result<FlashId> ReadFlashIdBySpi(const ISP_DEVICE& Device);
Result<UINT8> DetectFlashType(const ISP_DEVICE& Device);

/// Loads the opcodes and mode of a command set, and reads the block size back.
EFI_STATUS LoadFlashCommandSet(const ISP_DEVICE& Device, UINT8 Set);

EFI_STATUS ClearFlashStatus(const ISP_DEVICE& Device, UINT8 FlashType);
EFI_STATUS UnlockFlashForKind(const ISP_DEVICE& Device, ChipKind Kind, UINT8 FlashType);

/// The command-port steps of the status-register recovery.
EFI_STATUS SpiCommand(const ISP_DEVICE& Device, UINT8 Opcode, UINT8 Count);
EFI_STATUS SpiWriteStatus(const ISP_DEVICE& Device, UINT8 Opcode);
Result<UINT8> SpiReadByte(const ISP_DEVICE& Device);

/// Erases the sectors of Start to End and writes Data's bytes of that range at the same addresses.
EFI_STATUS ProgramFlashRange(const ISP_DEVICE& Device, Bytes Data, UINT8 FlashType, UINT32 Start,
                             UINT32 End);
