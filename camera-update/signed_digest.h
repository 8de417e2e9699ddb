// The digest that a signed camera image carries in its signature trailer, recovered with the
// signer's public key.
#pragma once

#include "camera-update/big_number.h"
#include "common/sha256.h"

/// The signer's public key: a 256-bit modulus and its Montgomery constants, each little-endian.
/// The controller dictates this key size, which is far too small to resist factoring: the digest
/// tells the controller what to expect, it proves nothing about who made the image.
struct CAMERA_SIGNER_KEY {
  std::array<UINT8, 32> Modulus;
  std::array<UINT8, 32> MontgomeryFactor;  // -N^-1 mod 2^256
  std::array<UINT8, 32> InverseR;          // 2^-256 mod N
};

constexpr UINT32 SignerPublicExponent = 65537;
constexpr UINT16 SignerModulusBits = 256;
constexpr UINTN SignatureBlockSize = SignerModulusBits / 8;
constexpr UINTN SignatureTrailerSize = 160;

/// One RSA block of a trailer and the key that it is to be opened with.
struct RSA_CONTEXT {
  MONTGOMERY_MODULUS Key;
  UINT16 BlockSize;
  UINT16 PayloadSize;
  BIG_NUMBER Message;
};

/// Selects the key for the modulus size and loads a block, least significant byte first.
/// EFI_UNSUPPORTED for a size without a key; EFI_INVALID_PARAMETER for a block of another size.
EFI_STATUS RsaLoadBlock(RSA_CONTEXT& Context, const CAMERA_SIGNER_KEY& Key, Bytes Block,
                        UINT16 ModulusBits);

/// Message^65537 mod N.
BIG_NUMBER RsaPublicOperation(const RSA_CONTEXT& Context);

/// Opens each 32-byte block of the trailer, keeps its 30 low bytes, and reads the digest from the
/// (filler, value, index) triples that they spell. An empty trailer gives a digest of zeros;
/// EFI_INVALID_PARAMETER for a trailer longer than 160 bytes.
EFI_STATUS RecoverSignedDigest(const CAMERA_SIGNER_KEY& Key, Bytes Trailer, SHA256_DIGEST& Digest);
