// SHA-256 and the RSA check, judged by Python's hashlib and by signatures that openssl makes with
// a key generated for this run.
#include <string>
#include <vector>

#include "common/rsa.h"
#include "tests/fake/signer.h"
#include "tests/fake/test.h"

namespace {

using ByteString = std::vector<UINT8>;

std::string Hex(Bytes Data) {
  std::string Text;
  for (const UINT8 Byte : Data) {
    Text += std::format("{:02x}", Byte);
  }
  return Text;
}

ByteString Pattern(UINTN Size) {
  ByteString Data(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Index * 7 + (Index >> 8));
  }
  return Data;
}

TEST(Sha256, KnownAnswers) {
  const std::string Long(1000000, 'a');
  const std::pair<std::string_view, std::string_view> Cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Long, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [Message, Digest] : Cases) {
    EXPECT_EQ(Hex(Sha256(AsBytes(Message))), Digest) << Message.substr(0, 20);
  }
}

// Lengths around the padding's boundaries, fed whole and in awkward pieces, so that whole blocks
// are hashed both in place and gathered.
TEST(Sha256, AgreesWithHashlibInPieces) {
  const UINTN Lengths[] = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4159};
  std::string Script =
      "python3 -c 'import hashlib,sys\nfor n in sys.argv[1:]:\n"
      " d=bytes((i*7+(i>>8))&255 for i in range(int(n)))\n"
      " print(hashlib.sha256(d).hexdigest())'";
  for (const UINTN Length : Lengths) {
    Script += " " + std::to_string(Length);
  }
  const std::string Expected = Fake::RunCommand(Script);
  UINTN Line = 0;
  for (const UINTN Length : Lengths) {
    const std::string Digest = Expected.substr(Line++ * 65, 64);
    const ByteString Data = Pattern(Length);
    EXPECT_EQ(Hex(Sha256(Data)), Digest) << Length;
    for (const UINTN Piece : {1, 3, 63, 65, 130}) {
      Sha256Hash Hash;
      for (UINTN Offset = 0; Offset < Data.size(); Offset += Piece) {
        Hash.Update(Bytes(Data).subspan(Offset, std::min(Piece, Data.size() - Offset)));
      }
      EXPECT_EQ(Hex(Hash.Final()), Digest) << Length << " in pieces of " << Piece;
    }
  }
}

/// Two keys made for this run, and openssl's signatures over a message with the first.
class RsaKeys : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    First = new Fake::TestSigner;
    Second = new Fake::TestSigner;
  }
  static void TearDownTestSuite() {
    delete First;
    delete Second;
  }

  static ByteString Message() { return Pattern(3000); }

  static inline Fake::TestSigner* First;
  static inline Fake::TestSigner* Second;
};

TEST_F(RsaKeys, OpensslSignaturesCheckAndForgeriesDoNot) {
  const ByteString Key = First->Modulus();
  const ByteString Good = First->Sign(Message());
  ASSERT_EQ(Key.size(), 256u);
  ASSERT_EQ(Good.size(), 256u);
  const SHA256_DIGEST Digest = Sha256(Message());
  EXPECT_EQ(RsaVerifySha256(Key, Good, Digest), EFI_SUCCESS);

  ByteString Flipped = Good;
  Flipped[100] ^= 0x01;
  ByteString OtherMessage = Message();
  OtherMessage.back() ^= 0x80;
  const struct {
    const char* What;
    ByteString Key, Signature;
    SHA256_DIGEST Digest;
  } Forgeries[] = {
      {"a flipped signature bit", Key, Flipped, Digest},
      {"another message", Key, Good, Sha256(OtherMessage)},
      {"another key", Second->Modulus(), Good, Digest},
      {"a SHA-1 signature", Key, First->Sign(Message(), "sha1"), Digest},
      {"a signature as large as the modulus", Key, Key, Digest},
      {"a signature of zero", Key, ByteString(256), Digest},
  };
  for (const auto& Forgery : Forgeries) {
    EXPECT_EQ(RsaVerifySha256(Forgery.Key, Forgery.Signature, Forgery.Digest),
              EFI_SECURITY_VIOLATION)
        << Forgery.What;
  }
}

TEST_F(RsaKeys, RefusesKeysAndSignaturesOfTheWrongShape) {
  const ByteString Key = First->Modulus();
  const ByteString Good = First->Sign(Message());
  const SHA256_DIGEST Digest = Sha256(Message());
  ByteString Even = Key;
  Even.back() &= 0xFE;
  ByteString Short = Key;
  Short[0] = 0x7F;
  const std::pair<ByteString, ByteString> Cases[] = {
      {ByteString(Key.begin(), Key.end() - 1), Good},
      {Key, ByteString(Good.begin(), Good.end() - 1)},
      {Even, Good},
      {Short, Good},
  };
  for (const auto& [CaseKey, Signature] : Cases) {
    EXPECT_EQ(RsaVerifySha256(CaseKey, Signature, Digest), EFI_INVALID_PARAMETER);
  }
}

}  // namespace
