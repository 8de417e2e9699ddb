// ASCII texts that the transfer service puts together: requests, commands and file names.
#pragma once

#include "framework/text.h"

/// The pieces one after the other, as a new string.
template <class String = AsciiString>
Result<String> JoinAscii(std::initializer_list<AsciiView> Pieces) {
  UINTN Length = 0;
  for (const AsciiView Piece : Pieces) {
    Length = TRY(CheckedAdd(Length, Piece.size()));
  }
  auto Joined = TRY(String::Allocate(Length));
  CHAR8* Out = Joined.Data().data();
  for (const AsciiView Piece : Pieces) {
    Out = std::ranges::copy(Piece, Out).out;
  }
  return Joined;
}

/// The whole number in decimal.
constexpr FixedAscii<20> DecimalText(UINT64 Value) {
  std::array<CHAR8, 20> Reversed{};
  UINTN Count = 0;
  do {
    Reversed[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  FixedAscii<20> Text;
  while (Count > 0) {
    Text.Append(Reversed[--Count]);
  }
  return Text;
}
