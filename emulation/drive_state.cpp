/*
 * Reads and writes what a modelled drive keeps: ranges of blocks on its medium, the saved state
 * block, and the noise that stands for erased data. LoadDriveState returns a copy, so a change to
 * it lasts only once SaveDriveState has written it back.
 */
#include "emulation/drive_state.h"

#include "framework/memory.h"

namespace {

// Erases go through the store in chunks of this size.
constexpr UINTN ChunkSize = 256 * 1024;

}  // namespace

EFI_STATUS FillBlocks(DriveMedia& Media, UINT64 First, UINT64 Count,
                      FunctionRef<void(UINT64 Lba, MutableBytes Block)> Fill) {
  const UINT32 BlockSize = Media.BlockSize();
  const UINT64 PerChunk = ChunkSize / BlockSize;
  auto Chunk = TRY(Buffer::Allocate(ChunkSize));
  // With 512-byte blocks a chunk holds 512 of them, so a Count of 1000 goes out as 512 and then
  // 488. If a write fails, the chunks before it stay written.
  for (UINT64 Done = 0; Done < Count;) {
    const UINT64 Blocks = std::min(PerChunk, Count - Done);
    for (UINT64 Block = 0; Block < Blocks; Block++) {
      Fill(First + Done + Block, MutableBytes(Chunk).subspan(Block * BlockSize, BlockSize));
    }
    TRY(Media.Write(First + Done, Bytes(Chunk).first(Blocks * BlockSize)));
    Done += Blocks;
  }
  return EFI_SUCCESS;
}

Result<DRIVE_STATE_BLOCK> LoadDriveState(DriveMedia& Store, bool& Fresh) {
  if (Store.Size() < DRIVE_STATE_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  DRIVE_STATE_BLOCK State{};
  TRY(Store.Read(0, AsBytes(State)));
  Fresh = State.Signature != DRIVE_STATE_SIGNATURE;
  // The new block exists only in memory until the caller saves it.
  if (Fresh) {
    State = DRIVE_STATE_BLOCK{};
    State.Signature = DRIVE_STATE_SIGNATURE;
    State.DataKey = 1;
  }
  return State;
}

EFI_STATUS SaveDriveState(DriveMedia& Store, const DRIVE_STATE_BLOCK& State) {
  return Store.Write(0, AsBytes(State));
}

// A 64-bit mix of the key and the block's place; the same key always reads the same.
void FillScrambled(UINT64 Key, UINT64 Lba, MutableBytes Block) {
  UINT64 Value = Key * 0x9E3779B97F4A7C15ULL ^ (Lba + 1) * 0xBF58476D1CE4E5B9ULL;
  // Each word is mixed from the one before, so words must be generated in order.
  for (UINTN Offset = 0; Offset + sizeof(Value) <= Block.size(); Offset += sizeof(Value)) {
    Value ^= Value >> 31;
    Value *= 0x94D049BB133111EBULL;
    Value ^= Value >> 29;
    std::memcpy(Block.data() + Offset, &Value, sizeof(Value));
  }
}
