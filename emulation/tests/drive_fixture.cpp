#include "emulation/tests/drive_fixture.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace DriveFixture {

namespace {

constexpr std::string_view DataMark = "CONFIDENTIAL";

}  // namespace

EFI_STATUS MemoryMedia::Read(UINT64 Lba, MutableBytes Data) {
  if (Data.size() % mBlockSize != 0 || !FitsWithin(Lba * mBlockSize, Data.size(), Bytes.size())) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data.data(), Bytes.data() + Lba * mBlockSize, Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMedia::Write(UINT64 Lba, ::Bytes Data) {
  if (Data.size() % mBlockSize != 0 || !FitsWithin(Lba * mBlockSize, Data.size(), Bytes.size())) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Bytes.data() + Lba * mBlockSize, Data.data(), Data.size());
  Writes++;
  return EFI_SUCCESS;
}

// As the machine fills a drive: the mark and a 4-byte sector counter, over and over.
void MemoryMedia::FillWithData() {
  constexpr UINTN Sector = 512;
  for (UINTN Offset = 0; Offset < Bytes.size(); Offset += DataMark.size() + 4) {
    const UINT32 Number = static_cast<UINT32>(Offset / Sector);
    const UINTN Room = std::min(Bytes.size() - Offset, DataMark.size() + 4);
    UINT8 Piece[16];
    std::memcpy(Piece, DataMark.data(), DataMark.size());
    std::memcpy(Piece + DataMark.size(), &Number, 4);
    std::memcpy(Bytes.data() + Offset, Piece, Room);
  }
}

bool MemoryMedia::HoldsData() const {
  return std::search(Bytes.begin(), Bytes.end(), DataMark.begin(), DataMark.end()) != Bytes.end();
}

bool MemoryMedia::IsAllZero() const {
  return std::ranges::all_of(Bytes, [](UINT8 Byte) { return Byte == 0; });
}

}  // namespace DriveFixture
