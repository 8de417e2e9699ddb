// The crypto service: SHA-256 digests, and RSA-2048 signatures over SHA-256 with PKCS #1 v1.5
// padding and the exponent 65537.
#include "common/rsa.h"
#include "include/platform_services.h"
#include "platform/services.h"

namespace {

EFI_STATUS Verify(const void* const* DataPointers, const UINTN* DataSizes, UINTN Count,
                  const UINT8* Key, UINTN KeySize, const UINT8* Signature, UINTN SignatureSize,
                  UINTN HashId) {
  if (HashId != HASH_ID_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if ((Count != 0 && (DataPointers == nullptr || DataSizes == nullptr)) || Key == nullptr ||
      Signature == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Sha256Hash Hash;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (DataPointers[Index] == nullptr && DataSizes[Index] != 0) {
      return EFI_INVALID_PARAMETER;
    }
    Hash.Update({static_cast<const UINT8*>(DataPointers[Index]), DataSizes[Index]});
  }
  return RsaVerifySha256({Key, KeySize}, {Signature, SignatureSize}, Hash.Final());
}

/// *DigestSize gives the room at Digest and receives the digest's size.
EFI_STATUS Hash(UINTN HashId, const void* Data, UINTN Size, UINT8* Digest, UINTN* DigestSize) {
  if (HashId != HASH_ID_SHA256) {
    return EFI_UNSUPPORTED;
  }
  if (DigestSize == nullptr || (Data == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const SHA256_DIGEST Result = Sha256({static_cast<const UINT8*>(Data), Size});
  const UINTN Room = std::exchange(*DigestSize, Result.size());
  if (Digest == nullptr || Room < Result.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::ranges::copy(Result, Digest);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartCryptoService() { return Provide<QZ_IMAGE_CRYPTO_PROTOCOL>({Verify, Hash}); }
