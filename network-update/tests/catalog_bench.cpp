// The catalog parser's time against the size of the catalog, flat or nested, up to the size cap:
// it must grow in proportion.
#include <string>

#include "network-update/catalog.h"
#include "tests/fake/bench.h"
#include "tests/fake/firmware.h"

namespace {

std::string FlatCatalog(UINTN Size) {
  std::string Text = "<BIOS><SysId>ABCD</SysId>";
  while (Text.size() + 60 < Size) {
    Text += "<Rel Ver='01.10.00' L='1' Bin='ABCD_011000.bin'>x</Rel>";
  }
  return Text + "</BIOS>";
}

std::string NestedCatalog(UINTN Size) {
  const UINTN Depth = (Size - 60) / 7;
  std::string Text;
  for (UINTN Level = 0; Level < Depth; Level++) {
    Text += "<a>";
  }
  Text += "<BIOS><SysId>ABCD</SysId><Rel Ver='1'/></BIOS>";
  for (UINTN Level = 0; Level < Depth; Level++) {
    Text += "</a>";
  }
  return Text;
}

double SecondsToParse(const std::string& Catalog) {
  const Bytes Data{reinterpret_cast<const UINT8*>(Catalog.data()), Catalog.size()};
  // Many runs, the first of them to warm the caches: the machine is shared, and a quadratic parser
  // would still stand out by a factor near ten.
  constexpr int Runs = 15;
  return Fake::MedianSeconds(
      [&] {
        CatalogTree Tree;
        Assert(Tree.Parse(Data) == EFI_SUCCESS);
        UINTN Releases = 0;
        Assert(WalkCatalogReleases(Tree, "ABCD", [&](CATALOG_RELEASE&) {
                 Releases++;
                 return EFI_SUCCESS;
               }) == EFI_SUCCESS);
      },
      Runs);
}

/// The time per byte at the cap over the time per byte at a tenth of it: near 1 when linear.
void ReportGrowth(const char* Name, std::string (*Make)(UINTN)) {
  const std::string Small = Make(CATALOG_MAXIMUM_SIZE / 10);
  const std::string Large = Make(CATALOG_MAXIMUM_SIZE);
  const double PerByteSmall = SecondsToParse(Small) / static_cast<double>(Small.size());
  const double PerByteLarge = SecondsToParse(Large) / static_cast<double>(Large.size());
  const std::string Figure = std::string("catalog-") + Name;
  Fake::ReportFigure((Figure + "-ns-per-byte").c_str(), PerByteLarge * 1e9, "ns");
  Fake::ReportFigure((Figure + "-growth").c_str(), PerByteLarge / PerByteSmall, "x");
  EXPECT_LT(PerByteLarge / PerByteSmall, 3.0) << Name << " parse time grows faster than the size";
}

class CatalogBench : public testing::Test {
 protected:
  Fake::Firmware mMachine;
};

TEST_F(CatalogBench, ParseTimeGrowsLinearlyUpToTheCap) {
  ReportGrowth("flat", FlatCatalog);
  ReportGrowth("nested", NestedCatalog);
}

}  // namespace
