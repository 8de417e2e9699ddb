#include "framework/protocol.h"
#include "framework/uefi/pci.h"
#include "secure-erase/lib/ata_commands.h"
#include "secure-erase/lib/inventory.h"

namespace {

// IDENTIFY DEVICE words and bits.
constexpr UINTN SerialWord = 10;
constexpr UINTN SerialWords = 10;
constexpr UINTN ModelWord = 27;
constexpr UINTN ModelWords = 20;
constexpr UINTN SanitizeWord = 59;
constexpr unsigned SanitizeSupportedBit = 12;
constexpr unsigned CryptoScrambleBit = 13;
constexpr unsigned OverwriteBit = 14;
constexpr unsigned BlockEraseBit = 15;
constexpr UINTN Capacity28Word = 60;
constexpr UINTN CommandSetWord = 82;
constexpr unsigned SecurityFeatureSetBit = 1;
constexpr UINTN CommandSet2Word = 83;
constexpr unsigned Lba48Bit = 10;
constexpr UINTN Capacity48Word = 100;
constexpr UINTN SectorSizeWord = 106;
constexpr unsigned LongLogicalSectorBit = 12;
constexpr UINTN WordsPerSectorWord = 117;
constexpr UINTN SecurityWord = 128;
constexpr unsigned SecurityLockedBit = 2;
constexpr unsigned SecurityFrozenBit = 3;
constexpr unsigned EnhancedEraseBit = 5;
constexpr UINTN AlignmentWord = 209;
constexpr UINT16 AlignmentMask = 0x3FFF;

constexpr UINT32 DefaultWordsPerSector = 256;
constexpr UINT64 MostWordsPerSector = 16384;  ///< 32 KiB sectors.
constexpr UINTN MostDevicesPerController = 32;

UINT64 IdentifyNumber(Bytes Identify, UINTN FirstWord, UINTN Words) {
  UINT64 Value = 0;
  for (UINTN Word = Words; Word-- > 0;) {
    Value = (Value << 16) | IdentifyWord(Identify, FirstWord + Word);
  }
  return Value;
}

bool IsIdeOrSataController(EFI_HANDLE Handle) {
  const auto Pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle);
  PCI_CLASS_CODE Class{};
  if (!Pci || EFI_ERROR(Pci->Pci.Read(*Pci, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(Class),
                                      &Class))) {
    return false;
  }
  return Class.BaseClass == PCI_CLASS_MASS_STORAGE &&
         (Class.SubClass == PCI_SUBCLASS_IDE || Class.SubClass == PCI_SUBCLASS_SATA);
}

/// The devices behind a controller, in the pass-through's order.
Vector<std::pair<UINT16, UINT16>> AtaDevicesOf(EFI_ATA_PASS_THRU_PROTOCOL& PassThru) {
  Vector<std::pair<UINT16, UINT16>> Found;
  UINT16 Port = 0xFFFF;
  while (Found.size() < MostDevicesPerController &&
         !EFI_ERROR(PassThru.GetNextPort(&PassThru, &Port))) {
    UINT16 Multiplier = 0xFFFF;
    while (Found.size() < MostDevicesPerController &&
           !EFI_ERROR(PassThru.GetNextDevice(&PassThru, Port, &Multiplier))) {
      if (EFI_ERROR(Found.Append({Port, Multiplier}))) {
        return Found;
      }
    }
  }
  return Found;
}

EFI_STATUS AddAtaEraseRecord(EraseDriveList& List, EraseCaptionBuilder Caption,
                             EFI_HANDLE Controller, const AtaPort& Drive) {
  std::array<UINT8, AtaIdentifySize> Identify{};
  TRY(IdentifyAtaDrive(Drive, Identify));
  const auto Word = [&](UINTN Index) { return IdentifyWord(Identify, Index); };
  if (!HasBit(Word(CommandSetWord), SecurityFeatureSetBit)) {
    return EFI_UNSUPPORTED;
  }
  const UINT64 Sectors = HasBit(Word(CommandSet2Word), Lba48Bit)
                             ? IdentifyNumber(Identify, Capacity48Word, 4)
                             : IdentifyNumber(Identify, Capacity28Word, 2);
  if (Sectors == 0) {
    return EFI_UNSUPPORTED;
  }

  auto Record = TRY(EraseDriveList::MakeRecord(EraseDeviceAta, AtaModelLength, AtaSerialLength));
  Record->Controller = Controller;
  Record->Port = Drive.Port;
  Record->PortMultiplierPort = Drive.PortMultiplierPort;
  Record->Locked = HasBit(Word(SecurityWord), SecurityLockedBit) ||
                   HasBit(Word(SecurityWord), SecurityFrozenBit);
  Record->SanitizeSupported = HasBit(Word(SanitizeWord), SanitizeSupportedBit);
  Record->CapEnhancedOrCryptoFormat = HasBit(Word(SecurityWord), EnhancedEraseBit);
  Record->CapBlockErase = HasBit(Word(SanitizeWord), BlockEraseBit);
  Record->CapOverwrite = HasBit(Word(SanitizeWord), OverwriteBit);
  Record->CapCrypto = HasBit(Word(SanitizeWord), CryptoScrambleBit);
  Record->MaxLba = Sectors - 1;
  Record->FirstLbaOffset = Word(AlignmentWord) & AlignmentMask;
  // A drive whose long sector is not a size that transfers can hold is left out: its sectors
  // could not be read into buffers of the size they must have.
  const UINT64 LongSector = IdentifyNumber(Identify, WordsPerSectorWord, 2);
  const bool Long = HasBit(Word(SectorSizeWord), LongLogicalSectorBit);
  if (Long && (LongSector < DefaultWordsPerSector || LongSector > MostWordsPerSector ||
               LongSector % 2 != 0)) {
    return EFI_UNSUPPORTED;
  }
  Record->WordsPerSector = Long ? static_cast<UINT32>(LongSector) : DefaultWordsPerSector;

  ReadAtaSerial(Identify, {Record->Serial, Record->SerialLength});
  std::array<CHAR8, AtaModelLength> Model{};
  ReadAtaModel(Identify, Model);
  std::ranges::transform(Model, Record->Model, [](CHAR8 Character) {
    return static_cast<CHAR16>(static_cast<UINT8>(Character));
  });
  TRY(Caption(*Record));
  List.Append(std::move(Record));
  return EFI_SUCCESS;
}

}  // namespace

void ReadAtaIdentifyText(Bytes Identify, UINTN FirstWord, UINTN Words, std::span<CHAR8> Text) {
  std::ranges::fill(Text, 0);
  const UINTN Length = std::min(2 * Words, Text.empty() ? 0 : Text.size() - 1);
  for (UINTN Index = 0; Index < Length; Index++) {
    const UINT16 Word = IdentifyWord(Identify, FirstWord + Index / 2);
    // Each word holds its first character in the high byte.
    Text[Index] = static_cast<CHAR8>(Index % 2 == 0 ? Word >> 8 : Word & 0xFF);
  }
  for (UINTN End = Length; End > 0 && (Text[End - 1] == ' ' || Text[End - 1] == 0); End--) {
    Text[End - 1] = 0;
  }
}

void ReadAtaSerial(Bytes Identify, std::span<CHAR8> Serial) {
  ReadAtaIdentifyText(Identify, SerialWord, SerialWords, Serial);
}

void ReadAtaModel(Bytes Identify, std::span<CHAR8> Model) {
  ReadAtaIdentifyText(Identify, ModelWord, ModelWords, Model);
}

void ScanAtaDevices(EraseDriveList& List, EraseCaptionBuilder Caption) {
  const auto Controllers = HandlesWith<EFI_ATA_PASS_THRU_PROTOCOL>();
  if (!Controllers) {
    return;
  }
  for (const EFI_HANDLE Controller : *Controllers) {
    if (!IsIdeOrSataController(Controller)) {
      continue;
    }
    auto* PassThru = ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Controller).ValueOr(nullptr);
    if (PassThru == nullptr) {
      return;
    }
    for (const auto [Port, Multiplier] : AtaDevicesOf(*PassThru)) {
      Ignore(AddAtaEraseRecord(List, Caption, Controller, {PassThru, Port, Multiplier}));
    }
  }
}
