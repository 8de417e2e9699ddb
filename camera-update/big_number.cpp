// Byte-wise schoolbook arithmetic: the numbers are small, and each operation is easy to check.
#include "camera-update/big_number.h"

namespace {

// Cuts leading zero bytes from the length but stops at 1, so zero is a single zero byte.
// BigCompare depends on this, because it settles unequal lengths without looking at the digits.
void Normalise(BIG_NUMBER& Number) {
  while (Number.Length > 1 && Number.Digits[Number.Length - 1] == 0) {
    Number.Length--;
  }
}

}  // namespace

BIG_NUMBER BigFromBytes(Bytes LittleEndian) {
  BIG_NUMBER Number;
  Number.Length = static_cast<UINT16>(CopyMemBounded(Number.Digits, LittleEndian));
  // An empty input copies no bytes, and the floor of 1 makes a proper zero of it.
  Number.Length = std::max<UINT16>(Number.Length, 1);
  Normalise(Number);
  return Number;
}

void BigToBytes(const BIG_NUMBER& Number, MutableBytes LittleEndian) {
  // Clears the whole output first, so that a number shorter than the buffer comes out
  // zero-extended.
  std::ranges::fill(LittleEndian, 0);
  CopyMemBounded(LittleEndian, Number.Used());
}

std::strong_ordering BigCompare(const BIG_NUMBER& Left, const BIG_NUMBER& Right) {
  if (Left.Length != Right.Length) {
    return Left.Length <=> Right.Length;
  }
  // Runs from the most significant byte down, so the first difference decides.
  for (UINTN Index = Left.Length; Index-- > 0;) {
    if (Left.Digits[Index] != Right.Digits[Index]) {
      return Left.Digits[Index] <=> Right.Digits[Index];
    }
  }
  return std::strong_ordering::equal;
}

bool BigAdd(BIG_NUMBER& Sum, const BIG_NUMBER& Left, const BIG_NUMBER& Right) {
  // The shorter number is read beyond its own length, so digits above Length must be zero.
  // BigDropLowBytes and BigKeepLowBytes clear what they cut off to keep that true.
  const UINTN Length = std::max(Left.Length, Right.Length);
  UINT32 Carry = 0;
  BIG_NUMBER Result;
  for (UINTN Index = 0; Index < Length; Index++) {
    Carry += UINT32{Left.Digits[Index]} + Right.Digits[Index];
    Result.Digits[Index] = static_cast<UINT8>(Carry);
    Carry >>= 8;
  }
  Result.Length = static_cast<UINT16>(Length);
  bool Overflowed = false;
  if (Carry != 0) {
    if (Length < BIG_NUMBER::Capacity) {
      Result.Digits[Length] = static_cast<UINT8>(Carry);
      Result.Length++;
    } else {
      Overflowed = true;
    }
  }
  Normalise(Result);
  Sum = Result;
  return Overflowed;
}

void BigSubtract(BIG_NUMBER& Difference, const BIG_NUMBER& Left, const BIG_NUMBER& Right) {
  const UINTN Length = std::max(Left.Length, Right.Length);
  INT32 Borrow = 0;
  // Working in a local lets Difference be the same object as Left or Right, as BigReduce and
  // MontgomeryMultiply need.
  BIG_NUMBER Result;
  for (UINTN Index = 0; Index < Length; Index++) {
    INT32 Digit = INT32{Left.Digits[Index]} - Right.Digits[Index] - Borrow;
    // For 0x100 - 1 the low digit is -1, stored as 255 with a borrow, and the next is 1 - 0 - 1 =
    // 0, which Normalise then drops.
    Borrow = Digit < 0 ? 1 : 0;
    Result.Digits[Index] = static_cast<UINT8>(Digit + 256 * Borrow);
  }
  Result.Length = static_cast<UINT16>(Length);
  // A borrow left here means that Right exceeds Left: 1 - 2 gives 0xFF in all 769 bytes.
  if (Borrow != 0) {
    // The two's complement across the whole capacity.
    std::fill(Result.Digits.begin() + Length, Result.Digits.end(), 0xFF);
    Result.Length = BIG_NUMBER::Capacity;
  }
  Normalise(Result);
  Difference = Result;
}

void BigMultiply(BIG_NUMBER& Product, const BIG_NUMBER& Left, const BIG_NUMBER& Right) {
  BIG_NUMBER Result;
  const UINTN Length = std::min<UINTN>(Left.Length + Right.Length, BIG_NUMBER::Capacity);
  for (UINTN I = 0; I < Left.Length; I++) {
    UINT32 Carry = 0;
    for (UINTN J = 0; J < Right.Length && I + J < Length; J++) {
      // At most 255 * 255 + 255 + 255 = 65535, so the sum fits and the carry stays within one
      // byte.
      Carry += UINT32{Left.Digits[I]} * Right.Digits[J] + Result.Digits[I + J];
      Result.Digits[I + J] = static_cast<UINT8>(Carry);
      Carry >>= 8;
    }
    // Earlier rows end one place lower, so the digit here is still zero and takes the row's carry
    // whole.
    for (UINTN K = I + Right.Length; Carry != 0 && K < Length; K++) {
      Carry += Result.Digits[K];
      Result.Digits[K] = static_cast<UINT8>(Carry);
      Carry >>= 8;
    }
  }
  Result.Length = static_cast<UINT16>(Length);
  Normalise(Result);
  Product = Result;
}

// Each byte takes its top bit from the next one up: 256, stored as 00 01, becomes 80 00 and
// normalises to 128 with a length of 1.
bool BigShiftRightBit(BIG_NUMBER& Number) {
  const bool Low = (Number.Digits[0] & 1) != 0;
  for (UINTN Index = 0; Index < Number.Length; Index++) {
    const UINT8 Next = Index + 1 < Number.Length ? Number.Digits[Index + 1] : 0;
    Number.Digits[Index] = static_cast<UINT8>((Number.Digits[Index] >> 1) | (Next << 7));
  }
  Normalise(Number);
  return Low;
}

void BigShiftLeftBytes(BIG_NUMBER& Number, UINT16 Count) {
  if (Number.Length == 1 && Number.Digits[0] == 0) {
    return;
  }
  if (Count >= BIG_NUMBER::Capacity) {
    Number = BIG_NUMBER();
    return;
  }
  // Where the shift passes the capacity, just the low bytes that still have a place are kept: of
  // 700 bytes shifted by 100, 669 remain.
  const UINTN Kept = std::min<UINTN>(Number.Length, BIG_NUMBER::Capacity - Count);
  std::copy_backward(Number.Digits.begin(), Number.Digits.begin() + Kept,
                     Number.Digits.begin() + Count + Kept);
  std::fill(Number.Digits.begin(), Number.Digits.begin() + Count, 0);
  Number.Length = static_cast<UINT16>(Count + Kept);
  Normalise(Number);
}

void BigDropLowBytes(BIG_NUMBER& Number, UINT16 Count) {
  if (Count >= Number.Length) {
    Number = BIG_NUMBER();
    return;
  }
  std::copy(Number.Digits.begin() + Count, Number.Digits.begin() + Number.Length,
            Number.Digits.begin());
  // The copy leaves the old top bytes behind, and a later BigAdd or BigSubtract would read them as
  // digits.
  std::fill(Number.Digits.begin() + Number.Length - Count, Number.Digits.begin() + Number.Length,
            0);
  Number.Length = static_cast<UINT16>(Number.Length - Count);
  Normalise(Number);
}

void BigKeepLowBytes(BIG_NUMBER& Number, UINT16 Count) {
  if (Count < Number.Length) {
    std::fill(Number.Digits.begin() + Count, Number.Digits.begin() + Number.Length, 0);
    // A Count of 0 leaves the value zero, which still needs a length of 1.
    Number.Length = std::max<UINT16>(Count, 1);
    Normalise(Number);
  }
}

void BigReduce(BIG_NUMBER& Number, const BIG_NUMBER& Modulus) {
  while (BigCompare(Number, Modulus) >= 0) {
    // The largest multiple of the modulus by a power of 256 that does not exceed the number.
    BIG_NUMBER Shifted = Modulus;
    // Lining up the lengths keeps the shifted modulus within the capacity. For 2565 modulo 7 the
    // shift is 1 and 1792 comes off once, leaving 773; then the shift falls to 0 and 7 comes off
    // 110 times, leaving 3.
    UINT16 Shift = static_cast<UINT16>(Number.Length - Modulus.Length);
    BigShiftLeftBytes(Shifted, Shift);
    // Equal lengths can still leave the shifted modulus above the number. Shift is at least 1
    // then, since the outer loop has already found the unshifted modulus not to be larger.
    if (BigCompare(Shifted, Number) > 0) {
      Shifted = Modulus;
      BigShiftLeftBytes(Shifted, --Shift);
    }
    while (BigCompare(Number, Shifted) >= 0) {
      BigSubtract(Number, Number, Shifted);
    }
  }
}

// Adds the multiple of the modulus that clears the low Size bytes, then drops them. With modulus
// 251, Size 1 and Factor 205, 2 x 3 gives 6; 6 * 205 mod 256 = 206; 6 + 206 * 251 = 51712 = 202 *
// 256, so the result is 202.
BIG_NUMBER MontgomeryMultiply(const BIG_NUMBER& Left, const BIG_NUMBER& Right,
                              const MONTGOMERY_MODULUS& Modulus) {
  BIG_NUMBER Product;
  BigMultiply(Product, Left, Right);
  BIG_NUMBER Factor = Product;
  BigKeepLowBytes(Factor, Modulus.Size);
  BigMultiply(Factor, Factor, Modulus.Factor);
  BigKeepLowBytes(Factor, Modulus.Size);
  BIG_NUMBER Multiple;
  BigMultiply(Multiple, Factor, Modulus.Modulus);
  BIG_NUMBER Sum;
  const bool Overflowed = BigAdd(Sum, Product, Multiple);
  // The sum is a multiple of R, so the division is exact.
  BigDropLowBytes(Sum, Modulus.Size);
  // With both inputs below the modulus and the modulus below R, the quotient is below twice the
  // modulus, so one subtraction is enough.
  if (Overflowed || BigCompare(Sum, Modulus.Modulus) >= 0) {
    BigSubtract(Sum, Sum, Modulus.Modulus);
  }
  return Sum;
}

// Computes Number x R mod Modulus. Number's length plus Size has to fit the capacity, or the shift
// loses high bytes. With modulus 251 and R = 256, 2 becomes 10 and 3 becomes 15.
BIG_NUMBER ToMontgomery(const BIG_NUMBER& Number, const MONTGOMERY_MODULUS& Modulus) {
  BIG_NUMBER Result = Number;
  BigShiftLeftBytes(Result, Modulus.Size);
  BigReduce(Result, Modulus.Modulus);
  return Result;
}

// Multiplies R out again: MontgomeryMultiply of 10 and 15 modulo 251 gives 30, and 30 * 201 mod
// 251 = 6, the plain product of 2 and 3.
BIG_NUMBER FromMontgomery(const BIG_NUMBER& Number, const MONTGOMERY_MODULUS& Modulus) {
  BIG_NUMBER Result;
  BigMultiply(Result, Number, Modulus.InverseR);
  BigReduce(Result, Modulus.Modulus);
  return Result;
}

BIG_NUMBER ModularPower(const BIG_NUMBER& Base, UINT32 Exponent,
                        const MONTGOMERY_MODULUS& Modulus) {
  // The result starts as the base itself, so an even exponent would gain a factor: 4 would give
  // the fifth power.
  Assert((Exponent & 1) != 0);
  // Right to left: the result starts with the exponent's lowest bit, which is set.
  BIG_NUMBER Square = ToMontgomery(Base, Modulus);
  BIG_NUMBER Result = Square;
  // For exponent 5 the first pass squares to the 2nd power and skips the clear bit; the second
  // squares to the 4th and multiplies it in, giving the 5th.
  for (Exponent >>= 1; Exponent != 0; Exponent >>= 1) {
    Square = MontgomeryMultiply(Square, Square, Modulus);
    if ((Exponent & 1) != 0) {
      Result = MontgomeryMultiply(Result, Square, Modulus);
    }
  }
  return FromMontgomery(Result, Modulus);
}
