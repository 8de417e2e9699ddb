// Offsets are those of the EDID: a 128-byte base block and one 128-byte extension.
#include "graphics-checks/panel_edid.h"

namespace {

// Corrects a panel's EDID in the graphics NVS area and derives the luminance tables beside it.
// CopyPanelEdid fills the 256-byte copy, and the fix-ups then edit that copy in place. They do not
// touch checksums themselves but mark the affected section in EDID_CHANGES, so RepairEdidChecksums
// has to run after the last edit. The padding fix has to come before the luminance reads, because
// it clears bytes that they take as high-order digits. BuildPanelLuminanceTables only reads the
// copy and writes to other fields of the area.
constexpr UINTN BlockSize = 128;
constexpr UINTN ExtensionCount = 126;
constexpr UINTN BaseChecksum = 127;
constexpr UINTN ExtensionTag = 128;
constexpr UINTN DisplayIdChecksum = 254;
constexpr UINTN ExtensionChecksum = 255;
constexpr UINTN Descriptor3 = 90;
constexpr UINTN Descriptor4 = 108;
constexpr UINTN DescriptorSize = 18;
constexpr UINTN DetailedTimings[] = {54, 72, 90};

constexpr UINT8 CtaTag = 0x02;
constexpr UINT8 DisplayIdTag = 0x70;
constexpr UINT8 DisplayIdVersion2 = 0x20;
constexpr UINT8 CtaDisplayIdBlock = 0x81;
constexpr UINT8 HdrExtendedTag = 6;
constexpr UINT8 ExtendedTagCode =
    7;  ///< The top three bits of a CTA block that has an extended tag.
constexpr UINT8 HdrBlock[] = {0xE6, 0x06, 0x01, 0x01};  ///< Length 6, tag 6, SDR gamma, type 1.

/// In 1/100 cd/m². Points 0, 5 and 10 are the anchors; between them the geometric steps of the
/// default anchors.
constexpr UINT32 LuminanceGrid[LUMINANCE_POINTS] = {1000, 1431, 2048,  2930,  4193, 6000,
                                                    7634, 9712, 12346, 15720, 20000};

// An offset past the end reads as 0, so the readers built on this accept an EDID of any length and
// see missing bytes as absent features.
UINT8 ByteAt(Bytes Data, UINT64 Offset) { return ReadAt<UINT8>(Data, Offset).ValueOr(0); }

struct TIMING {
  UINT32 PixelClock;  ///< 10 kHz units.
  UINT32 HActive, HBlank, VActive, VBlank;
};

// Bytes 4 and 7 each hold two upper nibbles: the high one extends the active size, the low one the
// blanking. An active width of 3840 (0xF00) is thus byte 2 = 0x00 with byte 4 = 0xF?. Clock bytes
// 0x02 0x3A give 14850, which is 148.5 MHz.
TIMING TimingAt(Bytes Edid, UINTN Offset) {
  const auto At = [&](UINTN Index) -> UINT32 { return ByteAt(Edid, Offset + Index); };
  return {At(0) | At(1) << 8, At(2) | (At(4) >> 4) << 8, At(3) | (At(4) & 0xF) << 8,
          At(5) | (At(7) >> 4) << 8, At(6) | (At(7) & 0xF) << 8};
}

bool HasHdrBlock(Bytes Edid) {
  if (ByteAt(Edid, ExtensionTag) != CtaTag || ByteAt(Edid, ExtensionTag + 1) != 3) {
    return false;
  }
  const UINTN End = std::min<UINTN>(BlockSize + ByteAt(Edid, ExtensionTag + 2), Edid.size());
  // Data blocks start after the four header bytes of the extension. The step is the length plus
  // one header byte, so even a block of length 0 moves the walk on and the loop ends. A header of
  // 0xE6 leads from 132 to 139.
  for (UINTN Position = 132; Position < End; Position += (Edid[Position] & 0x1F) + 1U) {
    if (ByteAt(Edid, Position + 1) == HdrExtendedTag) {
      return true;
    }
  }
  return false;
}

// Gives the byte that brings the sum of the data and itself to 0 modulo 256. For a sum of 0 the
// cast turns 0x100 into 0.
UINT8 ChecksumOf(Bytes Data) {
  UINT8 Sum = 0;
  for (const UINT8 Byte : Data) {
    Sum = static_cast<UINT8>(Sum + Byte);
  }
  return static_cast<UINT8>(0x100 - Sum);
}

bool IsLuminanceDescriptor(Bytes Edid, UINTN Descriptor) {
  const UINT8 Tag = ByteAt(Edid, Descriptor + 3);
  return Tag == 2 || Tag == 3;
}

/// The A10 luminance of a descriptor in cd/m².
UINT32 TopLuminance(Bytes Descriptor) {
  // Byte 15 supplies bits 8 to 15 and the stored unit is 2 cd/m²: 0x2C with 0x01 is 300, hence 600
  // cd/m².
  return (ByteAt(Descriptor, 10) | static_cast<UINT32>(ByteAt(Descriptor, 15)) << 8) * 2;
}

/// Appends the HDR block to a CTA block of a DisplayID extension, or corrects its length.
void AppendHdrBlock(QZ_GRAPHICS_NVS_AREA& Area, UINTN Block, HDR_CODES Codes,
                    EDID_CHANGES& Changes) {
  const EdidCopy Edid(Area.PanelEdid);
  const UINTN Payload = Block + 3;
  // A reference into the EDID copy, so the corrections below take effect in the block itself and
  // later reads in this function see the new length.
  UINT8& PayloadLength = Edid[Block + 2];
  UINTN Sum = 0;
  bool Found = false;
  for (UINTN Offset = 0, Counter = 0;
       Counter < PayloadLength && Payload + Offset < DisplayIdChecksum; Counter += 2) {
    const UINT8 Header = Edid[Payload + Offset];
    const UINT8 Length = Header & 0x1F;
    const UINT8 Next = ByteAt(Edid, Payload + Offset + 1);
    if (Length == 0 && Next == 0) {
      break;
    }
    // Added before the break below, so a block that is as long as the whole payload claims to be
    // still counts in the length correction after the loop.
    Sum += Length;
    if (Length >= PayloadLength) {
      break;
    }
    Found = Found || (Header >> 5 == ExtendedTagCode && Next == HdrExtendedTag);
    Offset += Length + 1U;
    Counter += Length;
  }
  // A single block of length 6 needs 7 bytes with its header, so a payload length of 6 becomes 7.
  // The bound keeps the payload short of the section checksum at 254.
  if (PayloadLength < Sum + 1 && FitsWithin(Payload, Sum + 1, DisplayIdChecksum)) {
    PayloadLength = static_cast<UINT8>(Sum + 1);
    Area.EdidFixFlags |= EDID_FIX_CTA_LENGTH;
    Changes.DisplayIdSection = Changes.ExtensionBlock = true;
  }
  if (Found) {
    return;
  }
  // Only into free space of the section: never over its checksum or a block that follows.
  const UINT8 Appended[] = {HdrBlock[0],   HdrBlock[1],   HdrBlock[2],  HdrBlock[3],
                            Codes.MaxCode, Codes.MaxCode, Codes.MinCode};
  const UINTN End = Payload + PayloadLength;
  // The last condition keeps the one-byte section length from wrapping: it may be at most 248
  // before the 7 bytes are added.
  if (!FitsWithin(End, sizeof(Appended), DisplayIdChecksum) ||
      !IsAllZero(Bytes(Edid).subspan(End, sizeof(Appended))) ||
      Edid[ExtensionTag + 2] > 0xFF - sizeof(Appended)) {
    return;
  }
  std::ranges::copy(Appended, Edid.begin() + static_cast<std::ptrdiff_t>(End));
  PayloadLength = static_cast<UINT8>(PayloadLength + sizeof(Appended));
  // The section now holds the block too.
  Edid[ExtensionTag + 2] = static_cast<UINT8>(Edid[ExtensionTag + 2] + sizeof(Appended));
  Area.EdidFixFlags |= EDID_FIX_HDR_APPENDED;
  Area.HdrMetadataAdded = 1;
  Changes.DisplayIdSection = Changes.ExtensionBlock = true;
}

void AddCtaExtension(QZ_GRAPHICS_NVS_AREA& Area, HDR_CODES Codes, EDID_CHANGES& Changes) {
  const EdidCopy Edid(Area.PanelEdid);
  Area.HdrMetadataAdded = 1;
  Edid[ExtensionCount] = 1;
  Changes.BaseBlock = true;
  // Whatever followed the base block is not part of the new extension.
  std::ranges::fill(Edid.subspan(BlockSize), 0);
  // Byte 2, 0x0B, is where the data blocks end: 4 header bytes and the 7 bytes of the HDR block
  // make 11. HasHdrBlock therefore finds the block at 132 and stops at 139. The maximum code is
  // written twice, for the peak and for the frame-average luminance.
  const UINT8 Extension[] = {CtaTag,        3,
                             0x0B,          0,
                             HdrBlock[0],   HdrBlock[1],
                             HdrBlock[2],   HdrBlock[3],
                             Codes.MaxCode, Codes.MaxCode,
                             Codes.MinCode};
  std::ranges::copy(Extension, Edid.begin() + BlockSize);
  Changes.ExtensionBlock = true;
  Area.EdidFixFlags |= EDID_FIX_CTA_ADDED;
}

// Spreads a code of 0 to 255 over 0 to 10000, rounded, so that interpolation keeps fractions of a
// code: 128 becomes 5020.
UINT32 Scaled(UINT8 CodeValue) { return (CodeValue * 10000U + 127) / 255; }

/// A signed 16-bit value as sign and magnitude.
UINT16 SignAndMagnitude(INT16 Value) {
  return Value < 0 ? static_cast<UINT16>(0x8000 | static_cast<UINT16>(-Value))
                   : static_cast<UINT16>(Value);
}

// The 11 points go to the even entries and their midpoints to the odd ones. With the built-in
// values, entries 0 and 2 are codes 13 and 20, so entry 1 is 16. The last point has no successor
// and gets no midpoint.
void FillLuminanceTable(QZ_GRAPHICS_NVS_AREA& Area, const PANEL_LUMINANCE& Luminance) {
  for (UINTN Index = 0; Index < LUMINANCE_POINTS; Index++) {
    Area.CodeValues21[2 * Index] = Luminance.CodeValues[Index];
    Area.Luminance21[2 * Index] = Luminance.Points[Index];
    if (Index + 1 < LUMINANCE_POINTS) {
      Area.CodeValues21[2 * Index + 1] =
          static_cast<UINT8>((Luminance.CodeValues[Index] + Luminance.CodeValues[Index + 1]) / 2);
      Area.Luminance21[2 * Index + 1] =
          static_cast<UINT16>((Luminance.Points[Index] + Luminance.Points[Index + 1]) / 2);
    }
  }
  // The slope is taken in 16 bits, as the operating system's tables expect.
  const auto Difference = static_cast<INT16>(static_cast<UINT16>(Luminance.Qv - Luminance.Pv));
  // With the built-in values Run is 246 - 60 = 186 and the difference is 153700 - 180000 = -26300.
  // The slope is then -141, stored as 0x808D, and the intercept is (153700 + 246 * 141) / 1000 =
  // 188.
  const INT32 Run = static_cast<INT16>(Luminance.Max) - 60;
  const auto Slope = static_cast<INT16>(Run != 0 ? Difference / Run : 0);
  Area.Slope = SignAndMagnitude(Slope);
  const INT64 Intercept = (static_cast<INT64>(Luminance.Qv) - INT64{Luminance.Max} * Slope) / 1000;
  Area.Intercept = static_cast<UINT16>(Intercept);
}

}  // namespace

// The copy is cleared before new bytes go in, so a shorter EDID leaves no tail of the former one.
// Empty input, or bytes that equal the start of the copy, leave it as it is. EdidSize is updated
// in either case, to 0 for empty input.
void CopyPanelEdid(QZ_GRAPHICS_NVS_AREA& Area, Bytes Edid) {
  const Bytes Kept = Edid.first(std::min(Edid.size(), PANEL_EDID_SIZE));
  if (!Kept.empty() && !SameBytes(Kept, Bytes(Area.PanelEdid).first(Kept.size()))) {
    std::ranges::fill(Area.PanelEdid, 0);
    CopyMemBounded(Area.PanelEdid, Kept);
  }
  Area.EdidSize = static_cast<UINT16>(Kept.size());
  if (Area.PanelEdid[ExtensionCount] == 0) {
    Area.EdidFlags |= EDID_FLAG_NO_EXTENSION;
  }
}

PANEL_FACTS ReadPanelFacts(Bytes Edid) {
  PANEL_FACTS Facts{ReadAt<UINT32>(Edid, 8).ValueOr(0), 0xFF, HasHdrBlock(Edid)};
  for (const UINTN Offset : DetailedTimings) {
    const TIMING Timing = TimingAt(Edid, Offset);
    // A pixel clock of 0 marks a descriptor that is not a timing, so it says nothing about the
    // size. Panel4K stays 0xFF when none of the three is a timing, and the first 4K timing settles
    // it as 1.
    if (Timing.PixelClock == 0) {
      continue;
    }
    if (Timing.HActive >= 3840 && Timing.VActive >= 2160) {
      Facts.Panel4K = 1;
      break;
    }
    Facts.Panel4K = 0;
  }
  return Facts;
}

void NotePanelFacts(QZ_GRAPHICS_NVS_AREA& Area, GFX_INIT_SETUP& Setup, const PANEL_FACTS& Facts) {
  Setup.PanelId = Facts.Id;
  Area.PanelId = Facts.Id;
  Setup.Panel4K = Facts.Panel4K;
  if (Facts.Panel4K == 1) {
    Area.EdidFixFlags |= EDID_FIX_4K_PANEL;
  }
  Setup.PanelHdr = Facts.Hdr ? 1 : 0;
  if (Facts.Hdr) {
    Area.EdidFlags |= EDID_FLAG_HDR_METADATA;
  }
  if (Facts.Id == 0xFFFFFFFF) {
    Area.EdidFlags |= EDID_FLAG_NO_PANEL_ID;
    Area.PanelIdMissing = 1;
  }
  // Read back from the area, where the field is set above but not cleared, so an id once found
  // missing stays reported on later calls.
  Setup.PanelIdFlag = Area.PanelIdMissing;
}

void ClearDescriptorPadding(EdidCopy Edid, EDID_CHANGES& Changes) {
  if (Edid[Descriptor4 + 3] != 2) {
    return;
  }
  // These are bytes 15 and 16 of descriptor 4, the high bytes of the A10 luminance and of Max. A
  // space (0x20) left in either would add 0x2000 * 2 = 16384 to the value.
  for (const UINTN Offset : {123U, 124U}) {
    if (Edid[Offset] == ' ') {
      Edid[Offset] = 0;
    }
  }
  Changes.BaseBlock = true;
}

void DropLowRefreshTimings(EdidCopy Edid, EDID_CHANGES& Changes) {
  for (const UINTN Offset : DetailedTimings) {
    const TIMING Timing = TimingAt(Edid, Offset);
    const UINT64 Pixels = UINT64{Timing.HActive + Timing.HBlank} * (Timing.VActive + Timing.VBlank);
    if (Timing.PixelClock == 0 || Pixels == 0) {
      continue;
    }
    // The clock counts in 10 kHz. A total of 2200 x 1125 with a clock of 9900 gives 99000000 /
    // 2475000 = 40 Hz and is dropped. The division truncates, so rates from 39 up to just under 42
    // match.
    const UINT64 Refresh = UINT64{Timing.PixelClock} * 10000 / Pixels;
    if (Refresh >= 39 && Refresh <= 41) {
      std::ranges::fill(Edid.subspan(Offset, DescriptorSize), 0);
      Changes.BaseBlock = true;
    }
  }
}

// The maximum code follows 50 * 2^(code / 32) cd/m². For the default 200, Top / 50 is 4, its log2
// is 2, and the code is 64; the minimum code is 2 * 10 = 20. The quotient is a whole number, so
// 200 to 249 share one code.
HDR_CODES PanelHdrCodes(Bytes Edid) {
  // Without a luminance descriptor: the default anchors, 10 and 200 cd/m².
  UINT32 Top = 200;
  UINT32 Bottom = 10;
  if (IsLuminanceDescriptor(Edid, Descriptor4)) {
    const Bytes Descriptor = Edid.subspan(Descriptor4, DescriptorSize);
    Top = TopLuminance(Descriptor);
    Bottom = Descriptor[8];
  }
  HDR_CODES Codes{0, static_cast<UINT8>(std::min<UINT32>(2 * Bottom, 0xFF))};
  // Below 50 cd/m² the code is 0, the least that CTA-861.3 can say.
  if (Top >= 50) {
    const UINT32 Log = Log2Fixed(UINT64{Top / 50} * 65536);
    const UINT64 Scaled = (UINT64{Log >> 16} * 10000 + UINT64{Log & 0xFFFF} * 10000 / 65536) * 32;
    // Rounds up once the remainder exceeds 0.4. A Top of 150 gives log2(3) * 32, about 50.72, and
    // so code 51.
    const UINT64 Code = Scaled / 10000 + (Scaled % 10000 > 4000 ? 1 : 0);
    Codes.MaxCode = static_cast<UINT8>(std::min<UINT64>(Code, 0xFF));
  }
  return Codes;
}

void AddHdrMetadata(QZ_GRAPHICS_NVS_AREA& Area, bool KeepDisplayId, EDID_CHANGES& Changes) {
  const EdidCopy Edid(Area.PanelEdid);
  const HDR_CODES Codes = PanelHdrCodes(Edid);
  if (Edid[ExtensionCount] == 0) {
    AddCtaExtension(Area, Codes, Changes);
  } else if (!KeepDisplayId && Edid[ExtensionTag] == DisplayIdTag &&
             Edid[ExtensionTag + 1] == DisplayIdVersion2) {
    const UINT8 SectionBytes = Edid[ExtensionTag + 2];
    for (UINTN Block = 133, Counter = 5;
         Counter < SectionBytes && Block + 3 <= DisplayIdChecksum;) {
      const UINT8 Length = Edid[Block + 2];
      if (Edid[Block] == CtaDisplayIdBlock) {
        AppendHdrBlock(Area, Block, Codes, Changes);
        break;
      }
      // A block has three header bytes before its payload: one at 133 with 13 payload bytes is
      // followed by the next at 149.
      Block += 3U + Length;
      Counter += 4U + Length;
    }
  }
  Area.ExtensionCount = Edid[ExtensionCount];
}

void RepairEdidChecksums(EdidCopy Edid, const EDID_CHANGES& Changes) {
  if (Changes.BaseBlock) {
    Edid[BaseChecksum] = ChecksumOf(Bytes(Edid).first(BaseChecksum));
  }
  if (Edid[ExtensionCount] == 0) {
    return;
  }
  // This byte at 254 is itself covered by the extension checksum at 255, so it has to be settled
  // first. The sum starts at 129 because 128 is the EDID's extension tag, outside the DisplayID
  // section.
  if (Changes.DisplayIdSection) {
    Edid[DisplayIdChecksum] = ChecksumOf(Bytes(Edid).subspan(129, DisplayIdChecksum - 129));
  }
  if (Changes.ExtensionBlock) {
    Edid[ExtensionChecksum] = ChecksumOf(Bytes(Edid).subspan(BlockSize, BlockSize - 1));
  }
}

UINT32 Log2Fixed(UINT64 X) {
  if (X == 0) {
    return 0xFFFF;
  }
  UINT32 Log = 0;
  while (X < 65536) {
    X *= 2;
    // Log is unsigned and wraps below zero here: an X of 32768 gives 0xFFFF0000, which is -1 in
    // 16.16.
    Log -= 65536;
  }
  while (X >= 131072) {
    X /= 2;
    Log += 65536;
  }
  // Squaring doubles the logarithm, so each round yields one more fraction bit, set when the
  // square reaches 2. For X = 3 * 65536 the loop above leaves 1.5 and a whole part of 1. 1.5
  // squared is 2.25, so bit 0x8000 is set.
  for (UINT32 Bit = 0x8000; Bit != 0; Bit >>= 1) {
    X *= X;
    if (X >= (UINT64{1} << 33)) {
      X >>= 17;
      Log += Bit;
    } else {
      X >>= 16;
    }
  }
  return Log;
}

UINT32 FifthRootRatio(UINT32 High, UINT32 Low) {
  if (Low == 0) {
    return 0;
  }
  // Newton's method on V = High × 10^15 / Low. A ratio too large for 64 bits is taken with fewer
  // digits: each 10^5 less in V is a factor of 10 less in the root.
  UINT64 Power = 1'000'000'000'000'000;
  UINT64 Scale = 1;
  for (;; Power /= 100000, Scale *= 10) {
    const auto Product = CheckedMultiply<UINT64>(High, Power);
    // The limit leaves room for V * 10 + 5 in the iteration below, which would otherwise overflow
    // 64 bits.
    if (Product && *Product / Low <= (~UINT64{0} - 5) / 10) {
      break;
    }
  }
  const UINT64 V = UINT64{High} * Power / Low;
  UINT64 Root = std::max<UINT64>(1400 / Scale, 1);
  UINT64 Next = Root;
  // From below the root the method takes a while to come down; eleven steps suffice for
  // ratios of 64 bits, and a scaled ratio gets as many as it needs.
  const UINTN Steps = Scale == 1 ? 11 : 200;
  for (UINTN Step = 0; Step < Steps; Step++) {
    const UINT64 Fourth = Root * Root * Root * Root;
    // One Newton step, (V / Root^4 + 4 * Root) / 5, worked out in tenths and then cut to a whole
    // number. A ratio of 6 settles near 1431, the step between the first two values of
    // LuminanceGrid.
    Next = ((V * 10 + 5) / (5 * Fourth) + (40 * Root + 5) / 5) / 10;
    if (Next == Root) {
      break;
    }
    Root = std::max<UINT64>(Next, 1);
  }
  return static_cast<UINT32>(std::min<UINT64>(Next * Scale, ~UINT32{0}));
}

std::optional<PANEL_LUMINANCE> ComputeLuminancePoints(Bytes Descriptor) {
  if (Descriptor.size() < DescriptorSize) {
    return std::nullopt;
  }
  UINT32 N[LUMINANCE_POINTS];
  std::ranges::copy(LuminanceGrid, N);
  const UINT32 Anchors[] = {Descriptor[8] * 100U, Descriptor[9] * 100U,
                            TopLuminance(Descriptor) * 100};
  bool Changed[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    // A half whose two anchors equal the defaults keeps its values from the grid; only a changed
    // anchor makes the steps be computed again.
    Changed[Index] = Anchors[Index] != N[5 * Index];
    N[5 * Index] = Anchors[Index];
  }
  const UINT16 Max = static_cast<UINT16>((Descriptor[14] | Descriptor[16] << 8) * 2);
  // An anchor of 0, two equal anchors or a Max of 0 or 60 would divide by zero.
  if (N[0] == 0 || N[0] == N[5] || N[5] == N[10] || Max == 0 || Max == 60) {
    return std::nullopt;
  }
  PANEL_LUMINANCE Luminance;
  Luminance.CodeValues[0] = Descriptor[5];
  Luminance.CodeValues[5] = Descriptor[6];
  Luminance.CodeValues[10] = Descriptor[7];
  for (const UINTN Low : {0U, 5U}) {
    const UINTN High = Low + 5;
    if (Changed[Low / 5] || Changed[High / 5]) {
      const UINT64 Ratio = FifthRootRatio(N[High], N[Low]);
      for (UINTN Point = Low + 1; Point < High; Point++) {
        // Each point is the one before times the ratio in thousandths, rounded: 1000 with a ratio
        // of 1431 gives 1431, then 2048.
        N[Point] =
            static_cast<UINT32>(std::min<UINT64>((N[Point - 1] * Ratio + 500) / 1000, ~UINT32{0}));
      }
    }
    const INT64 CvLow = Scaled(Luminance.CodeValues[Low]);
    const INT64 CvHigh = Scaled(Luminance.CodeValues[High]);
    const INT64 Span = INT64{N[High]} - N[Low];
    // Codes follow luminance linearly between the anchors. With codes 13 and 60 at 1000 and 6000,
    // the point 1431 works out as 510 + 159 = 669 of 10000, which is code 17. Span cannot be 0,
    // since equal anchors were refused above.
    for (UINTN Point = Low + 1; Point < High; Point++) {
      const INT64 Code =
          ((CvLow + ((CvHigh - CvLow) * (INT64{N[Point]} - N[Low]) + 5000) / Span) * 255 + 5000) /
          10000;
      Luminance.CodeValues[Point] = static_cast<UINT8>(std::clamp<INT64>(Code, 0, 0xFF));
    }
  }
  for (UINTN Point = 0; Point < LUMINANCE_POINTS; Point++) {
    Luminance.Points[Point] = static_cast<UINT16>(std::min<UINT32>((N[Point] + 50) / 100, 0xFFFF));
  }
  Luminance.Qv = static_cast<UINT32>(Descriptor[13] * UINT64{800000} / Max);
  Luminance.Pv = Descriptor[12] * 400000U / 60;
  Luminance.Max = Max;
  return Luminance;
}

void BuildPanelLuminanceTables(QZ_GRAPHICS_NVS_AREA& Area, PANEL_LUMINANCE& Luminance) {
  const Bytes Edid(Area.PanelEdid);
  Area.InputFlags = 0;
  if (Edid[18] == 1 && Edid[19] == 4) {
    // Bit 1 says the input is digital, bit 0 that the colour depth field is at least 3, which EDID
    // 1.4 defines as 10 bits. 0xB5 gives 3 and 0xA5 gives 2.
    Area.InputFlags =
        static_cast<UINT8>((HasBit(Edid[20], 7) ? 2 : 0) | ((Edid[20] & 0x70) >= 0x30 ? 1 : 0));
  }
  const Bytes Descriptor = Edid.subspan(Descriptor4, DescriptorSize);
  const std::optional<PANEL_LUMINANCE> Computed =
      IsLuminanceDescriptor(Edid, Descriptor4) ? ComputeLuminancePoints(Descriptor) : std::nullopt;
  // A first byte of 0xF0 or 0xF2 means that the descriptor holds the 11 code values directly, and
  // it takes precedence over a computed result. Only the codes change then; the points, Qv, Pv and
  // Max stay as they were.
  if (Edid[Descriptor4] == 0xF0 || Edid[Descriptor4] == 0xF2) {
    std::ranges::copy(Descriptor.subspan(1, LUMINANCE_POINTS), Luminance.CodeValues);
  } else if (Computed) {
    Luminance = *Computed;
    std::ranges::copy(Luminance.CodeValues, Area.PanelCodeValues);
  } else {
    std::ranges::fill(Area.PanelCodeValues, 0xFF);
  }
  Area.ImageWidthCm = Edid[21];
  Area.ImageHeightCm = Edid[22];
  Area.Constant106 = 5387;
  for (UINTN Index = 0; Index < std::size(Area.BrightnessSteps); Index++) {
    Area.BrightnessSteps[Index] = static_cast<UINT8>(2 * Index);
  }
  FillLuminanceTable(Area, Luminance);
  Area.Constant113 = 12900;
  std::ranges::fill(Area.PercentSteps, 0);
  for (UINTN Index = 0; Index < LUMINANCE_STEPS; Index++) {
    Area.PercentSteps[Index] = static_cast<UINT8>(5 * Index);
  }
  // Descriptor 3 gives the panel's curve in per mille of the code range.
  const std::optional<PANEL_LUMINANCE> Curve =
      Edid[Descriptor3 + 3] == 3 ? ComputeLuminancePoints(Edid.subspan(Descriptor3, DescriptorSize))
                                 : std::nullopt;
  for (UINTN Index = 0; Index < LUMINANCE_POINTS; Index++) {
    if (!Curve) {
      Area.PanelCurve[Index] = 0xFFFF;
      continue;
    }
    // Rounds up once the remainder reaches a tenth of 255: code 253 gives 992 with remainder 40,
    // hence 993.
    const UINT32 PerMille = Curve->CodeValues[Index] * 1000U;
    Area.PanelCurve[Index] =
        static_cast<UINT16>(PerMille / 255 + (PerMille % 255 * 10 >= 255 ? 1 : 0));
  }
}
