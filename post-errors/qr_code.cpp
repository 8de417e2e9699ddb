// The encoder follows ISO/IEC 18004 at level L: one segment, the smallest version that holds it,
// Reed-Solomon blocks over GF(256), interleaving, the function patterns, and the mask with the
// lowest penalty. It works in the two buffers that it is given.
#include "post-errors/qr_code.h"

namespace {

constexpr UINT8 MaxVersion = 40;
constexpr UINTN Unplaced = ~UINTN(0);

/// The level L block structure of one version: short blocks first, then blocks one codeword
/// longer.
struct LEVEL_L_BLOCKS {
  UINT8 EcPerBlock;
  UINT8 ShortBlocks;
  UINT8 ShortData;
  UINT8 LongBlocks;
};

constexpr LEVEL_L_BLOCKS LevelLBlocks[MaxVersion] = {
    {7, 1, 19, 0},    {10, 1, 34, 0},   {15, 1, 55, 0},   {20, 1, 80, 0},   {26, 1, 108, 0},
    {18, 2, 68, 0},   {20, 2, 78, 0},   {24, 2, 97, 0},   {30, 2, 116, 0},  {18, 2, 68, 2},
    {20, 4, 81, 0},   {24, 2, 92, 2},   {26, 4, 107, 0},  {30, 3, 115, 1},  {22, 5, 87, 1},
    {24, 5, 98, 1},   {28, 1, 107, 5},  {30, 5, 120, 1},  {28, 3, 113, 4},  {28, 3, 107, 5},
    {28, 4, 116, 4},  {28, 2, 111, 7},  {30, 4, 121, 5},  {30, 6, 117, 4},  {26, 8, 106, 4},
    {28, 10, 114, 2}, {30, 8, 122, 4},  {30, 3, 117, 10}, {30, 7, 116, 7},  {30, 5, 115, 10},
    {30, 13, 115, 3}, {30, 17, 115, 0}, {30, 17, 115, 1}, {30, 13, 115, 6}, {30, 12, 121, 7},
    {30, 6, 121, 14}, {30, 17, 122, 4}, {30, 4, 122, 18}, {30, 20, 117, 4}, {30, 19, 118, 6},
};

constexpr UINTN SymbolSize(UINT8 Version) { return Version * 4u + 17; }

constexpr UINTN AlignmentCount(UINT8 Version) { return Version == 1 ? 0 : Version / 7 + 2; }

/// Modules left for codewords once the function patterns are drawn.
constexpr UINTN DataModules(UINT8 Version) {
  UINTN Modules = (16 * Version + 128) * Version + 64;
  if (const UINTN Count = AlignmentCount(Version); Count != 0) {
    Modules -= (25 * Count - 10) * Count - 55;
  }
  if (Version >= 7) {
    Modules -= 36;
  }
  return Modules;
}

constexpr UINTN BlockCount(const LEVEL_L_BLOCKS& Blocks) {
  return Blocks.ShortBlocks + Blocks.LongBlocks;
}

constexpr UINTN DataCodewords(UINT8 Version) {
  const auto& Blocks = LevelLBlocks[Version - 1];
  return BlockCount(Blocks) * Blocks.ShortData + Blocks.LongBlocks;
}

constexpr bool BlocksFillTheSymbol() {
  for (UINT8 Version = 1; Version <= MaxVersion; Version++) {
    const auto& Blocks = LevelLBlocks[Version - 1];
    const UINTN Total = DataCodewords(Version) + BlockCount(Blocks) * Blocks.EcPerBlock;
    if (Total != DataModules(Version) / 8 || Total > QrSymbolBufferSize) {
      return false;
    }
  }
  return true;
}
static_assert(BlocksFillTheSymbol());
static_assert(1 + (SymbolSize(MaxVersion) * SymbolSize(MaxVersion) + 7) / 8 == QrSymbolBufferSize);

/// Centre coordinates of the alignment patterns: 6, then evenly spaced up to size - 7.
UINTN AlignmentPosition(UINT8 Version, UINTN Index) {
  const UINTN Count = AlignmentCount(Version);
  if (Index == 0) {
    return 6;
  }
  const UINTN Step = Version == 32 ? 26 : (Version * 4 + Count * 2 + 1) / (Count * 2 - 2) * 2;
  return SymbolSize(Version) - 7 - (Count - 1 - Index) * Step;
}

/// The index of the alignment coordinate within two modules of C, or Unplaced.
UINTN NearAlignment(UINT8 Version, UINTN C) {
  for (UINTN Index = 0; Index < AlignmentCount(Version); Index++) {
    const UINTN Centre = AlignmentPosition(Version, Index);
    if (C + 2 >= Centre && C <= Centre + 2) {
      return Index;
    }
  }
  return Unplaced;
}

bool IsAlignmentModule(UINT8 Version, UINTN X, UINTN Y) {
  const UINTN Column = NearAlignment(Version, X);
  const UINTN Row = NearAlignment(Version, Y);
  if (Column == Unplaced || Row == Unplaced) {
    return false;
  }
  // The three corners where a finder pattern stands get none.
  const UINTN Last = AlignmentCount(Version) - 1;
  return !((Column == 0 && Row == 0) || (Column == 0 && Row == Last) ||
           (Column == Last && Row == 0));
}

/// Finders with separators, format and version areas, timing and alignment patterns.
bool IsFunctionModule(UINT8 Version, UINTN X, UINTN Y) {
  const UINTN Size = SymbolSize(Version);
  if ((X < 9 && Y < 9) || (X >= Size - 8 && Y < 9) || (X < 9 && Y >= Size - 8)) {
    return true;
  }
  if (X == 6 || Y == 6) {
    return true;
  }
  if (Version >= 7 &&
      ((X < 6 && Y >= Size - 11 && Y < Size - 8) || (Y < 6 && X >= Size - 11 && X < Size - 8))) {
    return true;
  }
  return IsAlignmentModule(Version, X, Y);
}

class Modules {
 public:
  explicit Modules(MutableBytes Symbol) : mSymbol(Symbol), mSize(Symbol[0]) {}

  UINTN Size() const { return mSize; }

  bool Get(UINTN X, UINTN Y) const {
    const UINTN Bit = Y * mSize + X;
    return HasBit(mSymbol[1 + Bit / 8], Bit % 8);
  }

  void Set(UINTN X, UINTN Y, bool Dark) {
    const UINTN Bit = Y * mSize + X;
    const auto Mask = static_cast<UINT8>(1u << (Bit % 8));
    mSymbol[1 + Bit / 8] = Dark ? mSymbol[1 + Bit / 8] | Mask : mSymbol[1 + Bit / 8] & ~Mask;
  }

  void Flip(UINTN X, UINTN Y) { Set(X, Y, !Get(X, Y)); }

 private:
  MutableBytes mSymbol;
  UINTN mSize;
};

// --- Segment and bit stream ---------------------------------------------------------------

constexpr std::string_view AlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

UINTN AlphanumericValue(UINT8 Character) { return AlphanumericSet.find(char(Character)); }

unsigned CountFieldWidth(QrMode Mode, UINT8 Version) {
  constexpr UINT8 Widths[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
  const UINTN Range = Version <= 9 ? 0 : Version <= 26 ? 1 : 2;
  return Widths[static_cast<UINTN>(Mode)][Range];
}

UINT64 SegmentDataBits(QrMode Mode, UINTN Count) {
  switch (Mode) {
    case QrMode::Numeric:
      return 10 * (Count / 3) + (Count % 3 == 2 ? 7 : Count % 3 == 1 ? 4 : 0);
    case QrMode::Alphanumeric:
      return 11 * (Count / 2) + 6 * (Count % 2);
    case QrMode::Byte:
      return 8 * UINT64(Count);
  }
  return 0;
}

constexpr UINTN ModeIndicatorBits = 4;

/// Appends bits, most significant first, to a zeroed buffer.
class BitStream {
 public:
  explicit BitStream(MutableBytes Bytes) : mBytes(Bytes) {}

  void Append(UINTN Value, unsigned Count) {
    for (unsigned Bit = Count; Bit-- > 0;) {
      if (HasBit(Value, Bit)) {
        mBytes[mUsed / 8] |= UINT8(0x80u >> (mUsed % 8));
      }
      mUsed++;
    }
  }

  UINTN Used() const { return mUsed; }

 private:
  MutableBytes mBytes;
  UINTN mUsed = 0;
};

void AppendSegmentData(BitStream& Stream, QrMode Mode, Bytes Text) {
  switch (Mode) {
    case QrMode::Numeric:
      for (UINTN At = 0; At < Text.size(); At += 3) {
        const UINTN Digits = std::min<UINTN>(3, Text.size() - At);
        UINT32 Value = 0;
        for (UINTN Index = 0; Index < Digits; Index++) {
          Value = Value * 10 + (Text[At + Index] - '0');
        }
        Stream.Append(Value, unsigned(Digits * 3 + 1));
      }
      break;
    case QrMode::Alphanumeric:
      for (UINTN At = 0; At + 1 < Text.size(); At += 2) {
        Stream.Append(AlphanumericValue(Text[At]) * 45 + AlphanumericValue(Text[At + 1]), 11);
      }
      if (Text.size() % 2 != 0) {
        Stream.Append(AlphanumericValue(Text.back()), 6);
      }
      break;
    case QrMode::Byte:
      for (const UINT8 Byte : Text) {
        Stream.Append(Byte, 8);
      }
      break;
  }
}

/// The data codewords of a version: header, data, terminator, padding.
void WriteDataCodewords(Bytes Text, QrMode Mode, UINT8 Version, MutableBytes Work) {
  constexpr UINT32 ModeIndicators[] = {0b0001, 0b0010, 0b0100};
  const UINTN Capacity = DataCodewords(Version) * 8;
  BitStream Stream(Work);
  Stream.Append(ModeIndicators[static_cast<UINTN>(Mode)], ModeIndicatorBits);
  Stream.Append(Text.size(), CountFieldWidth(Mode, Version));
  AppendSegmentData(Stream, Mode, Text);
  Stream.Append(0, unsigned(std::min<UINTN>(4, Capacity - Stream.Used())));
  Stream.Append(0, unsigned((8 - Stream.Used() % 8) % 8));
  for (UINT32 Pad = 0xEC; Stream.Used() < Capacity; Pad ^= 0xEC ^ 0x11) {
    Stream.Append(Pad, 8);
  }
}

// --- Reed-Solomon over GF(256) with x^8 + x^4 + x^3 + x^2 + 1 ----------------------------------

UINT8 GaloisMultiply(UINT8 Left, UINT8 Right) {
  UINT32 Product = 0;
  for (int Bit = 7; Bit >= 0; Bit--) {
    Product = (Product << 1) ^ ((Product >> 7) * 0x11D);
    if (HasBit(Right, Bit)) {
      Product ^= Left;
    }
  }
  return UINT8(Product);
}

constexpr UINTN MaxEcPerBlock = 30;

/// The generator (x - a^0)(x - a^1)...(x - a^(Degree-1)), without its leading 1, highest first.
void BuildGenerator(UINTN Degree, std::span<UINT8, MaxEcPerBlock> Generator) {
  std::ranges::fill(Generator, 0);
  Generator[Degree - 1] = 1;
  UINT8 Root = 1;
  for (UINTN Step = 0; Step < Degree; Step++) {
    for (UINTN Index = 0; Index < Degree; Index++) {
      Generator[Index] = GaloisMultiply(Generator[Index], Root);
      if (Index + 1 < Degree) {
        Generator[Index] ^= Generator[Index + 1];
      }
    }
    Root = GaloisMultiply(Root, 2);
  }
}

/// The remainder of Data x^Degree divided by the generator.
void ComputeEcCodewords(Bytes Data, std::span<const UINT8, MaxEcPerBlock> Generator,
                        MutableBytes Ec) {
  std::ranges::fill(Ec, 0);
  for (const UINT8 Codeword : Data) {
    const UINT8 Factor = Codeword ^ Ec[0];
    std::move(Ec.begin() + 1, Ec.end(), Ec.begin());
    Ec.back() = 0;
    for (UINTN Index = 0; Index < Ec.size(); Index++) {
      Ec[Index] ^= GaloisMultiply(Generator[Index], Factor);
    }
  }
}

UINTN BlockStart(const LEVEL_L_BLOCKS& Blocks, UINTN Block) {
  return Block * Blocks.ShortData + (Block > Blocks.ShortBlocks ? Block - Blocks.ShortBlocks : 0);
}

UINTN BlockLength(const LEVEL_L_BLOCKS& Blocks, UINTN Block) {
  return Blocks.ShortData + (Block >= Blocks.ShortBlocks ? 1 : 0);
}

/// Work holds the data codewords of every block, then the EC codewords of every block.
void WriteEcCodewords(UINT8 Version, MutableBytes Work) {
  const auto& Blocks = LevelLBlocks[Version - 1];
  std::array<UINT8, MaxEcPerBlock> Generator;
  BuildGenerator(Blocks.EcPerBlock, Generator);
  const UINTN EcStart = DataCodewords(Version);
  for (UINTN Block = 0; Block < BlockCount(Blocks); Block++) {
    ComputeEcCodewords(Work.subspan(BlockStart(Blocks, Block), BlockLength(Blocks, Block)),
                       Generator,
                       Work.subspan(EcStart + Block * Blocks.EcPerBlock, Blocks.EcPerBlock));
  }
}

/// Where in Work the Index-th codeword of the interleaved sequence lies.
UINTN InterleavedOffset(UINT8 Version, UINTN Index) {
  const auto& Blocks = LevelLBlocks[Version - 1];
  const UINTN Count = BlockCount(Blocks);
  const UINTN DataTotal = DataCodewords(Version);
  if (Index < Blocks.ShortData * Count) {
    return BlockStart(Blocks, Index % Count) + Index / Count;
  }
  if (Index < DataTotal) {
    const UINTN Block = Blocks.ShortBlocks + (Index - Blocks.ShortData * Count);
    return BlockStart(Blocks, Block) + Blocks.ShortData;
  }
  const UINTN Ec = Index - DataTotal;
  return DataTotal + (Ec % Count) * Blocks.EcPerBlock + Ec / Count;
}

// --- Function patterns and codeword placement --------------------------------------------------

void DrawFinder(Modules& Symbol, UINTN Left, UINTN Top) {
  for (int Dy = -1; Dy <= 7; Dy++) {
    for (int Dx = -1; Dx <= 7; Dx++) {
      const auto X = static_cast<INTN>(Left) + Dx;
      const auto Y = static_cast<INTN>(Top) + Dy;
      if (X < 0 || Y < 0 || X >= INTN(Symbol.Size()) || Y >= INTN(Symbol.Size())) {
        continue;
      }
      const int Ring = std::max(Dx > 3 ? Dx - 3 : 3 - Dx, Dy > 3 ? Dy - 3 : 3 - Dy);
      Symbol.Set(X, Y, Ring != 2 && Ring != 4);
    }
  }
}

void DrawAlignmentPatterns(Modules& Symbol, UINT8 Version) {
  for (UINTN Y = 0; Y < Symbol.Size(); Y++) {
    for (UINTN X = 0; X < Symbol.Size(); X++) {
      if (IsAlignmentModule(Version, X, Y)) {
        const UINTN Column = AlignmentPosition(Version, NearAlignment(Version, X));
        const UINTN Row = AlignmentPosition(Version, NearAlignment(Version, Y));
        const UINTN Ring =
            std::max(X > Column ? X - Column : Column - X, Y > Row ? Y - Row : Row - Y);
        Symbol.Set(X, Y, Ring != 1);
      }
    }
  }
}

void DrawFormatBits(Modules& Symbol, UINT8 Mask) {
  const UINT16 Bits = QrFormatBits(Mask);
  const UINTN Size = Symbol.Size();
  for (unsigned Bit = 0; Bit < 15; Bit++) {
    const bool Dark = HasBit(Bits, Bit);
    // Around the top-left finder: down column 8, then leftwards along row 8.
    if (Bit < 6) {
      Symbol.Set(8, Bit, Dark);
    } else if (Bit < 8) {
      Symbol.Set(8, Bit + 1, Dark);
    } else if (Bit == 8) {
      Symbol.Set(7, 8, Dark);
    } else {
      Symbol.Set(14 - Bit, 8, Dark);
    }
    // The copy: along row 8 under the top-right finder, then up column 8 by the bottom-left.
    if (Bit < 8) {
      Symbol.Set(Size - 1 - Bit, 8, Dark);
    } else {
      Symbol.Set(8, Size - 15 + Bit, Dark);
    }
  }
  Symbol.Set(8, Size - 8, true);
}

void DrawVersionBits(Modules& Symbol, UINT8 Version) {
  if (Version < 7) {
    return;
  }
  const UINT32 Bits = QrVersionBits(Version);
  for (unsigned Bit = 0; Bit < 18; Bit++) {
    const UINTN Near = Symbol.Size() - 11 + Bit % 3;
    const UINTN Far = Bit / 3;
    Symbol.Set(Near, Far, HasBit(Bits, Bit));
    Symbol.Set(Far, Near, HasBit(Bits, Bit));
  }
}

void DrawFunctionPatterns(Modules& Symbol, UINT8 Version) {
  const UINTN Size = Symbol.Size();
  for (UINTN At = 0; At < Size; At++) {
    Symbol.Set(At, 6, At % 2 == 0);
    Symbol.Set(6, At, At % 2 == 0);
  }
  DrawFinder(Symbol, 0, 0);
  DrawFinder(Symbol, Size - 7, 0);
  DrawFinder(Symbol, 0, Size - 7);
  DrawAlignmentPatterns(Symbol, Version);
  DrawVersionBits(Symbol, Version);
}

/// Two-module columns from the right, upwards and downwards in turn, stepping over the vertical
/// timing pattern; codeword bits go most significant first, remainder bits stay light.
void PlaceCodewords(Modules& Symbol, UINT8 Version, Bytes Work) {
  const UINTN Size = Symbol.Size();
  const UINTN Total = DataModules(Version) / 8;
  UINTN Bit = 0;
  for (UINTN Right = Size - 1; Right >= 1 && Right < Size; Right -= 2) {
    if (Right == 6) {
      Right = 5;
    }
    const bool Upwards = ((Right + 1) & 2) == 0;
    for (UINTN Step = 0; Step < Size; Step++) {
      const UINTN Y = Upwards ? Size - 1 - Step : Step;
      for (UINTN Column = 0; Column < 2; Column++) {
        const UINTN X = Right - Column;
        if (IsFunctionModule(Version, X, Y)) {
          continue;
        }
        if (Bit < Total * 8) {
          const UINT8 Codeword = Work[InterleavedOffset(Version, Bit / 8)];
          Symbol.Set(X, Y, HasBit(Codeword, 7 - Bit % 8));
        }
        Bit++;
      }
    }
  }
}

// --- Masks and their penalty ----------------------------------------------------------------

bool MaskCovers(UINT8 Mask, UINTN X, UINTN Y) {
  switch (Mask) {
    case 0:
      return (Y + X) % 2 == 0;
    case 1:
      return Y % 2 == 0;
    case 2:
      return X % 3 == 0;
    case 3:
      return (Y + X) % 3 == 0;
    case 4:
      return (Y / 2 + X / 3) % 2 == 0;
    case 5:
      return (Y * X) % 2 + (Y * X) % 3 == 0;
    case 6:
      return ((Y * X) % 2 + (Y * X) % 3) % 2 == 0;
    default:
      return ((Y + X) % 2 + (Y * X) % 3) % 2 == 0;
  }
}

/// Applying a mask twice removes it.
void ApplyMask(Modules& Symbol, UINT8 Version, UINT8 Mask) {
  for (UINTN Y = 0; Y < Symbol.Size(); Y++) {
    for (UINTN X = 0; X < Symbol.Size(); X++) {
      if (!IsFunctionModule(Version, X, Y) && MaskCovers(Mask, X, Y)) {
        Symbol.Flip(X, Y);
      }
    }
  }
}

constexpr UINT32 FinderLikeBefore = 0b00001011101;
constexpr UINT32 FinderLikeAfter = 0b10111010000;
constexpr UINT32 LastElevenModules = (1u << 11) - 1;

/// Runs of one colour and finder-like patterns along one row or column.
UINT64 LinePenalty(const Modules& Symbol, UINTN Line, bool Rows) {
  UINT64 Penalty = 0;
  UINTN Run = 0;
  bool RunDark = false;
  UINT32 History = 0;
  for (UINTN At = 0; At < Symbol.Size(); At++) {
    const bool Dark = Rows ? Symbol.Get(At, Line) : Symbol.Get(Line, At);
    if (At > 0 && Dark == RunDark) {
      Run++;
    } else {
      Run = 1;
      RunDark = Dark;
    }
    Penalty += Run == 5 ? 3 : Run > 5 ? 1 : 0;
    History = ((History << 1) | (Dark ? 1 : 0)) & LastElevenModules;
    if (At >= 10 && (History == FinderLikeBefore || History == FinderLikeAfter)) {
      Penalty += 40;
    }
  }
  return Penalty;
}

UINT64 ScoreSymbol(const Modules& Symbol) {
  const UINTN Size = Symbol.Size();
  UINT64 Penalty = 0;
  UINT64 Dark = 0;
  for (UINTN Line = 0; Line < Size; Line++) {
    Penalty += LinePenalty(Symbol, Line, true) + LinePenalty(Symbol, Line, false);
  }
  for (UINTN Y = 0; Y < Size; Y++) {
    for (UINTN X = 0; X < Size; X++) {
      const bool Here = Symbol.Get(X, Y);
      Dark += Here ? 1 : 0;
      if (X + 1 < Size && Y + 1 < Size && Symbol.Get(X + 1, Y) == Here &&
          Symbol.Get(X, Y + 1) == Here && Symbol.Get(X + 1, Y + 1) == Here) {
        Penalty += 3;
      }
    }
  }
  const auto Total = static_cast<INT64>(Size * Size);
  const auto Weighted = static_cast<INT64>(Dark * 20);
  INT64 Steps = 0;
  while (!(Total * (9 - Steps) <= Weighted && Weighted <= Total * (11 + Steps))) {
    Steps++;
  }
  return Penalty + 10 * Steps;
}

UINT32 BchRemainder(UINT32 Value, UINT32 Generator, unsigned Degree, unsigned Bits) {
  for (unsigned Bit = Bits + Degree; Bit-- > Degree;) {
    if (HasBit(Value, Bit)) {
      Value ^= Generator << (Bit - Degree);
    }
  }
  return Value;
}

}  // namespace

UINT16 QrFormatBits(UINT8 Mask) {
  constexpr UINT32 LevelL = 0b01;
  const UINT32 Data = (LevelL << 3 | Mask) << 10;
  return UINT16((Data | BchRemainder(Data, 0x537, 10, 5)) ^ 0x5412);
}

UINT32 QrVersionBits(UINT8 Version) {
  const UINT32 Data = UINT32(Version) << 12;
  return Data | BchRemainder(Data, 0x1F25, 12, 6);
}

QrMode ChooseQrMode(Bytes Text) {
  const auto IsAlphanumeric = [](UINT8 C) {
    return AlphanumericValue(C) != std::string_view::npos;
  };
  const auto IsDigit = [](UINT8 C) { return C >= '0' && C <= '9'; };
  if (!std::ranges::all_of(Text, IsAlphanumeric)) {
    return QrMode::Byte;
  }
  return std::ranges::all_of(Text, IsDigit) ? QrMode::Numeric : QrMode::Alphanumeric;
}

Result<UINT8> ChooseQrVersion(Bytes Text) {
  const QrMode Mode = ChooseQrMode(Text);
  for (UINT8 Version = 1; Version <= MaxVersion; Version++) {
    const UINTN Width = CountFieldWidth(Mode, Version);
    const UINT64 Bits = ModeIndicatorBits + Width + SegmentDataBits(Mode, Text.size());
    if ((UINT64(Text.size()) >> Width) == 0 && Bits <= DataCodewords(Version) * 8) {
      return Version;
    }
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EncodeQrSymbol(Bytes Text, MutableBytes Symbol, MutableBytes Work) {
  Assert(Symbol.size() >= QrSymbolBufferSize && Work.size() >= QrSymbolBufferSize);
  const UINT8 Version = TRY(ChooseQrVersion(Text));
  std::ranges::fill(Work, 0);
  WriteDataCodewords(Text, ChooseQrMode(Text), Version, Work);
  WriteEcCodewords(Version, Work);

  std::ranges::fill(Symbol, 0);
  Symbol[0] = static_cast<UINT8>(SymbolSize(Version));
  Modules Grid(Symbol);
  DrawFunctionPatterns(Grid, Version);
  PlaceCodewords(Grid, Version, Work);

  UINT8 Best = 0;
  UINT64 BestScore = ~UINT64(0);
  for (UINT8 Mask = 0; Mask < 8; Mask++) {
    ApplyMask(Grid, Version, Mask);
    DrawFormatBits(Grid, Mask);
    if (const UINT64 Score = ScoreSymbol(Grid); Score < BestScore) {
      Best = Mask;
      BestScore = Score;
    }
    ApplyMask(Grid, Version, Mask);
  }
  ApplyMask(Grid, Version, Best);
  DrawFormatBits(Grid, Best);
  return EFI_SUCCESS;
}

bool IsQrModuleDark(Bytes Symbol, UINTN X, UINTN Y) {
  const UINTN Size = Symbol[0];
  const UINTN Bit = Y * Size + X;
  return X < Size && Y < Size && HasBit(Symbol[1 + Bit / 8], Bit % 8);
}

// --- The BMP image ---------------------------------------------------------------------------

namespace {

#pragma pack(push, 1)
struct BMP_HEADERS {
  CHAR8 Signature[2];
  UINT32 FileSize;
  UINT32 Reserved;
  UINT32 PixelOffset;
  UINT32 InfoSize;
  INT32 Width;
  INT32 Height;
  UINT16 Planes;
  UINT16 BitsPerPixel;
  UINT32 Compression;
  UINT32 ImageSize;
  UINT32 XPixelsPerMeter;
  UINT32 YPixelsPerMeter;
  UINT32 ColoursUsed;
  UINT32 ColoursImportant;
};
#pragma pack(pop)
static_assert(sizeof(BMP_HEADERS) == 54);
static_assert(offsetof(BMP_HEADERS, PixelOffset) == 10);
static_assert(offsetof(BMP_HEADERS, InfoSize) == 14);
static_assert(offsetof(BMP_HEADERS, BitsPerPixel) == 28);
static_assert(QrBitmapPixelOffset == sizeof(BMP_HEADERS) + 256 * 4);

constexpr UINT8 LightPixel = 0;
constexpr UINT8 DarkPixel = 1;

}  // namespace

Result<Buffer> RenderQrBitmap(Bytes Symbol, QR_MODULE_SHAPE Shape) {
  const UINTN Size = Symbol[0];
  const UINTN Grid = Size + 2 * QrQuietZone;
  const UINTN Scale = std::max(Grid, QrImageTargetHeight) / (Shape.Height * Grid);
  if (Scale >= 1) {
    Shape = {Shape.Width * Scale, Shape.Height * Scale};
  }
  const UINTN Width = Grid * Shape.Width;
  const UINTN Height = Grid * Shape.Height;
  const UINTN RowLength = (Width + 3) & ~UINTN(3);
  auto Image = TRY(Buffer::Allocate(RowLength * Height + QrBitmapPixelOffset));

  const BMP_HEADERS Headers = {
      .Signature = {'B', 'M'},
      .FileSize = static_cast<UINT32>(Image.size()),
      .PixelOffset = QrBitmapPixelOffset,
      .InfoSize = sizeof(BMP_HEADERS) - offsetof(BMP_HEADERS, InfoSize),
      .Width = static_cast<INT32>(Width),
      .Height = static_cast<INT32>(Height),
      .Planes = 1,
      .BitsPerPixel = 8,
  };
  std::memcpy(Image.data(), &Headers, sizeof(Headers));
  // Entry 0 white, entry 1 black, the rest green: blue, green, red, 0.
  auto* Palette = Image.data() + sizeof(Headers);
  for (UINTN Entry = 0; Entry < 256; Entry++) {
    const UINT8 Colour[4] = {Entry == 0 ? UINT8(0xFF) : UINT8(0),
                             Entry == 1 ? UINT8(0) : UINT8(0xFF),
                             Entry == 0 ? UINT8(0xFF) : UINT8(0), 0};
    std::memcpy(Palette + Entry * 4, Colour, 4);
  }

  // Stored rows run bottom-up, so the first stored grid row shows the symbol's last row.
  for (UINTN Row = 0; Row < Height; Row++) {
    const UINTN GridRow = Row / Shape.Height;
    UINT8* Pixels = Image.data() + QrBitmapPixelOffset + Row * RowLength;
    for (UINTN Column = 0; Column < Width; Column++) {
      const UINTN GridColumn = Column / Shape.Width;
      const bool Inside = GridRow >= QrQuietZone && GridRow < Size + QrQuietZone &&
                          GridColumn >= QrQuietZone && GridColumn < Size + QrQuietZone;
      Pixels[Column] = Inside && IsQrModuleDark(Symbol, GridColumn - QrQuietZone,
                                                Size + QrQuietZone - 1 - GridRow)
                           ? DarkPixel
                           : LightPixel;
    }
  }
  return Image;
}

Result<Buffer> QrEncodeToBitmap(std::string_view Text) {
  if (Text.size() >= QrSymbolBufferSize) {
    return EFI_INVALID_PARAMETER;
  }
  auto Symbol = TRY(Buffer::Allocate(QrSymbolBufferSize));
  auto Work = TRY(Buffer::Allocate(QrSymbolBufferSize));
  TRY(EncodeQrSymbol(AsBytes(Text), Symbol, Work));
  return RenderQrBitmap(Symbol, GetModulePixelShape());
}
