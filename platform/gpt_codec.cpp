#include "platform/gpt_codec.h"

namespace {

// A control byte below 0x80 is followed by that many plus one literal bytes; one from 0x80 on by
// one byte that stands for that many less 0x80, plus three, copies of itself.
constexpr UINT8 RunMark = 0x80;
constexpr UINTN LongestStretch = 128;
constexpr UINTN ShortestRun = 3;
constexpr UINTN LongestRun = 0x7F + ShortestRun;

UINTN RunAt(Bytes Data, UINTN Start) {
  UINTN Length = 1;
  while (Start + Length < Data.size() && Length < LongestRun &&
         Data[Start + Length] == Data[Start]) {
    Length++;
  }
  return Length;
}

/// The size of what Packed stands for; into Output as well when it is not empty.
Result<UINTN> Unpack(Bytes Packed, UINTN Limit, MutableBytes Output) {
  ByteReader Reader(Packed);
  UINTN Used = 0;
  while (!Reader.AtEnd()) {
    const UINT8 Control = *Reader.Read<UINT8>();
    if (Control < RunMark) {
      const auto Stretch = Reader.Take(Control + 1U);
      if (!Stretch || !FitsWithin(Used, Stretch->size(), Limit)) {
        return EFI_VOLUME_CORRUPTED;
      }
      CopyMemBounded(Output.subspan(std::min(Used, Output.size())), *Stretch);
      Used += Stretch->size();
      continue;
    }
    const auto Value = Reader.Read<UINT8>();
    const UINTN Count = Control - RunMark + ShortestRun;
    if (!Value || !FitsWithin(Used, Count, Limit)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (!Output.empty()) {
      std::ranges::fill(Output.subspan(Used, Count), *Value);
    }
    Used += Count;
  }
  return Used;
}

}  // namespace

Result<Buffer> PackRuns(Bytes Data) {
  auto Packed = TRY(Buffer::Allocate(PackedRunsLimit(Data.size())));
  ByteWriter Writer(Packed);
  UINTN Literals = 0;  // Bytes before Position that wait for their control byte.
  const auto FlushLiterals = [&](UINTN Position) {
    if (Literals != 0) {
      Writer.Write(static_cast<UINT8>(Literals - 1));
      Writer.Append(Data.subspan(Position - Literals, Literals));
      Literals = 0;
    }
  };
  for (UINTN Position = 0; Position < Data.size();) {
    const UINTN Run = RunAt(Data, Position);
    if (Run >= ShortestRun) {
      FlushLiterals(Position);
      Writer.Write(static_cast<UINT8>(RunMark + Run - ShortestRun));
      Writer.Write(Data[Position]);
      Position += Run;
      continue;
    }
    Position++;
    if (++Literals == LongestStretch) {
      FlushLiterals(Position);
    }
  }
  FlushLiterals(Data.size());
  const UINTN Used = TRY(Writer.Finish()).size();
  Packed.Truncate(Used);
  return Packed;
}

Result<Buffer> UnpackRuns(Bytes Packed, UINTN Limit) {
  // The first walk checks the stream and sizes the output, the second fills it.
  auto Data = TRY(Buffer::Allocate(TRY(Unpack(Packed, Limit, {}))));
  TRY(Unpack(Packed, Limit, Data));
  return Data;
}
