// The big-number arithmetic and the digest recovery, judged by Python's hashlib and pow
// with a key made afresh for each run.
#include "camera-update/signed_digest.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "camera-update/tests/test_signer.h"
#include "tests/fake/test.h"

namespace {

using ByteString = std::vector<UINT8>;
using TestSigner::AskSigner;
using TestSigner::FromHex;
using TestSigner::Hex;

ByteString Pattern(UINTN Size, UINT8 Seed = 0) {
  ByteString Data(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>(Index * 7 + Seed + (Index >> 8));
  }
  return Data;
}

BIG_NUMBER Number(std::initializer_list<UINT8> LittleEndian) {
  return BigFromBytes(ByteString(LittleEndian));
}

TEST(BigNumber, CarriesBorrowsAndShifts) {
  BIG_NUMBER Result;
  EXPECT_FALSE(BigAdd(Result, Number({0xFF, 0xFF}), Number({1})));
  EXPECT_EQ(BigCompare(Result, Number({0, 0, 1})), std::strong_ordering::equal);

  BigSubtract(Result, Number({0, 0, 1}), Number({1}));
  EXPECT_EQ(BigCompare(Result, Number({0xFF, 0xFF})), std::strong_ordering::equal);
  EXPECT_EQ(Result.Length, 2);

  BigSubtract(Result, Number({1}), Number({2}));
  EXPECT_EQ(Result.Length, BIG_NUMBER::Capacity) << "a borrow out of the top";

  BigMultiply(Result, Number({0xFF, 0xFF}), Number({0xFF, 0xFF}));
  EXPECT_EQ(BigCompare(Result, Number({0x01, 0x00, 0xFE, 0xFF})), std::strong_ordering::equal);

  BIG_NUMBER Odd = Number({0x03, 0x01});
  EXPECT_TRUE(BigShiftRightBit(Odd));
  EXPECT_EQ(BigCompare(Odd, Number({0x81})), std::strong_ordering::equal);

  BIG_NUMBER Shifted = Number({0x12, 0x34});
  BigShiftLeftBytes(Shifted, 3);
  EXPECT_EQ(BigCompare(Shifted, Number({0, 0, 0, 0x12, 0x34})), std::strong_ordering::equal);
  BigDropLowBytes(Shifted, 4);
  EXPECT_EQ(BigCompare(Shifted, Number({0x34})), std::strong_ordering::equal);

  BIG_NUMBER Zero = Number({0, 0, 0});
  EXPECT_EQ(Zero.Length, 1);
  BigShiftLeftBytes(Zero, 5);
  EXPECT_EQ(Zero.Length, 1);

  BIG_NUMBER Big = Number({0x10, 0x20, 0x30, 0x40, 0x50});
  BigReduce(Big, Number({0x07, 0x01}));  // 0x5040302010 mod 0x107 = 7
  EXPECT_EQ(BigCompare(Big, Number({0x07})), std::strong_ordering::equal);
}

class SignerKey : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937 Random(13);
    Messages = {ByteString{0}, ByteString{1}, ByteString{2}, ByteString(32, 0xFF)};
    for (int Count = 0; Count < 12; Count++) {
      ByteString Message(Random() % 32 + 1);
      for (UINT8& Byte : Message) {
        Byte = static_cast<UINT8>(Random());
      }
      Messages.push_back(Message);
    }
    std::vector<std::string> Commands = {"key"};
    for (const auto& Message : Messages) {
      Commands.push_back("power " + Hex(Message));
    }
    Payloads = {ShuffledPayload(Random), IndexZeroPayload(), OutOfRangePayload()};
    for (const auto& Payload : Payloads) {
      Commands.push_back("sign " + Hex(Payload));
    }
    Answers = AskSigner(Commands);

    std::istringstream Key(Answers[0]);
    std::string Modulus, Factor, InverseR;
    Key >> Modulus >> Factor >> InverseR;
    std::ranges::copy(FromHex(Modulus), TheKey.Modulus.begin());
    std::ranges::copy(FromHex(Factor), TheKey.MontgomeryFactor.begin());
    std::ranges::copy(FromHex(InverseR), TheKey.InverseR.begin());
  }

  /// Triples in a random order that spell the digest of Pattern(100), then random bytes.
  static ByteString ShuffledPayload(std::mt19937& Random) {
    const SHA256_DIGEST Digest = Sha256(Pattern(100));
    ByteString Payload(150);
    for (UINT8& Byte : Payload) {
      Byte = static_cast<UINT8>(Random());
    }
    std::array<UINT8, 32> Order;
    std::iota(Order.begin(), Order.end(), 0);
    std::ranges::shuffle(Order, Random);
    for (UINTN Triple = 0; Triple < 32; Triple++) {
      Payload[3 * Triple + 1] = Digest[Order[Triple]];
      Payload[3 * Triple + 2] = Order[Triple];
    }
    return Payload;
  }

  static ByteString IndexZeroPayload() {
    ByteString Payload(150);
    for (UINTN Triple = 0; Triple < 32; Triple++) {
      Payload[3 * Triple] = 0xAA;
      Payload[3 * Triple + 1] = static_cast<UINT8>(Triple + 1);
    }
    return Payload;
  }

  /// Indexes of 32 and above name no digest byte.
  static ByteString OutOfRangePayload() {
    ByteString Payload(150);
    for (UINTN Triple = 0; Triple < 32; Triple++) {
      Payload[3 * Triple + 1] = 0x5A;
      Payload[3 * Triple + 2] = static_cast<UINT8>(Triple % 2 == 0 ? Triple : 32 + Triple);
    }
    return Payload;
  }

  static SHA256_DIGEST Recover(UINTN Payload) {
    const ByteString Trailer = FromHex(Answers[1 + Messages.size() + Payload]);
    SHA256_DIGEST Digest;
    EXPECT_EQ(RecoverSignedDigest(TheKey, Trailer, Digest), EFI_SUCCESS);
    return Digest;
  }

  static inline std::vector<ByteString> Messages;
  static inline std::vector<ByteString> Payloads;
  static inline std::vector<std::string> Answers;
  static inline CAMERA_SIGNER_KEY TheKey;
};

TEST_F(SignerKey, PublicOperationAgreesWithPythonPow) {
  for (UINTN Case = 0; Case < Messages.size(); Case++) {
    ByteString Block = Messages[Case];
    Block.resize(32);
    RSA_CONTEXT Context;
    ASSERT_EQ(RsaLoadBlock(Context, TheKey, Block, 256), EFI_SUCCESS);
    std::array<UINT8, 32> Result;
    BigToBytes(RsaPublicOperation(Context), Result);
    EXPECT_EQ(Hex(Result), Answers[1 + Case]) << "message " << Hex(Messages[Case]);
  }
}

TEST_F(SignerKey, RefusesOtherSizes) {
  RSA_CONTEXT Context;
  EXPECT_EQ(RsaLoadBlock(Context, TheKey, ByteString(32), 512), EFI_UNSUPPORTED);
  EXPECT_EQ(RsaLoadBlock(Context, TheKey, ByteString(31), 256), EFI_INVALID_PARAMETER);
  SHA256_DIGEST Digest;
  EXPECT_EQ(RecoverSignedDigest(TheKey, ByteString(192), Digest), EFI_INVALID_PARAMETER);
}

TEST_F(SignerKey, RecoversTheSignedDigest) { EXPECT_EQ(Recover(0), Sha256(Pattern(100))); }

TEST_F(SignerKey, LaterTriplesWinAndForeignIndexesAreSkipped) {
  SHA256_DIGEST Expected{};
  Expected[0] = 32;
  EXPECT_EQ(Recover(1), Expected) << "every triple names byte 0: the last one's value stays";

  Expected.fill(0);
  for (UINTN Index = 0; Index < 32; Index += 2) {
    Expected[Index] = 0x5A;
  }
  EXPECT_EQ(Recover(2), Expected);
}

TEST_F(SignerKey, BlockOfOneOpensToOneAndNoTrailerToZeros) {
  ByteString One(32);
  One[0] = 1;
  RSA_CONTEXT Context;
  ASSERT_EQ(RsaLoadBlock(Context, TheKey, One, 256), EFI_SUCCESS);
  std::array<UINT8, 30> Payload;
  BigToBytes(RsaPublicOperation(Context), Payload);
  ByteString Expected(30);
  Expected[0] = 1;
  EXPECT_EQ(ByteString(Payload.begin(), Payload.end()), Expected);

  SHA256_DIGEST Digest;
  Digest.fill(0xEE);
  EXPECT_EQ(RecoverSignedDigest(TheKey, {}, Digest), EFI_SUCCESS);
  EXPECT_EQ(Digest, SHA256_DIGEST{});
}

}  // namespace
