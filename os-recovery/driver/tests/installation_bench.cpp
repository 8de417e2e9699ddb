// The cost of an installation: against the least that the same files cost when they are only
// copied, hashed twice and read back, and its growth with the number of manifest entries.
#include <cstdio>

#include "common/files.h"
#include "common/services.h"
#include "common/sha256.h"
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/tests/recovery_fixture.h"
#include "tests/fake/bench.h"

namespace RecoveryTest {
namespace {

struct Medium {
  std::vector<std::u16string> Paths;
  std::string Manifest;
};

std::string HexDigest(const std::vector<UINT8>& Data) {
  const SHA256_DIGEST Digest = Sha256(Data);
  std::string Text;
  for (const UINT8 Byte : Digest) {
    char Pair[3];
    std::snprintf(Pair, sizeof(Pair), "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

/// Count files of Size bytes, a hundred to a directory, with their signed manifest.
Medium PutFiles(Fake::Volume& Volume, UINTN Count, UINTN Size) {
  Medium Made;
  Made.Manifest = "agent_version=1\n";
  for (UINTN Index = 0; Index < Count; Index++) {
    std::vector<UINT8> Data(Size);
    for (UINTN Byte = 0; Byte < Size; Byte++) {
      Data[Byte] = static_cast<UINT8>((Index * 7919 + Byte) * 2654435761U >> 13);
    }
    const std::string Name =
        "files/" + std::to_string(Index / 100) + "/" + std::to_string(Index) + ".bin";
    Made.Manifest += HexDigest(Data) + "  " + Name + " " + std::to_string(Size) + "\n";
    std::u16string Path = u"\\" + Fake::Utf16(Name);
    std::ranges::replace(Path, u'/', u'\\');
    Volume.Put(Path, Data);
    Made.Paths.push_back(Path);
  }
  Volume.Put(u"\\recovery.mft", Data(Made.Manifest));
  Volume.Put(u"\\recovery.sig", Signer().Sign(Data(Made.Manifest)));
  return Made;
}

class InstallationBench : public RecoveryFixture {
 protected:
  /// Seconds of one installation of what the local drive holds, into an empty partition.
  double Install() {
    InMachine([&] {
      UseAgentKey();
      ASSERT_EQ(AddCandidate(SourceLocalDrive), EFI_SUCCESS);
    });
    const double Seconds = Fake::MedianSeconds(
        [&] {
          Fake::Volume Esp{u"NO NAME", 1ULL << 31};
          InMachine([&] {
            ASSERT_EQ(InstallCandidate(Esp.Handle(), *Recovery().Candidates[0], 1), EFI_SUCCESS);
          });
        },
        5);
    InMachine([] { FreeCandidates(); });
    return Seconds;
  }

  /// The same files copied, hashed after the read and after the read-back, and nothing else.
  double BareCopy(const Fake::Volume& Local, const Medium& Made) {
    return Fake::MedianSeconds(
        [&] {
          Fake::Volume Esp{u"NO NAME", 1ULL << 31};
          InMachine([&] {
            auto* Crypto = *CacheImageCryptoProtocol();
            const auto Hash = [&](const Buffer& Data) {
              std::array<UINT8, 32> Digest{};
              UINTN DigestSize = Digest.size();
              Ignore(Crypto->Hash(HASH_ID_SHA256, Data.data(), Data.size(), Digest.data(),
                                  &DigestSize));
            };
            const auto Root = OpenRootDirectory(Esp.Handle());
            ASSERT_TRUE(Root);
            for (const std::u16string& Path : Made.Paths) {
              const auto Data = ReadFileFromHandle(Local.Handle(), Path.c_str());
              ASSERT_TRUE(Data);
              Hash(*Data);
              ASSERT_EQ(CreateDirectoryPath(Path, *Root), EFI_SUCCESS);
              ASSERT_EQ(WriteFileToDirectory(*Root, Path.c_str(), *Data), EFI_SUCCESS);
              const auto Back = ReadFileFromDirectory(*Root, Path.c_str());
              ASSERT_TRUE(Back);
              Hash(*Back);
            }
          });
        },
        5);
  }
};

TEST_F(InstallationBench, CostsLittleMoreThanTheBareCopy) {
  Fake::Volume Local{u"KV_AED", 1ULL << 31};
  const Medium Made = PutFiles(Local, 100, 1024 * 1024);
  const double Ours = Install();
  const double Bare = BareCopy(Local, Made);
  Fake::ReportFigure("recovery-install-over-bare-copy", Ours / Bare, "ratio");
  EXPECT_LE(Ours / Bare, 1.25);
}

TEST_F(InstallationBench, TenThousandEntriesCostAtMostTwelveTimesOneThousand) {
  // One medium at a time: the first volume with the label is the one that is read.
  const auto Measure = [&](UINTN Count) {
    Fake::Volume Local{u"KV_AED", 1ULL << 31};
    PutFiles(Local, Count, 1024);
    return Install();
  };
  const double Thousand = Measure(1000);
  const double TenThousand = Measure(10000);
  Fake::ReportFigure("recovery-install-1000-entries", Thousand, "s");
  Fake::ReportFigure("recovery-install-10000-over-1000", TenThousand / Thousand, "ratio");
  EXPECT_LE(TenThousand / Thousand, 12);
}

}  // namespace
}  // namespace RecoveryTest
