// RSA signature checks with SHA-256 and PKCS #1 v1.5 padding, for 2048-bit public keys with the
// exponent 65537.
#pragma once

#include "common/sha256.h"

inline constexpr UINTN Rsa2048ModulusSize = 256;
inline constexpr UINT32 RsaPublicExponent = 65537;

/// Checks Signature over Digest with the key's modulus; both are big-endian and 256 bytes long.
/// EFI_SECURITY_VIOLATION for a signature that does not check, including one that is not below
/// the modulus; EFI_INVALID_PARAMETER for a modulus that is not a 2048-bit odd number, or a
/// signature of another size.
EFI_STATUS RsaVerifySha256(Bytes Modulus, Bytes Signature, const SHA256_DIGEST& Digest);
