// The panel EDID's fix-ups and luminance tables, judged by edid-decode and by floating point.
#include "graphics-checks/panel_edid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<UINT8> BaseBlock() {
  std::vector<UINT8> Edid(128);
  const UINT8 Header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x10, 0xAC, 0x34, 0x12};
  std::ranges::copy(Header, Edid.begin());
  Edid[18] = 1, Edid[19] = 4, Edid[20] = 0xB5;
  return Edid;
}

/// A detailed timing at Offset.
void PutTiming(std::vector<UINT8>& Edid, UINTN Offset, UINT32 Clock, UINT32 H, UINT32 HBlank,
               UINT32 V, UINT32 VBlank) {
  const UINT8 Timing[] = {static_cast<UINT8>(Clock),
                          static_cast<UINT8>(Clock >> 8),
                          static_cast<UINT8>(H),
                          static_cast<UINT8>(HBlank),
                          static_cast<UINT8>((H >> 8) << 4 | HBlank >> 8),
                          static_cast<UINT8>(V),
                          static_cast<UINT8>(VBlank),
                          static_cast<UINT8>((V >> 8) << 4 | VBlank >> 8)};
  std::ranges::copy(Timing, Edid.begin() + static_cast<std::ptrdiff_t>(Offset));
}

/// A tag-2 luminance descriptor 4 with anchors A0, A5, A10 in cd/m².
void PutLuminance(std::vector<UINT8>& Edid, UINTN Offset, UINT8 Tag, UINT8 A0, UINT8 A5, UINT32 A10,
                  UINT32 Max) {
  UINT8* D = Edid.data() + Offset;
  D[3] = Tag, D[5] = 20, D[6] = 120, D[7] = 250, D[8] = A0, D[9] = A5;
  D[10] = static_cast<UINT8>(A10 / 2), D[15] = static_cast<UINT8>(A10 / 2 >> 8);
  D[12] = 27, D[13] = 50, D[14] = static_cast<UINT8>(Max / 2),
  D[16] = static_cast<UINT8>(Max / 2 >> 8);
}

UINT8 Sum(const UINT8* Data, UINTN Size) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Total = static_cast<UINT8>(Total + Data[Index]);
  }
  return Total;
}

struct Processed {
  QZ_GRAPHICS_NVS_AREA Area{};
  GFX_INIT_SETUP Setup{};
};

Processed Process(const std::vector<UINT8>& Edid, bool Drop = false, bool Hdr = true) {
  Processed Out;
  CopyPanelEdid(Out.Area, Edid);
  NotePanelFacts(Out.Area, Out.Setup, ReadPanelFacts(Out.Area.PanelEdid));
  EDID_CHANGES Changes;
  ClearDescriptorPadding(Out.Area.PanelEdid, Changes);
  if (Drop) {
    DropLowRefreshTimings(Out.Area.PanelEdid, Changes);
  }
  if (Hdr) {
    AddHdrMetadata(Out.Area, false, Changes);
  }
  RepairEdidChecksums(Out.Area.PanelEdid, Changes);
  return Out;
}

/// edid-decode's report of the corrected copy, or nothing when it is not installed.
std::optional<std::string> Decode(const QZ_GRAPHICS_NVS_AREA& Area) {
  const std::string File = testing::TempDir() + "panel.edid";
  FILE* Out = std::fopen(File.c_str(), "wb");
  std::fwrite(Area.PanelEdid, 1, 128 * (1 + Area.PanelEdid[126]), Out);
  std::fclose(Out);
  FILE* Run = popen(("edid-decode --check " + File + " 2>&1").c_str(), "r");
  if (Run == nullptr) {
    return std::nullopt;
  }
  std::string Text;
  char Line[512];
  while (std::fgets(Line, sizeof(Line), Run) != nullptr) {
    Text += Line;
  }
  return pclose(Run) == -1 || Text.find("not found") != std::string::npos ? std::nullopt
                                                                          : std::optional(Text);
}

TEST(PanelFacts, DetailedTimingsSayWhetherThePanelIs4K) {
  struct Case {
    UINT32 H, V;
    UINT8 Panel4K;
  };
  for (const auto& [H, V, Expected] :
       {Case{3840, 2160, 1}, Case{1920, 1080, 0}, Case{0, 0, 0xFF}}) {
    auto Edid = BaseBlock();
    if (H != 0) {
      PutTiming(Edid, 72, 53325, H, 160, V, 62);
    }
    const Processed Out = Process(Edid, false, false);
    EXPECT_EQ(UINT8{Out.Setup.Panel4K}, Expected) << H;
    EXPECT_EQ(UINT32{Out.Setup.PanelId}, 0x1234AC10U);
    EXPECT_EQ((Out.Area.EdidFixFlags & EDID_FIX_4K_PANEL) != 0, Expected == 1);
  }
}

TEST(PanelFixUps, ALowRefreshTimingIsDroppedAndTheChecksumRepaired) {
  auto Edid = BaseBlock();
  PutTiming(Edid, 54, 14850, 1920, 280, 1080, 45);  // 60 Hz
  PutTiming(Edid, 72, 9900, 1920, 280, 1080, 45);   // 40 Hz
  PutTiming(Edid, 90, 1, 0, 0, 0, 0);               // no lines: must not divide by zero
  const Processed Out = Process(Edid, true, false);
  EXPECT_EQ(Out.Area.PanelEdid[54 + 2], 1920 & 0xFF) << "60 Hz stays";
  EXPECT_TRUE(std::all_of(Out.Area.PanelEdid + 72, Out.Area.PanelEdid + 90,
                          [](UINT8 B) { return B == 0; }));
  EXPECT_EQ(Sum(Out.Area.PanelEdid, 128), 0);
}

TEST(PanelFixUps, PaddingSpacesOfATag2DescriptorBecomeZero) {
  auto Edid = BaseBlock();
  PutLuminance(Edid, 108, 2, 10, 60, 400, 400);
  Edid[123] = Edid[124] = ' ';
  const Processed Out = Process(Edid, false, false);
  EXPECT_EQ(Out.Area.PanelEdid[123], 0);
  EXPECT_EQ(Out.Area.PanelEdid[124], 0);
  EXPECT_EQ(Sum(Out.Area.PanelEdid, 128), 0);
}

TEST(PanelHdr, APanelWithoutExtensionsGainsACtaExtensionThatEdidDecodeReads) {
  auto Edid = BaseBlock();
  PutTiming(Edid, 54, 14850, 1920, 280, 1080, 45);
  PutLuminance(Edid, 108, 2, 10, 60, 400, 400);
  const Processed Out = Process(Edid);
  const UINT8 Expected[] = {0x02, 0x03, 0x0B, 0x00, 0xE6, 0x06, 0x01, 0x01, 96, 96, 20};
  EXPECT_TRUE(std::equal(std::begin(Expected), std::end(Expected), Out.Area.PanelEdid + 128));
  EXPECT_EQ(Out.Area.PanelEdid[126], 1);
  EXPECT_EQ(Sum(Out.Area.PanelEdid, 128), 0);
  EXPECT_EQ(Sum(Out.Area.PanelEdid + 128, 128), 0);
  EXPECT_EQ(Out.Area.EdidFixFlags & EDID_FIX_CTA_ADDED, EDID_FIX_CTA_ADDED);
  EXPECT_EQ(Out.Area.ExtensionCount, 1);
  if (const auto Report = Decode(Out.Area)) {
    EXPECT_NE(Report->find("HDR Static Metadata Data Block"), std::string::npos) << *Report;
    EXPECT_EQ(Report->find("Invalid checksum"), std::string::npos) << *Report;
  } else {
    GTEST_LOG_(INFO) << "edid-decode is not installed";
  }
}

TEST(PanelHdr, ADisplayIdCtaBlockWithHdrOnlyGetsItsLengthCorrected) {
  auto Edid = BaseBlock();
  Edid[126] = 1;
  Edid.resize(256);
  // A two-byte block, then an HDR block whose last byte lies beyond the stated payload.
  const UINT8 Section[] = {0x70, 0x20, 20,   0,    0,    0x81, 0,    8,    0x42,
                           0xAA, 0xBB, 0xE6, 0x06, 0x01, 0x01, 0x60, 0x60, 0x14};
  std::ranges::copy(Section, Edid.begin() + 128);
  const Processed Out = Process(Edid);
  EXPECT_EQ(Out.Area.PanelEdid[128 + 5 + 2], 9) << "the sum of the block lengths and one";
  EXPECT_EQ(Out.Area.EdidFixFlags, EDID_FIX_CTA_LENGTH);
  EXPECT_EQ(Sum(Out.Area.PanelEdid + 129, 126), 0);
  EXPECT_EQ(Sum(Out.Area.PanelEdid + 128, 128), 0);
}

TEST(PanelHdr, TheAppendedBlockStaysWithinTheSection) {
  // A CTA block without HDR that ends just before the checksums: no room, nothing is written.
  auto Edid = BaseBlock();
  Edid[126] = 1;
  Edid.resize(256, 0xAA);
  const UINT8 Section[] = {0x70, 0x20, 120, 0, 0, 0x81, 0, 113};
  std::ranges::copy(Section, Edid.begin() + 128);
  Edid[136] = 0x48;  // one short block, not HDR
  const Processed Out = Process(Edid);
  EXPECT_EQ(Out.Area.PanelEdid[128 + 7], 113);
  EXPECT_EQ(Out.Area.EdidFixFlags & EDID_FIX_HDR_APPENDED, 0);
  EXPECT_EQ(UINT16{Out.Area.EdidSize}, 256);
  std::vector<UINT8> Long(300, 0);
  QZ_GRAPHICS_NVS_AREA Area{};
  CopyPanelEdid(Area, Long);
  EXPECT_EQ(UINT16{Area.EdidSize}, 256) << "the area keeps 256 bytes";
}

TEST(Log2Fixed, AgreesWithTheLogarithm) {
  EXPECT_EQ(Log2Fixed(0), 0xFFFFU);
  for (const UINT64 X :
       {65536ULL, 131072ULL, 8ULL * 65536, 100000ULL, 3ULL * 65536, 123456789ULL}) {
    EXPECT_NEAR(Log2Fixed(X) / 65536.0, std::log2(X / 65536.0), 1.0 / 4096) << X;
  }
}

TEST(FifthRootRatio, AgreesWithTheFifthRoot) {
  for (const auto& [High, Low] : std::initializer_list<std::pair<UINT32, UINT32>>{
           {6000, 1000}, {20000, 6000}, {25500, 100}, {65535, 1}, {13107000, 100}, {1000, 1000}}) {
    const double Expected = 1000 * std::pow(double(High) / Low, 0.2);
    EXPECT_NEAR(FifthRootRatio(High, Low), Expected, Expected / 500 + 1) << High << "/" << Low;
  }
  EXPECT_EQ(FifthRootRatio(1, 0), 0U);
}

/// The luminance points by floating point: geometric steps between the anchors, and code values
/// linear in luminance between the anchors' codes.
TEST(LuminanceTables, AgreeWithAnIndependentCalculation) {
  for (const auto& [A0, A5, A10] : std::initializer_list<std::tuple<UINT8, UINT8, UINT32>>{
           {10, 60, 200}, {5, 80, 400}, {2, 100, 1000}, {10, 60, 300}}) {
    auto Edid = BaseBlock();
    PutLuminance(Edid, 108, 2, A0, A5, A10, 300);
    QZ_GRAPHICS_NVS_AREA Area{};
    CopyPanelEdid(Area, Edid);
    PANEL_LUMINANCE Luminance;
    BuildPanelLuminanceTables(Area, Luminance);
    const double Anchor[] = {double(A0), double(A5), double(A10)};
    const double Code[] = {20, 120, 250};
    for (UINTN Point = 0; Point < LUMINANCE_POINTS; Point++) {
      const UINTN Low = Point < 5 ? 0 : 5;
      const double Ratio = Anchor[Low / 5 + 1] / Anchor[Low / 5];
      const double Lum = Anchor[Low / 5] * std::pow(Ratio, double(Point - Low) / 5);
      const double Fraction = (Lum - Anchor[Low / 5]) / (Anchor[Low / 5 + 1] - Anchor[Low / 5]);
      const double Cv = Code[Low / 5] + Fraction * (Code[Low / 5 + 1] - Code[Low / 5]);
      // The ratio has three digits, and each step rounds: within 2 %.
      EXPECT_NEAR(Luminance.Points[Point], Lum, Lum / 50 + 1) << A10 << " point " << Point;
      EXPECT_NEAR(Luminance.CodeValues[Point], Cv, 1.5) << A10 << " point " << Point;
      EXPECT_EQ(Area.PanelCodeValues[Point], Luminance.CodeValues[Point]);
      EXPECT_EQ(UINT16{Area.Luminance21[2 * Point]}, Luminance.Points[Point]);
    }
    EXPECT_EQ(Luminance.Max, 300);
    EXPECT_EQ(Luminance.Qv, 50U * 800000 / 300);
    EXPECT_EQ(Area.CodeValues21[1], (Luminance.CodeValues[0] + Luminance.CodeValues[1]) / 2);
    EXPECT_EQ(UINT16{Area.PanelCurve[0]}, 0xFFFF) << "descriptor 3 has no curve";
  }
}

TEST(LuminanceTables, TheBuiltInValuesStayWhereADescriptorWouldDivideByZero) {
  struct Case {
    UINT8 A0, A5;
    UINT32 A10, Max;
  };
  for (const auto& [A0, A5, A10, Max] : {Case{0, 60, 200, 300}, Case{60, 60, 200, 300},
                                         Case{10, 60, 200, 0}, Case{10, 60, 200, 60}}) {
    auto Edid = BaseBlock();
    PutLuminance(Edid, 108, 2, A0, A5, A10, Max);
    QZ_GRAPHICS_NVS_AREA Area{};
    CopyPanelEdid(Area, Edid);
    PANEL_LUMINANCE Luminance;
    BuildPanelLuminanceTables(Area, Luminance);
    EXPECT_EQ(Luminance.Max, 246);
    EXPECT_EQ(Area.PanelCodeValues[0], 0xFF);
    // The built-in slope: (153700 - 180000) / (246 - 60) = -141, intercept 188.
    EXPECT_EQ(UINT16{Area.Slope}, 0x8000 | 141);
    EXPECT_EQ(UINT16{Area.Intercept}, 188);
  }
}

TEST(LuminanceTables, Descriptor3GivesThePanelCurve) {
  auto Edid = BaseBlock();
  PutLuminance(Edid, 90, 3, 10, 60, 200, 300);
  QZ_GRAPHICS_NVS_AREA Area{};
  CopyPanelEdid(Area, Edid);
  PANEL_LUMINANCE Luminance;
  BuildPanelLuminanceTables(Area, Luminance);
  // Per mille, rounded up from a tenth of a step on: 78.4 gives 79.
  EXPECT_EQ(UINT16{Area.PanelCurve[0]}, 79);
  EXPECT_EQ(UINT16{Area.PanelCurve[10]}, 981);
}

}  // namespace
