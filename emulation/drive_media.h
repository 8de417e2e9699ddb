// Where a modelled drive keeps its data and its state: a virtio disk in the machine, memory on the
// host. Every transfer is of whole blocks.
#pragma once

#include "framework/bytes.h"
#include "framework/functional.h"
#include "framework/uefi/storage.h"

class DriveMedia {
 public:
  virtual ~DriveMedia() = default;

  virtual UINT32 BlockSize() const = 0;
  virtual UINT64 BlockCount() const = 0;
  virtual EFI_STATUS Read(UINT64 Lba, MutableBytes Data) = 0;
  virtual EFI_STATUS Write(UINT64 Lba, Bytes Data) = 0;

  UINT64 Size() const { return BlockCount() * BlockSize(); }
};

/// A disk of the firmware's own, such as QEMU's virtio disk.
class BlockIoMedia final : public DriveMedia {
 public:
  explicit BlockIoMedia(EFI_BLOCK_IO_PROTOCOL& BlockIo) : mBlockIo(BlockIo) {}

  UINT32 BlockSize() const override { return mBlockIo.Media->BlockSize; }
  UINT64 BlockCount() const override { return mBlockIo.Media->LastBlock + 1; }

  EFI_STATUS Read(UINT64 Lba, MutableBytes Data) override {
    return mBlockIo.ReadBlocks(&mBlockIo, mBlockIo.Media->MediaId, Lba, Data.size(), Data.data());
  }

  EFI_STATUS Write(UINT64 Lba, Bytes Data) override {
    return mBlockIo.WriteBlocks(&mBlockIo, mBlockIo.Media->MediaId, Lba, Data.size(), Data.data());
  }

 private:
  EFI_BLOCK_IO_PROTOCOL& mBlockIo;
};

/// Fills blocks First to First + Count - 1 with what Fill puts into each block, a chunk at a time.
EFI_STATUS FillBlocks(DriveMedia& Media, UINT64 First, UINT64 Count,
                      FunctionRef<void(UINT64 Lba, MutableBytes Block)> Fill);
