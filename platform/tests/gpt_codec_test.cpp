// The codec of the partition table backup: every input comes back exactly, the worst case stays
// within its bound, and a damaged stream is refused rather than read past its end.
#include "platform/gpt_codec.h"

#include "tests/fake/test.h"

namespace {

class GptCodecTest : public Fake::FirmwareTest {};

std::vector<UINT8> RoundTrip(const std::vector<UINT8>& Data) {
  auto Packed = PackRuns(Data);
  EXPECT_TRUE(Packed);
  EXPECT_LE(Packed->size(), PackedRunsLimit(Data.size()));
  auto Unpacked = UnpackRuns(*Packed, Data.size());
  EXPECT_TRUE(Unpacked);
  return {Unpacked->begin(), Unpacked->end()};
}

TEST_F(GptCodecTest, EveryInputComesBackExactly) {
  std::vector<UINT8> Counting(17920);
  for (UINTN Index = 0; Index < Counting.size(); Index++) {
    Counting[Index] = static_cast<UINT8>(Index * 7 + Index / 300);
  }
  std::vector<UINT8> Mixed(17920, 0);
  for (UINTN Run : {1, 2, 3, 127, 128, 129, 130, 131, 260}) {
    Mixed.insert(Mixed.begin(), Run, static_cast<UINT8>(Run));
    Mixed.insert(Mixed.begin(), {0xEE, 0x55, 0xAA});
  }
  const std::vector<std::pair<const char*, std::vector<UINT8>>> Inputs = {
      {"nothing", {}},
      {"one byte", {0x42}},
      {"all zero", std::vector<UINT8>(17920, 0)},
      {"no two bytes alike in a row", Counting},
      {"runs about every limit", Mixed},
      {"a literal stretch of exactly 128",
       std::vector<UINT8>(Counting.begin(), Counting.begin() + 128)},
  };
  for (const auto& [What, Data] : Inputs) {
    EXPECT_EQ(RoundTrip(Data), Data) << What;
  }
  const auto Zeros = PackRuns(std::vector<UINT8>(17920, 0));
  ASSERT_TRUE(Zeros);
  EXPECT_LT(Zeros->size(), 300U) << "a table is mostly zeros";
}

TEST_F(GptCodecTest, ADamagedStreamIsRefused) {
  const std::vector<UINT8> Data = {1, 2, 3, 9, 9, 9, 9, 9, 4};
  const auto Packed = PackRuns(Data);
  ASSERT_TRUE(Packed);
  const std::vector<UINT8> Whole(Packed->begin(), Packed->end());
  for (UINTN Cut = 1; Cut < Whole.size(); Cut++) {
    const auto Unpacked = UnpackRuns(std::span(Whole).first(Cut), 64);
    EXPECT_TRUE(!Unpacked || Unpacked->size() < Data.size()) << "cut at " << Cut;
  }
  EXPECT_EQ(UnpackRuns(std::vector<UINT8>{0x05, 1, 2}, 64).Status(), EFI_VOLUME_CORRUPTED)
      << "a stretch that the stream does not hold";
  EXPECT_EQ(UnpackRuns(std::vector<UINT8>{0xFF}, 64).Status(), EFI_VOLUME_CORRUPTED)
      << "a run without its byte";
  EXPECT_EQ(UnpackRuns(Whole, Data.size() - 1).Status(), EFI_VOLUME_CORRUPTED)
      << "more than the limit";
}

}  // namespace
