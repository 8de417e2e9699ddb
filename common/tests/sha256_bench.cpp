// The speed of SHA-256 against the system's sha256sum over the same 64 MiB.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "tests/fake/bench.h"

namespace {

constexpr UINTN Size = 64 << 20;

TEST(Sha256Bench, ReachesMostOfTheSpeedOfSha256sum) {
  std::vector<UINT8> Data(Size);
  for (UINTN Index = 0; Index < Data.size(); Index++) {
    Data[Index] = static_cast<UINT8>(Index * 2654435761U >> 13);
  }
  const std::string File = testing::TempDir() + "sha256-bench.bin";
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Size));

  // The file is in the page cache after the first run, so sha256sum pays for little but hashing.
  const std::string Command = "sha256sum " + File + " >/dev/null";
  const double Theirs = Fake::MedianSeconds([&] { ASSERT_EQ(std::system(Command.c_str()), 0); });
  SHA256_DIGEST Digest{};
  const double Ours = Fake::MedianSeconds([&] { Digest = Sha256(Data); });
  unlink(File.c_str());
  EXPECT_NE(Digest, SHA256_DIGEST{});

  Fake::ReportFigure("sha256-speed-of-sha256sum", Theirs / Ours, "ratio");
  Fake::ReportFigure("sha256-speed", Size / Ours / (1 << 20), "MiB/s");
  EXPECT_GE(Theirs / Ours, 0.8);
}

}  // namespace
