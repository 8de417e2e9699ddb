#include "framework/opal/tcg_token.h"

namespace {

// Atom headers: the leading bits say the form, then come the byte-string and signed flags and the
// length.
constexpr UINT8 ShortAtom = 0x80;
constexpr UINT8 MediumAtom = 0xC0;
constexpr UINT8 LongAtom = 0xE0;
constexpr UINT8 FirstReserved = 0xE4;
constexpr UINT8 FirstControl = 0xF0;
constexpr UINT8 TinySigned = 0x40;
constexpr UINT8 TinyValueMask = 0x3F;
constexpr UINT8 ShortBytes = 0x20;
constexpr UINT8 ShortSigned = 0x10;
constexpr UINT8 ShortLengthMask = 0x0F;
constexpr UINT8 MediumBytes = 0x10;
constexpr UINT8 MediumSigned = 0x08;
constexpr UINT8 MediumLengthMask = 0x07;
constexpr UINT8 LongBytes = 0x02;
constexpr UINT8 LongSigned = 0x01;
constexpr UINT64 LargestTiny = 63;
constexpr UINTN LongestShort = 15;
constexpr UINTN LongestMedium = 2047;
constexpr UINTN LongestLong = 0xFFFFFF;

struct ControlToken {
  UINT8 Code;
  TcgTokenKind Kind;
};

constexpr ControlToken ControlTokens[] = {
    {TcgControl::StartList, TcgTokenKind::StartList},
    {TcgControl::EndList, TcgTokenKind::EndList},
    {TcgControl::StartName, TcgTokenKind::StartName},
    {TcgControl::EndName, TcgTokenKind::EndName},
    {TcgControl::Call, TcgTokenKind::Call},
    {TcgControl::EndOfData, TcgTokenKind::EndOfData},
    {TcgControl::EndOfSession, TcgTokenKind::EndOfSession},
    {TcgControl::StartTransaction, TcgTokenKind::StartTransaction},
    {TcgControl::EndTransaction, TcgTokenKind::EndTransaction},
    {TcgControl::Empty, TcgTokenKind::Empty},
};

Result<TcgToken> DecodeControl(UINT8 Code) {
  for (const ControlToken& Each : ControlTokens) {
    if (Each.Code == Code) {
      return TcgToken{.Kind = Each.Kind};
    }
  }
  return EFI_PROTOCOL_ERROR;
}

/// The length that follows an atom's first byte, and its flags.
Result<UINT64> DecodeAtomHeader(UINT8 First, ByteReader& Reader, TcgToken& Token) {
  if (First < MediumAtom) {
    Token.IsBytes = (First & ShortBytes) != 0;
    Token.IsSigned = (First & ShortSigned) != 0;
    return First & ShortLengthMask;
  }
  if (First < LongAtom) {
    Token.IsBytes = (First & MediumBytes) != 0;
    Token.IsSigned = (First & MediumSigned) != 0;
    const auto Low = Reader.Read<UINT8>();
    if (!Low) {
      return EFI_PROTOCOL_ERROR;
    }
    return (static_cast<UINT64>(First & MediumLengthMask) << 8) | *Low;
  }
  Token.IsBytes = (First & LongBytes) != 0;
  Token.IsSigned = (First & LongSigned) != 0;
  const auto Length = Reader.Take(3);
  if (!Length) {
    return EFI_PROTOCOL_ERROR;
  }
  return (static_cast<UINT64>((*Length)[0]) << 16) | ((*Length)[1] << 8) | (*Length)[2];
}

Result<TcgToken> Decode(ByteReader& Reader) {
  const auto First = Reader.Read<UINT8>();
  if (!First) {
    return EFI_PROTOCOL_ERROR;
  }
  if (*First >= FirstControl) {
    return DecodeControl(*First);
  }
  if (*First >= FirstReserved) {
    return EFI_PROTOCOL_ERROR;
  }
  TcgToken Token{.Kind = TcgTokenKind::Atom};
  if (*First < ShortAtom) {
    Token.IsSigned = (*First & TinySigned) != 0;
    Token.Tiny = *First & TinyValueMask;
    Token.IsTiny = true;
    return Token;
  }
  const UINT64 Length = TRY(DecodeAtomHeader(*First, Reader, Token));
  const auto Data = Reader.Take(Length);
  if (!Data) {
    return EFI_PROTOCOL_ERROR;
  }
  Token.Data = *Data;
  return Token;
}

/// The opening header of a byte-string atom of this length.
void WriteByteStringHeader(ByteWriter& Writer, UINTN Length) {
  if (Length <= LongestShort) {
    Writer.Write(static_cast<UINT8>(ShortAtom | ShortBytes | Length));
  } else if (Length <= LongestMedium) {
    Writer.Write(static_cast<UINT8>(MediumAtom | MediumBytes | (Length >> 8)));
    Writer.Write(static_cast<UINT8>(Length));
  } else {
    const UINT8 Header[] = {static_cast<UINT8>(LongAtom | LongBytes),
                            static_cast<UINT8>(Length >> 16), static_cast<UINT8>(Length >> 8),
                            static_cast<UINT8>(Length)};
    Writer.Append(Header);
  }
}

}  // namespace

void TcgEncoder::Uint(UINT64 Value) {
  if (Value <= LargestTiny) {
    mWriter.Write(static_cast<UINT8>(Value));
    return;
  }
  const UINTN Length = sizeof(Value) - std::countl_zero(Value) / 8;
  mWriter.Write(static_cast<UINT8>(ShortAtom | Length));
  for (UINTN Index = Length; Index > 0; Index--) {
    mWriter.Write(static_cast<UINT8>(Value >> (8 * (Index - 1))));
  }
}

void TcgEncoder::ByteString(Bytes Value) {
  if (Value.size() > LongestLong) {
    mRefused = true;
    return;
  }
  WriteByteStringHeader(mWriter, Value.size());
  mWriter.Append(Value);
}

void TcgEncoder::StartCall(const TCG_UID& Invoking, const TCG_UID& Method) {
  Control(TcgControl::Call);
  Uid(Invoking);
  Uid(Method);
  StartList();
}

void TcgEncoder::EndCall() {
  EndList();
  Control(TcgControl::EndOfData);
  StartList();
  Uint(0);
  Uint(0);
  Uint(0);
  EndList();
}

void TcgEncoder::NamedUint(UINT64 Name, UINT64 Value) {
  StartName();
  Uint(Name);
  Uint(Value);
  EndName();
}

void TcgEncoder::NamedBytes(UINT64 Name, Bytes Value) {
  StartName();
  Uint(Name);
  ByteString(Value);
  EndName();
}

Result<MutableBytes> TcgEncoder::Finish() const {
  if (mRefused) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return mWriter.Finish();
}

Result<TcgToken> TcgTokenReader::Next() { return Decode(mReader); }

Result<TcgToken> TcgTokenReader::Peek() const {
  ByteReader Copy = mReader;
  return Decode(Copy);
}

EFI_STATUS TcgTokenReader::Expect(TcgTokenKind Kind) {
  const TcgToken Token = TRY(Next());
  return Token.Kind == Kind ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}

bool TcgTokenReader::TakeIf(TcgTokenKind Kind) {
  const auto Token = Peek();
  if (Token && Token->Kind == Kind) {
    Ignore(Next());
    return true;
  }
  return false;
}

Result<UINT64> TcgTokenUint(const TcgToken& Token) {
  if (Token.Kind != TcgTokenKind::Atom || Token.IsBytes || Token.IsSigned) {
    return EFI_PROTOCOL_ERROR;
  }
  if (Token.IsTiny) {
    return Token.Tiny;
  }
  if (Token.Data.empty() || Token.Data.size() > sizeof(UINT64)) {
    return EFI_PROTOCOL_ERROR;
  }
  UINT64 Value = 0;
  for (const UINT8 Byte : Token.Data) {
    Value = (Value << 8) | Byte;
  }
  return Value;
}

Result<UINT64> TcgTokenReader::Uint() { return TcgTokenUint(TRY(Next())); }

Result<Bytes> TcgTokenReader::ByteString() {
  const TcgToken Token = TRY(Next());
  if (Token.Kind != TcgTokenKind::Atom || !Token.IsBytes) {
    return EFI_PROTOCOL_ERROR;
  }
  return Token.Data;
}

Result<TCG_UID> TcgTokenReader::Uid() {
  const Bytes Value = TRY(ByteString());
  TCG_UID Uid;
  if (Value.size() != Uid.size()) {
    return EFI_PROTOCOL_ERROR;
  }
  std::ranges::copy(Value, Uid.begin());
  return Uid;
}

EFI_STATUS TcgTokenReader::SkipValue() {
  UINTN Depth = 0;
  do {
    const TcgToken Token = TRY(Next());
    switch (Token.Kind) {
      case TcgTokenKind::StartList:
      case TcgTokenKind::StartName:
        if (++Depth > TcgMostNesting) {
          return EFI_PROTOCOL_ERROR;
        }
        break;
      case TcgTokenKind::EndList:
      case TcgTokenKind::EndName:
        if (Depth == 0) {
          return EFI_PROTOCOL_ERROR;
        }
        Depth--;
        break;
      case TcgTokenKind::Atom:
      case TcgTokenKind::Empty:
        break;
      default:
        return EFI_PROTOCOL_ERROR;
    }
  } while (Depth != 0);
  return EFI_SUCCESS;
}

EFI_STATUS TcgCheckTokenStream(Bytes Data) {
  // What each open list or name waits for; names nest inside lists and lists inside names.
  std::array<TcgTokenKind, TcgMostNesting> Open{};
  UINTN Depth = 0;
  TcgTokenReader Reader(Data);
  while (!Reader.AtEnd()) {
    const TcgToken Token = TRY(Reader.Next());
    if (Token.Kind == TcgTokenKind::StartList || Token.Kind == TcgTokenKind::StartName) {
      if (Depth == Open.size()) {
        return EFI_PROTOCOL_ERROR;
      }
      Open[Depth++] =
          Token.Kind == TcgTokenKind::StartList ? TcgTokenKind::EndList : TcgTokenKind::EndName;
    } else if (Token.Kind == TcgTokenKind::EndList || Token.Kind == TcgTokenKind::EndName) {
      if (Depth == 0 || Open[Depth - 1] != Token.Kind) {
        return EFI_PROTOCOL_ERROR;
      }
      Depth--;
    }
  }
  return Depth == 0 ? EFI_SUCCESS : EFI_PROTOCOL_ERROR;
}
