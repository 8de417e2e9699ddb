// The ATA commands of the erase: identification, the security feature set, sanitize and sector
// transfers, each through the ATA pass-through of the drive's controller. Every command reads the
// drive's status: a pass-through may report success for a command that the drive aborted.
#pragma once

#include "framework/memory.h"
#include "framework/uefi/ata.h"
#include "secure-erase/lib/sampling.h"

inline constexpr UINTN AtaIdentifySize = 512;
inline constexpr UINTN AtaPasswordBytes = 32;
inline constexpr UINTN AtaModelBytes = 41;
inline constexpr UINTN AtaSerialBytes = 21;

/// 100-nanosecond units.
inline constexpr UINT64 AtaCommandTimeout = 30'000'000;
inline constexpr UINT64 AtaEraseTimeoutPerSecond = 11'000'000;  ///< 110 % of the estimate.

enum : UINT8 {
  ATA_CMD_IDENTIFY_DEVICE = 0xEC,
  ATA_CMD_READ_DMA_EXT = 0x25,
  ATA_CMD_WRITE_DMA_EXT = 0x35,
  ATA_CMD_SANITIZE_DEVICE = 0xB4,
  ATA_CMD_SECURITY_SET_PASSWORD = 0xF1,
  ATA_CMD_SECURITY_UNLOCK = 0xF2,
  ATA_CMD_SECURITY_ERASE_PREPARE = 0xF3,
  ATA_CMD_SECURITY_ERASE_UNIT = 0xF4,
  ATA_CMD_SECURITY_DISABLE_PASSWORD = 0xF6,
};

enum : UINT8 {
  AtaStatusError = 0x01,
};

/// Who a password belongs to, and how strictly the master password may undo it.
enum class AtaPasswordOwner : UINT16 { User = 0, Master = 1 };
enum class AtaSecurityLevel : UINT16 { High = 0, Maximum = 1 };

/// One drive, as its controller's pass-through reaches it.
struct AtaPort {
  EFI_ATA_PASS_THRU_PROTOCOL* PassThru;
  UINT16 Port;
  UINT16 PortMultiplierPort;
};

/// The device register: the drive behind a port multiplier, and LBA addressing.
UINT8 AtaDeviceRegister(UINT16 PortMultiplierPort);

/// A command block with the 48-bit LBA and a count of 1 to 65536 sectors.
EFI_ATA_COMMAND_BLOCK AtaCommandBlock(UINT8 Command, UINT16 PortMultiplierPort, UINT64 Lba = 0,
                                      UINT32 SectorCount = 0, UINT16 Features = 0);

/// Sends one command and gives the drive's status block. EFI_DEVICE_ERROR when the drive aborted.
Result<EFI_ATA_STATUS_BLOCK> AtaSendCommand(const AtaPort& Drive,
                                            const EFI_ATA_COMMAND_BLOCK& Block,
                                            EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol,
                                            MutableBytes In = {}, Bytes Out = {},
                                            UINT64 Timeout = AtaCommandTimeout);

/// IDENTIFY DEVICE into Data, which holds AtaIdentifySize bytes.
EFI_STATUS IdentifyAtaDrive(const AtaPort& Drive, MutableBytes Data);

/// A word of IDENTIFY DEVICE data; 0 outside it.
UINT16 IdentifyWord(Bytes Identify, UINTN Word);

/// Whether the drive has a user password: word 128, bit 1.
bool IsAtaSecurityEnabled(Bytes Identify);

EFI_STATUS AtaSecuritySetPassword(const AtaPort& Drive, AtaPasswordOwner Owner,
                                  AtaSecurityLevel Level, Bytes Password);

/// UNLOCK or DISABLE PASSWORD; any other command is EFI_INVALID_PARAMETER.
EFI_STATUS AtaSecurityPasswordCommand(const AtaPort& Drive, UINT8 Command, AtaPasswordOwner Owner,
                                      Bytes Password);

/// ERASE PREPARE, then ERASE UNIT with the user's password; an estimate of 0 waits without limit.
EFI_STATUS AtaEraseUnit(const AtaPort& Drive, bool Enhanced, Bytes Password,
                        UINT64 EstimatedSeconds);

/// The drive's estimate of the erase, from words 89 and 90 of IDENTIFY DEVICE; 0 for other kinds.
UINT64 EstimateEraseMinutes(Bytes Identify, UINT32 Kind);

/// Reads or writes whole sectors with the DMA EXT commands.
class AtaSectors final : public SectorAccess {
 public:
  AtaSectors(const AtaPort& Drive, UINT32 SectorSize) : mDrive(Drive), mSectorSize(SectorSize) {}

  UINT32 SectorSize() const override { return mSectorSize; }
  EFI_STATUS Read(EFI_LBA Lba, MutableBytes Sectors) override;
  EFI_STATUS Write(EFI_LBA Lba, Bytes Sectors) override;

 private:
  AtaPort mDrive;
  UINT32 mSectorSize;
};
