// Montgomery arithmetic on 32-bit limbs, least significant first. Only the public operation is
// done here, so nothing needs to run in constant time.
#include "common/rsa.h"

namespace {

constexpr UINTN Limbs = Rsa2048ModulusSize / sizeof(UINT32);
using Number = std::array<UINT32, Limbs>;

Number FromBigEndian(Bytes Data) {
  Number Value{};
  for (UINTN Index = 0; Index < Data.size(); Index++) {
    const UINTN Position = Data.size() - 1 - Index;
    Value[Position / 4] |= UINT32{Data[Index]} << (8 * (Position % 4));
  }
  return Value;
}

std::strong_ordering Compare(const Number& Left, const Number& Right) {
  for (UINTN Index = Limbs; Index-- > 0;) {
    if (Left[Index] != Right[Index]) {
      return Left[Index] <=> Right[Index];
    }
  }
  return std::strong_ordering::equal;
}

void Subtract(Number& Value, const Number& Modulus) {
  UINT64 Borrow = 0;
  for (UINTN Index = 0; Index < Limbs; Index++) {
    const UINT64 Difference = UINT64{Value[Index]} - Modulus[Index] - Borrow;
    Value[Index] = static_cast<UINT32>(Difference);
    Borrow = (Difference >> 32) & 1;
  }
}

struct Modulus {
  Number N;
  UINT32 Inverse;   // -N^-1 mod 2^32
  Number RSquared;  // 2^4096 mod N, which takes a number into Montgomery form
};

Modulus Prepare(const Number& N) {
  // Newton's step doubles the correct low bits; N is its own inverse modulo 8.
  UINT32 Inverse = N[0];
  for (int Step = 0; Step < 4; Step++) {
    Inverse *= 2 - N[0] * Inverse;
  }
  // Doubling 4096 times from 1 keeps the value below N with one subtraction each time.
  Number Value{1};
  for (int Bit = 0; Bit < 2 * 32 * static_cast<int>(Limbs); Bit++) {
    UINT32 Carry = 0;
    for (auto& Limb : Value) {
      const UINT32 Next = Limb >> 31;
      Limb = (Limb << 1) | Carry;
      Carry = Next;
    }
    if (Carry != 0 || Compare(Value, N) >= 0) {
      Subtract(Value, N);
    }
  }
  return {N, static_cast<UINT32>(0 - Inverse), Value};
}

/// Left x Right x 2^-2048 mod N, for values below N.
Number MontgomeryMultiply(const Number& Left, const Number& Right, const Modulus& M) {
  std::array<UINT32, Limbs + 2> Sum{};
  for (UINTN Outer = 0; Outer < Limbs; Outer++) {
    UINT64 Carry = 0;
    for (UINTN Inner = 0; Inner < Limbs; Inner++) {
      const UINT64 Term = Sum[Inner] + UINT64{Left[Inner]} * Right[Outer] + Carry;
      Sum[Inner] = static_cast<UINT32>(Term);
      Carry = Term >> 32;
    }
    UINT64 Top = Sum[Limbs] + Carry;
    Sum[Limbs] = static_cast<UINT32>(Top);
    Sum[Limbs + 1] = static_cast<UINT32>(Top >> 32);

    // Adding Factor x N clears the lowest limb, which the shift then drops.
    const UINT32 Factor = Sum[0] * M.Inverse;
    Carry = (Sum[0] + UINT64{Factor} * M.N[0]) >> 32;
    for (UINTN Inner = 1; Inner < Limbs; Inner++) {
      const UINT64 Term = Sum[Inner] + UINT64{Factor} * M.N[Inner] + Carry;
      Sum[Inner - 1] = static_cast<UINT32>(Term);
      Carry = Term >> 32;
    }
    Top = Sum[Limbs] + Carry;
    Sum[Limbs - 1] = static_cast<UINT32>(Top);
    Sum[Limbs] = Sum[Limbs + 1] + static_cast<UINT32>(Top >> 32);
    Sum[Limbs + 1] = 0;
  }
  Number Result;
  std::copy_n(Sum.begin(), Limbs, Result.begin());
  if (Sum[Limbs] != 0 || Compare(Result, M.N) >= 0) {
    Subtract(Result, M.N);
  }
  return Result;
}

/// Base^65537 mod N.
Number PublicOperation(const Number& Base, const Modulus& M) {
  const Number InForm = MontgomeryMultiply(Base, M.RSquared, M);
  Number Power = InForm;
  for (int Square = 0; Square < 16; Square++) {
    Power = MontgomeryMultiply(Power, Power, M);
  }
  Power = MontgomeryMultiply(Power, InForm, M);
  return MontgomeryMultiply(Power, Number{1}, M);
}

/// The encoded message that a good signature opens to: 00 01, filler of FF, 00, then the
/// DER DigestInfo naming SHA-256 and the digest.
std::array<UINT8, Rsa2048ModulusSize> ExpectedMessage(const SHA256_DIGEST& Digest) {
  constexpr UINT8 DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  std::array<UINT8, Rsa2048ModulusSize> Message;
  Message.fill(0xFF);
  Message[0] = 0x00;
  Message[1] = 0x01;
  const UINTN Tail = sizeof(DigestInfo) + Digest.size();
  Message[Message.size() - Tail - 1] = 0x00;
  std::ranges::copy(DigestInfo, Message.end() - Tail);
  std::ranges::copy(Digest, Message.end() - Digest.size());
  return Message;
}

}  // namespace

EFI_STATUS RsaVerifySha256(Bytes ModulusBytes, Bytes Signature, const SHA256_DIGEST& Digest) {
  if (ModulusBytes.size() != Rsa2048ModulusSize || Signature.size() != Rsa2048ModulusSize ||
      ModulusBytes[0] < 0x80 || (ModulusBytes.back() & 1) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const Modulus M = Prepare(FromBigEndian(ModulusBytes));
  const Number Value = FromBigEndian(Signature);
  if (Compare(Value, M.N) >= 0) {
    return EFI_SECURITY_VIOLATION;
  }
  const Number Opened = PublicOperation(Value, M);
  const Number Expected = FromBigEndian(ExpectedMessage(Digest));
  return Compare(Opened, Expected) == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
