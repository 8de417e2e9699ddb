// Embedded flash storage, UFS or eMMC, as far as an erase needs it: a block device with an erase
// command, and for UFS the device and string descriptors of the UFS standard.
#pragma once

#include "emulation/drive_media.h"
#include "emulation/drive_settings.h"

inline constexpr UINT8 UFS_DEVICE_DESCRIPTOR = 0x00;
inline constexpr UINT8 UFS_STRING_DESCRIPTOR = 0x05;

/// Its reads and writes are those of the drive, faults included.
class FlashDrive final : public DriveMedia {
 public:
  FlashDrive(const DriveSettings& Settings, DriveMedia& Data) : mSettings(Settings), mData(Data) {}

  UINT32 BlockSize() const override { return mData.BlockSize(); }
  UINT64 BlockCount() const override { return mData.BlockCount(); }
  EFI_STATUS Read(UINT64 Lba, MutableBytes Data) override;
  EFI_STATUS Write(UINT64 Lba, Bytes Data) override;

  /// Erases Count blocks from Lba on; they read as zeros afterwards.
  EFI_STATUS Erase(UINT64 Lba, UINT64 Count);

  /// A UFS descriptor: its bytes, at most Data.size() of them; EFI_NOT_FOUND for one the device
  /// lacks.
  Result<UINTN> ReadDescriptor(UINT8 Id, UINT8 Index, MutableBytes Data) const;

  const DriveSettings& Settings() const { return mSettings; }

 private:
  DriveSettings mSettings;
  DriveMedia& mData;
};
