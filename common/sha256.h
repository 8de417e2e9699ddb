// SHA-256: the digest of the crypto service, and the one that a camera controller checks over the
// firmware written to it.
#pragma once

#include "framework/bytes.h"

using SHA256_DIGEST = std::array<UINT8, 32>;

/// Hashes data that arrives in pieces of any size.
class Sha256Hash {
 public:
  Sha256Hash();

  void Update(Bytes Data);
  /// The digest, most significant byte first. The hash is spent afterwards.
  SHA256_DIGEST Final();

 private:
  void Compress(Bytes Block);

  std::array<UINT32, 8> mState;
  std::array<UINT8, 64> mBlock{};
  UINTN mFilled = 0;
  UINT64 mLength = 0;
};

SHA256_DIGEST Sha256(Bytes Data);
