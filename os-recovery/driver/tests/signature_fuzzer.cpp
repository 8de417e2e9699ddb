// The manifest's signature check against changed keys, signatures and manifests. One manifest is
// signed with a key that openssl makes when the target starts; the input says what to change and
// how. The check passes only when nothing was changed, in any of the four byte orders that are
// accepted.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/rsa.h"
#include "framework/protocol.h"
#include "include/platform_services.h"
#include "os-recovery/driver/recovery.h"
#include "tests/fake/firmware.h"

namespace {

std::vector<UINT8> Output(const std::string& Command) {
  std::vector<UINT8> Bytes;
  FILE* Pipe = popen(Command.c_str(), "r");
  Assert(Pipe != nullptr);
  for (int Character; (Character = fgetc(Pipe)) != EOF;) {
    Bytes.push_back(static_cast<UINT8>(Character));
  }
  Assert(pclose(Pipe) == 0);
  return Bytes;
}

struct Signed {
  std::vector<UINT8> Manifest;
  std::vector<UINT8> Signature;
  std::vector<UINT8> Key;
};

Signed MakeSigned() {
  std::string Pattern =
      (std::filesystem::temp_directory_path() / "signature-fuzzer-XXXXXX").string();
  Assert(mkdtemp(Pattern.data()) != nullptr);
  const std::string Folder = Pattern;
  const std::string Key = std::string(Folder) + "/key.pem";
  const std::string Manifest = std::string(Folder) + "/recovery.mft";
  Signed Made;
  const std::string Text =
      "agent_version=1\n" + std::string(64, 'a') + "  efi/boot/bootx64.efi 1\n";
  Made.Manifest.assign(Text.begin(), Text.end());
  std::ofstream(Manifest) << Text;
  Output("openssl genrsa -out " + Key + " 2048 2>/dev/null");
  Made.Signature = Output("openssl dgst -sha256 -sign " + Key + " " + Manifest);
  const auto Modulus = Output("openssl rsa -in " + Key + " -noout -modulus");
  const std::string Hex(Modulus.begin() + 8, Modulus.begin() + 8 + 512);
  for (UINTN Index = 0; Index < 256; Index++) {
    Made.Key.push_back(static_cast<UINT8>(std::stoul(Hex.substr(2 * Index, 2), nullptr, 16)));
  }
  Output("rm -r " + Folder);
  return Made;
}

EFI_STATUS Verify(const void* const* Pieces, const UINTN* Sizes, UINTN Count, const UINT8* Key,
                  UINTN KeySize, const UINT8* Signature, UINTN SignatureSize, UINTN HashId) {
  if (Count != 1 || HashId != HASH_ID_SHA256) {
    return EFI_UNSUPPORTED;
  }
  return RsaVerifySha256({Key, KeySize}, {Signature, SignatureSize},
                         Sha256({static_cast<const UINT8*>(Pieces[0]), Sizes[0]}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  static const Signed Good = MakeSigned();
  static QZ_IMAGE_CRYPTO_PROTOCOL Crypto{Verify, nullptr};
  if (Size < 1) {
    return 0;
  }
  // Byte 0: bit 0 reverses the key, bit 1 the signature, bits 2-3 choose what the rest changes.
  std::vector<UINT8> Key = Good.Key;
  std::vector<UINT8> Signature = Good.Signature;
  std::vector<UINT8> Manifest = Good.Manifest;
  if ((Data[0] & 1) != 0) {
    std::ranges::reverse(Key);
  }
  if ((Data[0] & 2) != 0) {
    std::ranges::reverse(Signature);
  }
  std::vector<UINT8>& Changed = (Data[0] >> 2) % 3 == 0   ? Key
                                : (Data[0] >> 2) % 3 == 1 ? Signature
                                                          : Manifest;
  bool Unchanged = true;
  for (size_t Index = 1; Index < Size; Index++) {
    if (Index - 1 < Changed.size()) {
      Changed[Index - 1] ^= Data[Index];
      Unchanged = Unchanged && Data[Index] == 0;
    } else {
      Changed.push_back(Data[Index]);
      Unchanged = false;
    }
  }
  EFI_STATUS Status = EFI_NOT_STARTED;
  const auto Ending = Machine.Run([&] {
    if (!IsInstalled<QZ_IMAGE_CRYPTO_PROTOCOL>()) {
      Assert(static_cast<bool>(Install(Crypto)));
    }
    Status = VerifyManifestSignature(Manifest, Signature, Key);
  });
  Assert(Ending == Fake::Ending::Returned);
  Assert(Status == (Unchanged ? EFI_SUCCESS : RECOVERY_BAD_SIGNATURE));
  return 0;
}
