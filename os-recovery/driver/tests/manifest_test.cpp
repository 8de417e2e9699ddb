// The manifest's lines through the platform's matcher: entries, where each search resumes, the
// agent version and the limits of digests and sizes.
#include "os-recovery/driver/manifest.h"

#include "platform/regex/regex_engine.h"
#include "tests/fake/test.h"

namespace {

const std::string DigestA(64, 'a');
const std::string DigestB = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

Result<bool> Match(const CHAR16* Text, ManifestCaptures& Captures) {
  const RegexMatch Found = TRY(RegexSearch(Text, ManifestEntryPattern));
  std::copy_n(Found.Captures.begin(), Captures.size(), Captures.begin());
  return Found.Found;
}

struct Parsed {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<std::pair<std::string, UINT64>> Entries;
  std::vector<std::array<UINT8, 32>> Digests;
};

Bytes BytesOf(const std::string& Text) {
  return {reinterpret_cast<const UINT8*>(Text.data()), Text.size()};
}

Parsed ParseAll(const std::string& Manifest) {
  Parsed Out;
  auto Text = ManifestText(BytesOf(Manifest));
  if (!Text) {
    Out.Status = Text.Status();
    return Out;
  }
  auto Next = FirstEntryLine(*Text);
  if (!Next) {
    Out.Status = Next.Status();
    return Out;
  }
  const auto Matcher = [](const CHAR16* Each, ManifestCaptures& Captures) {
    return Match(Each, Captures);
  };
  for (const CHAR16* At = *Next;;) {
    auto Line = ParseManifestLine(At, Matcher);
    if (!Line) {
      if (Line.Status() != EFI_NOT_FOUND) {
        Out.Status = Line.Status();
      }
      return Out;
    }
    Out.Entries.emplace_back(Fake::Utf8(Line->Entry.Name.Text()), Line->Entry.Size);
    Out.Digests.push_back(Line->Entry.Digest);
    EXPECT_GT(Line->End, At);
    At = Line->End;
  }
}

class ManifestTest : public Fake::FirmwareTest {};

TEST_F(ManifestTest, ReadsEveryEntryAfterTheHeaderLine) {
  const std::string Manifest = "agent_version=12 made by sha256sum\n" + DigestA +
                               "  efi/boot/bootx64.efi 1234\r\n" + DigestB +
                               "\tefi\\qz\\x~y+z.bin 000042\n\n";
  InMachine([&] {
    const Parsed Out = ParseAll(Manifest);
    ASSERT_EQ(Out.Status, EFI_SUCCESS);
    ASSERT_EQ(Out.Entries.size(), 2u);
    EXPECT_EQ(Out.Entries[0], (std::pair<std::string, UINT64>{"efi/boot/bootx64.efi", 1234}));
    EXPECT_EQ(Out.Entries[1], (std::pair<std::string, UINT64>{"efi\\qz\\x~y+z.bin", 42}));
    EXPECT_EQ(Out.Digests[0][0], 0xAA);
    EXPECT_EQ(Out.Digests[1][0], 0x00);
    EXPECT_EQ(Out.Digests[1][1], 0x11);
    EXPECT_EQ(Out.Digests[1][31], 0xFF);
  });
}

// A search finds an entry after lines that are not entries. Stepping on by the match's length
// from where the search began would land inside that entry's digest and read a second, false
// entry from its tail.
TEST_F(ManifestTest, ResumesAtTheEndOfTheMatchNotByItsLength) {
  const std::string Manifest = "header line\nthis line is a comment of some length\n" + DigestA +
                               " efi/boot/bootx64.efi 10\n";
  InMachine([&] {
    const Parsed Out = ParseAll(Manifest);
    ASSERT_EQ(Out.Status, EFI_SUCCESS);
    ASSERT_EQ(Out.Entries.size(), 1u);
    EXPECT_EQ(Out.Entries[0].first, "efi/boot/bootx64.efi");
  });
}

TEST_F(ManifestTest, NeverReadsPastTheManifestsSize) {
  const std::string Whole = "header line here\n" + DigestA + " a.efi 1\n" + DigestB + " b.efi 2\n";
  const std::string Cut = Whole.substr(0, Whole.find(DigestB));
  InMachine([&] {
    const auto Text = ManifestText(BytesOf(Whole).first(Cut.size()));
    ASSERT_TRUE(Text);
    EXPECT_EQ(Text->Text().size(), Cut.size());
    EXPECT_EQ(ParseAll(Cut).Entries.size(), 1u);
  });
}

TEST_F(ManifestTest, RefusesMalformedManifests) {
  struct Case {
    std::string Name;
    std::string Manifest;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"shorter than 16 bytes", "x\n" + std::string(5, 'a'), EFI_INVALID_PARAMETER},
      {"no line feed", "agent_version=1 " + DigestA + " a 1", EFI_INVALID_PARAMETER},
      {"a 65-digit digest", "header line here\n" + DigestA + "b a.efi 1\n", EFI_BUFFER_TOO_SMALL},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      EXPECT_EQ(ParseAll(Each.Manifest).Status, Each.Status) << Each.Name;
    }
  });
}

TEST_F(ManifestTest, AgentVersionAndSizes) {
  struct Version {
    std::string Text;
    UINT16 Value;
  };
  const Version Versions[] = {{"no version at all", 0},
                              {"x agent_version=7\n", 7},
                              {"agent_version=65535", 65535},
                              {"agent_version=65536", 0xFFFF},
                              {"agent_version=x", 0xFFFF}};
  for (const Version& Each : Versions) {
    EXPECT_EQ(ReadAgentVersion(BytesOf(Each.Text)), Each.Value) << Each.Text;
  }
  EXPECT_EQ(ParseEntrySize(u"0000123"), 123u);
  EXPECT_EQ(ParseEntrySize(u"18446744073709551615"), ~0ULL);
  EXPECT_EQ(ParseEntrySize(u"18446744073709551616"), ~0ULL);
}

}  // namespace
