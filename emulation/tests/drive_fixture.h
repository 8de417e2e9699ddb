// Modelled drives on the fake firmware: the device models of emulation/ over stores in memory,
// installed as the machine installs them, for the tests of the models and of their drivers.
#pragma once

#include <memory>
#include <vector>

#include "emulation/drive_media.h"
#include "emulation/modelled_drive.h"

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

inline constexpr UINT64 DefaultDriveSize = 4 << 20;

/// A drive that a test puts into the machine. Its two stores live in the test, so they outlive
/// power cycles as the machine's image files do.
class TestDrive {
 public:
  /// Slot N puts the drive at PCI device 0x10 + N, as in the machine.
  explicit TestDrive(const DriveSettings& Settings, UINTN Slot = 0,
                     UINT64 Size = DefaultDriveSize, UINT32 BlockSize = 512);

  /// Powers the drive on and installs its handles for the rest of the boot, as EmulationDxe does.
  /// Call it in the machine, once a boot. Security answers its trusted-computing commands; null
  /// gives a drive without them.
  ModelledDrive& Attach(SecurityDevice* Security = nullptr);

  DriveSettings Settings;
  MemoryMedia Data;
  MemoryMedia State;
  UINTN Slot;
  /// PciRoot(0)/Pci(0x10 + Slot, 0), the path of the drive's data function.
  std::vector<UINT8> PciPath;
};

}  // namespace DriveFixture
