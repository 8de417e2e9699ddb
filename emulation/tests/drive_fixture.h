// Modelled drives on the fake firmware: the device models of emulation/ over stores in memory,
// installed as the machine installs them, for the tests of the models and of their drivers.
#pragma once

#include <memory>
#include <vector>

#include "emulation/ata_drive.h"
#include "emulation/drive_media.h"

namespace DriveFixture {

/// A store in host memory. A test reads and changes its bytes directly.
class MemoryMedia final : public DriveMedia {
 public:
  MemoryMedia(UINT64 Size, UINT32 BlockSize) : Bytes(Size), mBlockSize(BlockSize) {}

  UINT32 BlockSize() const override { return mBlockSize; }
  UINT64 BlockCount() const override { return Bytes.size() / mBlockSize; }
  EFI_STATUS Read(UINT64 Lba, MutableBytes Data) override;
  EFI_STATUS Write(UINT64 Lba, ::Bytes Data) override;

  /// Fills every block with the counter pattern of a drive full of data.
  void FillWithData();
  /// Whether any byte of the counter pattern is left.
  bool HoldsData() const;
  bool IsAllZero() const;

  std::vector<UINT8> Bytes;
  UINTN Writes = 0;

 private:
  UINT32 mBlockSize;
};

}  // namespace DriveFixture
