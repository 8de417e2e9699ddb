// The firmware catalog as the server sends it: the parser's grammar and errors, the walk to this
// machine's releases, and documents that are empty, deep or broken.
#include "network-update/catalog.h"

#include <string>
#include <vector>

#include "tests/fake/test.h"

namespace {

using CatalogTest = Fake::FirmwareTest;

Bytes BytesOf(std::string_view Text) {
  return {reinterpret_cast<const UINT8*>(Text.data()), Text.size()};
}

struct Walked {
  EFI_STATUS Status;
  std::vector<std::string> Releases;  ///< "Version/Level/Bin" each.
};

Walked Walk(std::string_view Catalog, std::string_view Identity = "ABCD") {
  CatalogTree Tree;
  Walked Out{Tree.Parse(BytesOf(Catalog)), {}};
  if (EFI_ERROR(Out.Status)) {
    return Out;
  }
  Out.Status = WalkCatalogReleases(Tree, Identity, [&](CATALOG_RELEASE& Release) {
    Out.Releases.push_back(std::to_string(Release.Version) + "/" + std::to_string(Release.Level) +
                           "/" + std::string(Release.Bin.Text()));
    return EFI_SUCCESS;
  });
  return Out;
}

TEST_F(CatalogTest, ReleasesAreReadForTheMachineThatTheCatalogNames) {
  struct Case {
    std::string_view Catalog;
    EFI_STATUS Status;
    std::vector<std::string> Releases;
  };
  const Case Cases[] = {
      {"<BIOS><SysId>abcd</SysId><Rel Ver='01.10.00' L='1' Bin='x.bin'/></BIOS>",
       EFI_SUCCESS,
       {"11000/1/x.bin"}},
      // A sibling of another name after the first release is a release too; the document's
      // prologue and comments are passed over.
      {"<?xml version=\"1.0\"?>\n<!-- releases --><BIOS>\n  <SysId>ABCD</SysId>\n"
       "  <Rel Ver=\"01.09.00\" Bin=\"a.bin\" />\n  <Other Ver=\"01.12.00\" L=\"x\"/>\n</BIOS>\n",
       EFI_SUCCESS,
       {"10900/0/a.bin", "11200/255/"}},
      // Only the first BIOS counts, and only the first SysId below it.
      {"<Top><BIOS><SysId>WXYZ</SysId><Rel Ver='1'/></BIOS><BIOS><SysId>ABCD</SysId></BIOS></Top>",
       EFI_NOT_FOUND,
       {}},
      // A text that begins with a blank gives the element no text.
      {"<BIOS><SysId> ABCD</SysId><Rel Ver='1'/></BIOS>", EFI_NOT_FOUND, {}},
      {"<BIOS><SysId></SysId><Rel Ver='1'/></BIOS>", EFI_NOT_FOUND, {}},
      {"<BIOS><SysId>ABCD</SysId></BIOS>", EFI_NOT_FOUND, {}},
      {"<Catalog><SysId>ABCD</SysId></Catalog>", EFI_NOT_FOUND, {}},
      // Entities are kept as written; either quote may hold the other.
      {"<BIOS><SysId>ABCD</SysId><Rel Bin='a&amp;\"b\".bin' Ver=\"2\"/></BIOS>",
       EFI_SUCCESS,
       {"2/0/a&amp;\"b\".bin"}},
  };
  for (const Case& Each : Cases) {
    const Walked Result = Walk(Each.Catalog);
    EXPECT_EQ(Result.Status, Each.Status) << Each.Catalog;
    EXPECT_EQ(Result.Releases, Each.Releases) << Each.Catalog;
  }
}

TEST_F(CatalogTest, BrokenMarkupGivesItsOwnError) {
  struct Case {
    std::string_view Catalog;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"<BIOS><Rel A='1'B='2'/></BIOS>", CATALOG_BAD_ATTRIBUTE},
      {"<BIOS><Rel A='1' B=\"2\"/></BIOS>", EFI_NOT_FOUND},
      {"<BIOS><Rel A/></BIOS>", CATALOG_BAD_ATTRIBUTE},
      {"<BIOS><Rel A=1/></BIOS>", CATALOG_BAD_ATTRIBUTE},
      {"<BIOS><Rel A='1/></BIOS>", CATALOG_BAD_ATTRIBUTE},
      {"<BIOS><Rel A='1' ?></BIOS>", CATALOG_BAD_TAG_END},
      {"<!DOCTYPE bios><BIOS></BIOS>", CATALOG_BAD_MARKUP},
      {"<BIOS><1/></BIOS>", CATALOG_BAD_MARKUP},
      {"<BIOS></Rel></BIOS>", CATALOG_UNBALANCED},
      {"</BIOS>", CATALOG_UNBALANCED},
      {"<BIOS><Rel>", CATALOG_UNBALANCED},
      {"<BIOS></BIOS x>", CATALOG_BAD_CLOSING_TAG},
      {"<BIOS><!-- open </BIOS>", CATALOG_UNTERMINATED_COMMENT},
      {"<BIOS><![CDATA[ open </BIOS>", CATALOG_UNTERMINATED_CDATA},
      {"stray text", CATALOG_STRAY_TEXT},
      {"<BIOS/>after", CATALOG_STRAY_TEXT},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(Walk(Each.Catalog).Status, Each.Status) << Each.Catalog;
  }
}

TEST_F(CatalogTest, TheLastByteOfTheFileStandsForWhatItWas) {
  // The caller's copy ends with a NUL in place of the last byte, which the parser takes as given.
  EXPECT_EQ(Walk("<BIOS><SysId>ABCD</SysId><Rel Ver='3'/></BIOS>").Releases,
            std::vector<std::string>{"3/0/"});
  EXPECT_EQ(Walk("<BIOS><SysId>ABCD</SysId><Rel Ver='3'/></BIOS><!-- -->").Status, EFI_SUCCESS);
  EXPECT_EQ(Walk("<BIOS><SysId>ABCD</SysId></BIO").Status, CATALOG_BAD_CLOSING_TAG);
  EXPECT_EQ(Walk("<BIOS></BIOS><<").Status, CATALOG_BAD_MARKUP);
  EXPECT_EQ(Walk("<BIOS></BIOS><?").Status, CATALOG_BAD_INSTRUCTION);
  EXPECT_EQ(Walk("<BIOS></BIOS><!-").Status, CATALOG_UNTERMINATED_COMMENT);
}

TEST_F(CatalogTest, AnEmptyOrBlankCatalogIsAnErrorNotACrash) {
  EXPECT_EQ(Walk("").Status, EFI_NOT_FOUND);
  EXPECT_EQ(Walk(" ").Status, EFI_NOT_FOUND);
  EXPECT_EQ(Walk(std::string_view("\0\0\0", 3)).Status, CATALOG_STRAY_TEXT);
  EXPECT_EQ(Walk("<BIOS><SysId/><Rel Ver='1'/></BIOS>").Status, EFI_NOT_FOUND);
}

TEST_F(CatalogTest, DeepNestingIsParsedWalkedAndFreedWithoutRecursion) {
  // Far deeper than any stack of recursive calls would survive under the sanitizers.
  constexpr int Depth = 200000;
  std::string Catalog;
  for (int Level = 0; Level < Depth; Level++) {
    Catalog += "<a>";
  }
  Catalog += "<BIOS><SysId>ABCD</SysId><Rel Ver='7'/></BIOS>";
  for (int Level = 0; Level < Depth; Level++) {
    Catalog += "</a>";
  }
  EXPECT_EQ(Walk(Catalog).Releases, std::vector<std::string>{"7/0/"});
  // Unclosed, the whole tree is freed after the error; the fixture finds any leak.
  EXPECT_EQ(Walk(Catalog.substr(0, Catalog.size() - 4 * 10)).Status, CATALOG_UNBALANCED);
}

TEST_F(CatalogTest, ReleaseNumbersAreReadAsTheCatalogWritesThem) {
  struct Case {
    std::string_view Text;
    UINTN Number;
  };
  const Case Cases[] = {{"Ver. 01.10.00", 11000},
                        {"", 0},
                        {"abc", 0},
                        {"18446744073709551616", ~UINTN{0}},
                        {"0x1F", 1}};
  for (const Case& Each : Cases) {
    const std::string Text(Each.Text);
    EXPECT_EQ(DigitsToNumber(Text.c_str()), Each.Number) << Each.Text;
  }
  EXPECT_EQ(DigitsToNumber(nullptr), 0U);
}

TEST_F(CatalogTest, AFailedAllocationEndsTheParseWithoutLeaks) {
  constexpr std::string_view Catalog =
      "<BIOS><SysId>ABCD</SysId><Rel Ver='1' Bin='a'/><Rel Ver='2' Date='x'/></BIOS>";
  ForEachAllocationFailure([&] { return Walk(Catalog).Status; },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

}  // namespace
