// Unsigned integers of a few hundred bytes, as the signer's RSA key needs them.
#pragma once

#include "framework/bytes.h"

/// Little-endian bytes, least significant first. A normalised number has no leading zero bytes;
/// zero has a length of 1.
struct BIG_NUMBER {
  static constexpr UINT16 Capacity = 769;

  std::array<UINT8, Capacity> Digits{};
  UINT16 Length = 1;

  Bytes Used() const { return Bytes(Digits).first(Length); }
};

BIG_NUMBER BigFromBytes(Bytes LittleEndian);
/// The low Size bytes, zero-extended.
void BigToBytes(const BIG_NUMBER& Number, MutableBytes LittleEndian);

std::strong_ordering BigCompare(const BIG_NUMBER& Left, const BIG_NUMBER& Right);
/// Reports a carry out of the capacity, which the sum then lacks.
bool BigAdd(BIG_NUMBER& Sum, const BIG_NUMBER& Left, const BIG_NUMBER& Right);
/// A borrow out of the top leaves the whole capacity in use.
void BigSubtract(BIG_NUMBER& Difference, const BIG_NUMBER& Left, const BIG_NUMBER& Right);
/// The product, cut to the capacity.
void BigMultiply(BIG_NUMBER& Product, const BIG_NUMBER& Left, const BIG_NUMBER& Right);
/// Halves the number and gives the bit that fell out.
bool BigShiftRightBit(BIG_NUMBER& Number);
/// Multiplies by 256 to the power Count; bytes beyond the capacity are lost.
void BigShiftLeftBytes(BIG_NUMBER& Number, UINT16 Count);
/// Divides by 256 to the power Count.
void BigDropLowBytes(BIG_NUMBER& Number, UINT16 Count);
/// Keeps the number modulo 256 to the power Count.
void BigKeepLowBytes(BIG_NUMBER& Number, UINT16 Count);
/// Number modulo a nonzero Modulus, by shifted subtraction.
void BigReduce(BIG_NUMBER& Number, const BIG_NUMBER& Modulus);

/// A modulus with its Montgomery constants, where R is 256 to the power Size.
struct MONTGOMERY_MODULUS {
  BIG_NUMBER Modulus;
  BIG_NUMBER Factor;    // -Modulus^-1 mod R
  BIG_NUMBER InverseR;  // R^-1 mod Modulus
  UINT16 Size;          // bytes
};

/// Left x Right x R^-1 mod Modulus, for numbers below the modulus.
BIG_NUMBER MontgomeryMultiply(const BIG_NUMBER& Left, const BIG_NUMBER& Right,
                              const MONTGOMERY_MODULUS& Modulus);
BIG_NUMBER ToMontgomery(const BIG_NUMBER& Number, const MONTGOMERY_MODULUS& Modulus);
BIG_NUMBER FromMontgomery(const BIG_NUMBER& Number, const MONTGOMERY_MODULUS& Modulus);
/// Base to the power Exponent modulo the modulus. The exponent is odd, as public exponents are.
BIG_NUMBER ModularPower(const BIG_NUMBER& Base, UINT32 Exponent, const MONTGOMERY_MODULUS& Modulus);
