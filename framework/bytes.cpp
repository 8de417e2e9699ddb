#include "framework/bytes.h"

UINTN CopyMemBounded(MutableBytes Destination, Bytes Source) {
  const UINTN Count = std::min(Destination.size(), Source.size());
  if (Count != 0) {
    std::memmove(Destination.data(), Source.data(), Count);
  }
  return Count;
}

void Wipe(MutableBytes Memory) {
  std::ranges::fill(Memory, 0);
  asm volatile("" : : "r"(Memory.data()) : "memory");
}

bool IsAllZero(Bytes Data) {
  // Each byte equals the one before it, and the first is zero.
  return Data.empty() || (Data[0] == 0 && SameBytes(Data.first(Data.size() - 1), Data.subspan(1)));
}

bool SameBytes(Bytes Left, Bytes Right) {
  return Left.size() == Right.size() &&
         (Left.empty() || std::memcmp(Left.data(), Right.data(), Left.size()) == 0);
}

Result<Bytes> Slice(Bytes Data, UINT64 Offset, UINT64 Size) {
  if (!FitsWithin(Offset, Size, Data.size())) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Data.subspan(Offset, Size);
}

Result<Bytes> ByteReader::Take(UINT64 Size) {
  const Bytes Taken = TRY(Slice(mRest, 0, Size));
  mRest = mRest.subspan(Size);
  return Taken;
}

void ByteWriter::Append(Bytes Data) {
  mOverflowed = mOverflowed || !FitsWithin(mUsed, Data.size(), mDestination.size());
  if (!mOverflowed) {
    mUsed += CopyMemBounded(mDestination.subspan(mUsed), Data);
  }
}

Result<MutableBytes> ByteWriter::Finish() const {
  if (mOverflowed) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return mDestination.first(mUsed);
}
