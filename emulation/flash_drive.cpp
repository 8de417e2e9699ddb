/*
 * Puts a flash drive's configured faults between its callers and the medium, and builds UFS
 * descriptors on request. Reads and writes pass straight to the medium unless a fault stops them,
 * while an erase is carried out as a write of zeros. Descriptors come from the settings alone and
 * never touch the medium.
 */
#include "emulation/flash_drive.h"

namespace {

enum StringIndex : UINT8 { Manufacturer = 1, Product = 2, Serial = 3 };

constexpr UINT8 DeviceDescriptorLength = 0x59;
constexpr UINTN NumberOfUnits = 0x06;
constexpr UINTN SpecVersion = 0x10;
constexpr UINTN ManufacturerIndex = 0x14;
constexpr UINTN ProductIndex = 0x15;
constexpr UINTN SerialIndex = 0x16;
constexpr UINT16 Version31 = 0x0310;
constexpr AsciiView ManufacturerName = "QZ";

}  // namespace

EFI_STATUS FlashDrive::Read(UINT64 Lba, MutableBytes Data) {
  return mSettings.Has(DriveFault::ReadFails) ? EFI_DEVICE_ERROR : mData.Read(Lba, Data);
}

EFI_STATUS FlashDrive::Write(UINT64 Lba, Bytes Data) {
  return mSettings.Has(DriveFault::WriteFails) ? EFI_DEVICE_ERROR : mData.Write(Lba, Data);
}

EFI_STATUS FlashDrive::Erase(UINT64 Lba, UINT64 Count) {
  // When both erase faults are set, this one wins and the caller sees the failure.
  if (mSettings.Has(DriveFault::EraseFails)) {
    return EFI_DEVICE_ERROR;
  }
  if (mSettings.Has(DriveFault::ErasesNothing)) {
    return EFI_SUCCESS;
  }
  // This writes to mData and not through Write, so a drive with the WriteFails fault can still
  // erase.
  return FillBlocks(mData, Lba, Count,
                    [](UINT64, MutableBytes Block) { std::ranges::fill(Block, 0); });
}

// Multi-byte fields of UFS descriptors are big-endian, and so are the characters of strings.
Result<UINTN> FlashDrive::ReadDescriptor(UINT8 Id, UINT8 Index, MutableBytes Data) const {
  UINT8 Descriptor[256]{};
  UINTN Length = 0;
  if (Id == UFS_DEVICE_DESCRIPTOR && Index == 0) {
    Length = DeviceDescriptorLength;
    Descriptor[NumberOfUnits] = 1;
    Descriptor[SpecVersion] = static_cast<UINT8>(Version31 >> 8);
    Descriptor[SpecVersion + 1] = static_cast<UINT8>(Version31);
    Descriptor[ManufacturerIndex] = Manufacturer;
    Descriptor[ProductIndex] = Product;
    Descriptor[SerialIndex] = Serial;
  } else if (Id == UFS_STRING_DESCRIPTOR && Index >= Manufacturer && Index <= Serial) {
    const AsciiView Text = Index == Manufacturer ? ManufacturerName
                           : Index == Product    ? mSettings.Model.Text()
                                                 : mSettings.Serial.Text();
    // Two header bytes, then two bytes per character with the high one left zero. "QZ" gives
    // length 6 and the bytes 06 05 00 51 00 5A. A model name of 40 characters gives 82, well
    // within the one-byte length.
    Length = 2 + 2 * Text.size();
    for (UINTN Character = 0; Character < Text.size(); Character++) {
      Descriptor[2 + 2 * Character + 1] = static_cast<UINT8>(Text[Character]);
    }
  } else {
    return EFI_NOT_FOUND;
  }
  Descriptor[0] = static_cast<UINT8>(Length);
  Descriptor[1] = Id;
  return CopyMemBounded(Data, Bytes(Descriptor).first(Length));
}
