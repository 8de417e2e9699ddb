#include "secure-erase/lib/ata_commands.h"

namespace {

constexpr UINT8 DeviceLba = 0xE0;
constexpr UINT8 LengthInSectors =
    EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT;
constexpr UINT32 LargestCount = 65536;

constexpr UINTN IdentifySecurityEraseTime = 89;
constexpr UINTN IdentifyEnhancedEraseTime = 90;
constexpr unsigned ExtendedTimeBit = 15;

/// The 512-byte data of the security commands: control word, then the password. Wiped after use.
class SecurityBlock {
 public:
  static Result<SecurityBlock> Of(UINT16 Control, Bytes Password) {
    if (Password.empty() || Password.size() > AtaPasswordBytes) {
      return EFI_INVALID_PARAMETER;
    }
    SecurityBlock Made;
    Made.mData = TRY(Pages::Allocate(AtaIdentifySize));
    ByteWriter Writer(Made.mData.Memory());
    Writer.Write(Control);
    Writer.Append(Password);
    return Made;
  }

  SecurityBlock() = default;
  SecurityBlock(SecurityBlock&&) = default;
  ~SecurityBlock() { Wipe(mData.Memory()); }

  Bytes Data() const { return mData.Memory(); }

 private:
  Pages mData;
};

}  // namespace

UINT8 AtaDeviceRegister(UINT16 PortMultiplierPort) {
  if (PortMultiplierPort == ATA_NO_PORT_MULTIPLIER) {
    return DeviceLba;
  }
  return static_cast<UINT8>(DeviceLba | (PortMultiplierPort << 4));
}

EFI_ATA_COMMAND_BLOCK AtaCommandBlock(UINT8 Command, UINT16 PortMultiplierPort, UINT64 Lba,
                                      UINT32 SectorCount, UINT16 Features) {
  const auto Byte = [](UINT64 Value, unsigned Index) {
    return static_cast<UINT8>(Value >> (8 * Index));
  };
  // 65536 sectors are sent as a count of 0.
  const UINT32 Count = SectorCount == LargestCount ? 0 : SectorCount;
  return {.AtaCommand = Command,
          .AtaFeatures = Byte(Features, 0),
          .AtaSectorNumber = Byte(Lba, 0),
          .AtaCylinderLow = Byte(Lba, 1),
          .AtaCylinderHigh = Byte(Lba, 2),
          .AtaDeviceHead = AtaDeviceRegister(PortMultiplierPort),
          .AtaSectorNumberExp = Byte(Lba, 3),
          .AtaCylinderLowExp = Byte(Lba, 4),
          .AtaCylinderHighExp = Byte(Lba, 5),
          .AtaFeaturesExp = Byte(Features, 1),
          .AtaSectorCount = Byte(Count, 0),
          .AtaSectorCountExp = Byte(Count, 1)};
}

Result<EFI_ATA_STATUS_BLOCK> AtaSendCommand(const AtaPort& Drive,
                                            const EFI_ATA_COMMAND_BLOCK& Block,
                                            EFI_ATA_PASS_THRU_CMD_PROTOCOL Protocol,
                                            MutableBytes In, Bytes Out, UINT64 Timeout) {
  if (In.size() > std::numeric_limits<UINT32>::max() ||
      Out.size() > std::numeric_limits<UINT32>::max()) {
    return EFI_INVALID_PARAMETER;
  }
  // The controller may need its blocks aligned; a page suits every alignment it can ask for.
  auto Status = TRY(Pages::Allocate(sizeof(EFI_ATA_STATUS_BLOCK)));
  auto* StatusBlock = reinterpret_cast<EFI_ATA_STATUS_BLOCK*>(Status.Memory().data());
  EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{.Asb = StatusBlock,
                                          .Acb = &Block,
                                          .Timeout = Timeout,
                                          .InDataBuffer = In.empty() ? nullptr : In.data(),
                                          .OutDataBuffer = Out.empty() ? nullptr : Out.data(),
                                          .InTransferLength = static_cast<UINT32>(In.size()),
                                          .OutTransferLength = static_cast<UINT32>(Out.size()),
                                          .Protocol = Protocol,
                                          .Length = LengthInSectors};
  TRY(Drive.PassThru->PassThru(Drive.PassThru, Drive.Port, Drive.PortMultiplierPort, &Packet,
                               /*Event=*/nullptr));
  if ((StatusBlock->AtaStatus & AtaStatusError) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return *StatusBlock;
}

EFI_STATUS IdentifyAtaDrive(const AtaPort& Drive, MutableBytes Data) {
  if (Data.size() != AtaIdentifySize) {
    return EFI_INVALID_PARAMETER;
  }
  auto Aligned = TRY(Pages::Allocate(AtaIdentifySize));
  TRY(AtaSendCommand(Drive, AtaCommandBlock(ATA_CMD_IDENTIFY_DEVICE, Drive.PortMultiplierPort),
                     EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, Aligned.Memory()));
  CopyMemBounded(Data, Aligned.Memory());
  return EFI_SUCCESS;
}

UINT16 IdentifyWord(Bytes Identify, UINTN Word) {
  return ReadAt<UINT16>(Identify, Word * sizeof(UINT16)).ValueOr(0);
}

bool IsAtaSecurityEnabled(Bytes Identify) {
  constexpr UINTN SecurityWord = 128;
  constexpr unsigned SecurityEnabledBit = 1;
  return HasBit(IdentifyWord(Identify, SecurityWord), SecurityEnabledBit);
}

EFI_STATUS AtaSecuritySetPassword(const AtaPort& Drive, AtaPasswordOwner Owner,
                                  AtaSecurityLevel Level, Bytes Password) {
  const UINT16 Control =
      static_cast<UINT16>(static_cast<UINT16>(Owner) | (static_cast<UINT16>(Level) << 8));
  const auto Block = TRY(SecurityBlock::Of(Control, Password));
  return AtaSendCommand(Drive,
                        AtaCommandBlock(ATA_CMD_SECURITY_SET_PASSWORD, Drive.PortMultiplierPort),
                        EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, {}, Block.Data())
      .Status();
}

EFI_STATUS AtaSecurityPasswordCommand(const AtaPort& Drive, UINT8 Command, AtaPasswordOwner Owner,
                                      Bytes Password) {
  if (Command != ATA_CMD_SECURITY_UNLOCK && Command != ATA_CMD_SECURITY_DISABLE_PASSWORD) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Block = TRY(SecurityBlock::Of(static_cast<UINT16>(Owner), Password));
  return AtaSendCommand(Drive, AtaCommandBlock(Command, Drive.PortMultiplierPort),
                        EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, {}, Block.Data())
      .Status();
}

EFI_STATUS AtaEraseUnit(const AtaPort& Drive, bool Enhanced, Bytes Password,
                        UINT64 EstimatedSeconds) {
  constexpr UINT16 EnhancedErase = 0x0002;
  const auto Block = TRY(SecurityBlock::Of(Enhanced ? EnhancedErase : 0, Password));
  TRY(AtaSendCommand(Drive,
                     AtaCommandBlock(ATA_CMD_SECURITY_ERASE_PREPARE, Drive.PortMultiplierPort),
                     EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA));
  const UINT64 Timeout = TRY(CheckedMultiply(EstimatedSeconds, AtaEraseTimeoutPerSecond));
  return AtaSendCommand(Drive,
                        AtaCommandBlock(ATA_CMD_SECURITY_ERASE_UNIT, Drive.PortMultiplierPort),
                        EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, {}, Block.Data(), Timeout)
      .Status();
}

UINT64 EstimateEraseMinutes(Bytes Identify, UINT32 Kind) {
  if (Kind != EraseSecurity && Kind != EraseEnhancedSecurity) {
    return 0;
  }
  const UINT16 Word = IdentifyWord(
      Identify, Kind == EraseSecurity ? IdentifySecurityEraseTime : IdentifyEnhancedEraseTime);
  constexpr UINT16 ExtendedMask = 0x7FFF;
  constexpr UINT16 ShortMask = 0x00FF;
  return 2 * static_cast<UINT64>(HasBit(Word, ExtendedTimeBit) ? Word & ExtendedMask
                                                               : Word & ShortMask);
}

EFI_STATUS AtaSectors::Read(EFI_LBA Lba, MutableBytes Sectors) {
  const UINT64 Count = Sectors.size() / mSectorSize;
  if (Count == 0 || Count > LargestCount || Sectors.size() % mSectorSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Outcome =
      AtaSendCommand(mDrive,
                     AtaCommandBlock(ATA_CMD_READ_DMA_EXT, mDrive.PortMultiplierPort, Lba,
                                     static_cast<UINT32>(Count)),
                     EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_IN, Sectors);
  return Outcome ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS AtaSectors::Write(EFI_LBA Lba, Bytes Sectors) {
  const UINT64 Count = Sectors.size() / mSectorSize;
  if (Count == 0 || Count > LargestCount || Sectors.size() % mSectorSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Outcome =
      AtaSendCommand(mDrive,
                     AtaCommandBlock(ATA_CMD_WRITE_DMA_EXT, mDrive.PortMultiplierPort, Lba,
                                     static_cast<UINT32>(Count)),
                     EFI_ATA_PASS_THRU_PROTOCOL_UDMA_DATA_OUT, {}, Sectors);
  return Outcome ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
