// Views of bytes, checked arithmetic, and the one reader that outside bytes go through.
#pragma once

#include "framework/result.h"

using Bytes = std::span<const UINT8>;
using MutableBytes = std::span<UINT8>;

template <class T>
concept Record = std::is_trivially_copyable_v<T>;

/// The bytes of a record, or of the elements of a contiguous range.
template <class T>
auto AsBytes(T&& Value) {
  if constexpr (std::ranges::contiguous_range<T>) {
    const std::span Items(std::ranges::data(Value), std::ranges::size(Value));
    using Byte = std::conditional_t<std::is_const_v<typename decltype(Items)::element_type>,
                                    const UINT8, UINT8>;
    return std::span<Byte>(reinterpret_cast<Byte*>(Items.data()), Items.size_bytes());
  } else {
    static_assert(Record<std::remove_cvref_t<T>>);
    return AsBytes(std::span<std::remove_reference_t<T>>(&Value, 1));
  }
}

/// Copies as much of Source as fits and returns how many bytes that is. The two may overlap.
UINTN CopyMemBounded(MutableBytes Destination, Bytes Source);

/// Zeroes memory in a way that the optimiser cannot remove.
void Wipe(MutableBytes Memory);

bool IsAllZero(Bytes Data);
bool SameBytes(Bytes Left, Bytes Right);

template <std::unsigned_integral T>
Result<T> CheckedAdd(T Left, std::type_identity_t<T> Right) {
  T Sum;
  if (__builtin_add_overflow(Left, Right, &Sum)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Sum;
}

template <std::unsigned_integral T>
Result<T> CheckedMultiply(T Left, std::type_identity_t<T> Right) {
  T Product;
  if (__builtin_mul_overflow(Left, Right, &Product)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Product;
}

constexpr UINT64 DivideRoundingUp(UINT64 Value, UINT64 Divisor) {
  return Value / Divisor + (Value % Divisor != 0 ? 1 : 0);
}

/// Whether Count items from First on lie within the first Total.
constexpr bool FitsWithin(UINT64 First, UINT64 Count, UINT64 Total) {
  return First <= Total && Count <= Total - First;
}

constexpr bool HasBit(UINT64 Value, unsigned Bit) { return ((Value >> Bit) & 1) != 0; }

/// Size bytes from Offset on; EFI_BAD_BUFFER_SIZE when they are not all there.
Result<Bytes> Slice(Bytes Data, UINT64 Offset, UINT64 Size);

/// The little-endian record at Offset, whatever its alignment.
template <Record T>
Result<T> ReadAt(Bytes Data, UINT64 Offset = 0) {
  const Bytes Source = TRY(Slice(Data, Offset, sizeof(T)));
  T Value;
  std::memcpy(&Value, Source.data(), sizeof(T));
  return Value;
}

/// Reads outside bytes in order. Reading past their end gives EFI_BAD_BUFFER_SIZE and takes
/// nothing.
class ByteReader {
 public:
  explicit ByteReader(Bytes Data) : mRest(Data) {}

  Bytes Rest() const { return mRest; }
  bool AtEnd() const { return mRest.empty(); }

  Result<Bytes> Take(UINT64 Size);
  EFI_STATUS Skip(UINT64 Size) { return Take(Size).Status(); }

  template <Record T>
  Result<T> Read() {
    return ReadAt<T>(TRY(Take(sizeof(T))));
  }

  template <std::unsigned_integral T>
  Result<T> ReadBigEndian() {
    return std::byteswap(TRY(Read<T>()));
  }

 private:
  Bytes mRest;
};

/// Fills a buffer in order. Once something does not fit, nothing more is written and Finish fails.
class ByteWriter {
 public:
  explicit ByteWriter(MutableBytes Destination) : mDestination(Destination) {}

  void Append(Bytes Data);

  template <Record T>
  void Write(const T& Value) {
    Append(AsBytes(Value));
  }

  template <std::unsigned_integral T>
  void WriteBigEndian(T Value) {
    Write(std::byteswap(Value));
  }

  /// What was written, or EFI_BUFFER_TOO_SMALL.
  Result<MutableBytes> Finish() const;

 private:
  MutableBytes mDestination;
  UINTN mUsed = 0;
  bool mOverflowed = false;
};
