#include "secure-erase/lib/whole_device.h"

#include "framework/memory.h"
#include "framework/protocol.h"

namespace {

/// The bytes of the whole device. Erasing starts at LBA 0 whatever LowestAlignedLba says: that
/// field tells where physical blocks begin, and the blocks before it hold data too.
Result<UINTN> DeviceBytes(const EFI_BLOCK_IO_MEDIA& Media) {
  const UINT64 Blocks = TRY(CheckedAdd<UINT64>(Media.LastBlock, 1));
  const UINT64 Bytes = TRY(CheckedMultiply<UINT64>(Blocks, Media.BlockSize));
  if (Bytes > std::numeric_limits<UINTN>::max()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return static_cast<UINTN>(Bytes);
}

}  // namespace

EFI_STATUS EraseWholeDevice(EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return EFI_NOT_STARTED;
  }
  auto* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle));
  auto EraseBlock = ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Handle);
  if (!EraseBlock) {
    return ZeroWholeDevice(*BlockIo);
  }
  const UINTN Size = TRY(DeviceBytes(*BlockIo->Media));
  // No event in the token: the call returns when the erase is done.
  EFI_ERASE_BLOCK_TOKEN Token{};
  return (*EraseBlock)->EraseBlocks(*EraseBlock, BlockIo->Media->MediaId, /*Lba=*/0, &Token, Size);
}

EFI_STATUS ZeroWholeDevice(EFI_BLOCK_IO_PROTOCOL& BlockIo) {
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo.Media;
  if (!Media.MediaPresent || Media.LastBlock == 0) {
    return EFI_NO_MEDIA;
  }
  if (Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Media.BlockSize == 0 || Media.BlockSize > ZeroChunkBytes) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 BlocksPerChunk = ZeroChunkBytes / Media.BlockSize;
  const UINT64 Blocks = TRY(CheckedAdd<UINT64>(Media.LastBlock, 1));
  // One zeroed buffer serves every chunk, as the writes only read it; pages meet any alignment
  // that the device asks for.
  auto Zeros = TRY(Pages::Allocate(std::min(Blocks, BlocksPerChunk) * Media.BlockSize));
  for (EFI_LBA Lba = 0; Lba < Blocks; Lba += BlocksPerChunk) {
    const UINT64 Count = std::min(BlocksPerChunk, Blocks - Lba);
    TRY(BlockIo.WriteBlocks(&BlockIo, Media.MediaId, Lba, Count * Media.BlockSize,
                            Zeros.Memory().data()));
  }
  return EFI_SUCCESS;
}
