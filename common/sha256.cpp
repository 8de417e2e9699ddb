// The hash as FIPS 180-4 publishes it.
#include "common/sha256.h"

namespace {

constexpr std::array<UINT32, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<UINT32, 8> InitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr UINT32 BigEndian32(const UINT8* Data) {
  return (UINT32{Data[0]} << 24) | (UINT32{Data[1]} << 16) | (UINT32{Data[2]} << 8) | Data[3];
}

}  // namespace

Sha256Hash::Sha256Hash() : mState(InitialState) {}

void Sha256Hash::Compress(Bytes Block) {
  std::array<UINT32, 64> Schedule;
  for (UINTN Index = 0; Index < 16; Index++) {
    Schedule[Index] = BigEndian32(&Block[Index * 4]);
  }
  for (UINTN Index = 16; Index < 64; Index++) {
    const UINT32 Early = Schedule[Index - 15];
    const UINT32 Late = Schedule[Index - 2];
    const UINT32 Sigma0 = std::rotr(Early, 7) ^ std::rotr(Early, 18) ^ (Early >> 3);
    const UINT32 Sigma1 = std::rotr(Late, 17) ^ std::rotr(Late, 19) ^ (Late >> 10);
    Schedule[Index] = Schedule[Index - 16] + Sigma0 + Schedule[Index - 7] + Sigma1;
  }

  auto [A, B, C, D, E, F, G, H] = mState;
  for (UINTN Index = 0; Index < 64; Index++) {
    const UINT32 Sum1 = std::rotr(E, 6) ^ std::rotr(E, 11) ^ std::rotr(E, 25);
    const UINT32 Choice = (E & F) ^ (~E & G);
    const UINT32 First = H + Sum1 + Choice + RoundConstants[Index] + Schedule[Index];
    const UINT32 Sum0 = std::rotr(A, 2) ^ std::rotr(A, 13) ^ std::rotr(A, 22);
    const UINT32 Majority = (A & B) ^ (A & C) ^ (B & C);
    const UINT32 Second = Sum0 + Majority;
    H = G;
    G = F;
    F = E;
    E = D + First;
    D = C;
    C = B;
    B = A;
    A = First + Second;
  }
  const std::array<UINT32, 8> Worked = {A, B, C, D, E, F, G, H};
  for (UINTN Index = 0; Index < 8; Index++) {
    mState[Index] += Worked[Index];
  }
}

void Sha256Hash::Update(Bytes Data) {
  mLength += Data.size();
  while (!Data.empty()) {
    // Whole blocks are hashed where they lie; only the pieces around them are gathered.
    if (mFilled == 0 && Data.size() >= mBlock.size()) {
      Compress(Data.first(mBlock.size()));
      Data = Data.subspan(mBlock.size());
      continue;
    }
    const UINTN Taken = CopyMemBounded(MutableBytes(mBlock).subspan(mFilled), Data);
    mFilled += Taken;
    Data = Data.subspan(Taken);
    if (mFilled == mBlock.size()) {
      Compress(mBlock);
      mFilled = 0;
    }
  }
}

SHA256_DIGEST Sha256Hash::Final() {
  // The message length in bits, after a one bit and enough zeros to end 8 bytes before a block's.
  const UINT64 Bits = mLength * 8;
  const UINT8 One = 0x80;
  Update(Bytes(&One, 1));
  const UINT8 Zero = 0;
  while (mFilled != 56) {
    Update(Bytes(&Zero, 1));
  }
  const UINT64 Length = std::byteswap(Bits);
  Update(AsBytes(Length));

  SHA256_DIGEST Digest;
  for (UINTN Index = 0; Index < 8; Index++) {
    const UINT32 Word = std::byteswap(mState[Index]);
    std::memcpy(&Digest[Index * 4], &Word, sizeof(Word));
  }
  return Digest;
}

SHA256_DIGEST Sha256(Bytes Data) {
  Sha256Hash Hash;
  Hash.Update(Data);
  return Hash.Final();
}
