// The trailer is a series of RSA blocks made with the signer's private key.
#include "camera-update/signed_digest.h"

EFI_STATUS RsaLoadBlock(RSA_CONTEXT& Context, const CAMERA_SIGNER_KEY& Key, Bytes Block,
                        UINT16 ModulusBits) {
  if (ModulusBits != SignerModulusBits) {
    return EFI_UNSUPPORTED;
  }
  if (Block.size() != SignatureBlockSize) {
    return EFI_INVALID_PARAMETER;
  }
  Context.Key = {.Modulus = BigFromBytes(Key.Modulus),
                 .Factor = BigFromBytes(Key.MontgomeryFactor),
                 .InverseR = BigFromBytes(Key.InverseR),
                 .Size = static_cast<UINT16>(SignatureBlockSize)};
  Context.BlockSize = static_cast<UINT16>(SignatureBlockSize);
  Context.PayloadSize = static_cast<UINT16>(SignatureBlockSize - 2);
  Context.Message = BigFromBytes(Block);
  return EFI_SUCCESS;
}

BIG_NUMBER RsaPublicOperation(const RSA_CONTEXT& Context) {
  return ModularPower(Context.Message, SignerPublicExponent, Context.Key);
}

EFI_STATUS RecoverSignedDigest(const CAMERA_SIGNER_KEY& Key, Bytes Trailer, SHA256_DIGEST& Digest) {
  constexpr UINTN Blocks = SignatureTrailerSize / SignatureBlockSize;
  constexpr UINTN PayloadPerBlock = SignatureBlockSize - 2;
  if (Trailer.size() > SignatureTrailerSize) {
    return EFI_INVALID_PARAMETER;
  }
  std::array<UINT8, Blocks * PayloadPerBlock> Payload{};
  for (UINTN Block = 0; Block < Trailer.size() / SignatureBlockSize; Block++) {
    RSA_CONTEXT Context;
    TRY(RsaLoadBlock(Context, Key, Trailer.subspan(Block * SignatureBlockSize, SignatureBlockSize),
                     SignerModulusBits));
    BigToBytes(RsaPublicOperation(Context),
               MutableBytes(Payload).subspan(Block * PayloadPerBlock, Context.PayloadSize));
  }

  Digest.fill(0);
  for (UINTN Triple = 0; Triple < Digest.size(); Triple++) {
    const UINT8 Value = Payload[3 * Triple + 1];
    const UINT8 Index = Payload[3 * Triple + 2];
    if (Index < Digest.size()) {
      Digest[Index] = Value;
    }
  }
  return EFI_SUCCESS;
}
