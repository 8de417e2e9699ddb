// The token stream of TCG storage commands: atoms (integers and byte strings in tiny, short, medium
// and long forms) and the control tokens that build lists, names and method calls. The encoder
// writes into a fixed buffer; the reader is a pure, bounds-checked function of the bytes.
#pragma once

#include "framework/opal/tcg_uid.h"

enum class TcgTokenKind : UINT8 {
  Atom,
  StartList,
  EndList,
  StartName,
  EndName,
  Call,
  EndOfData,
  EndOfSession,
  StartTransaction,
  EndTransaction,
  Empty,
};

/// Control tokens as they stand in the stream.
namespace TcgControl {

inline constexpr UINT8 StartList = 0xF0;
inline constexpr UINT8 EndList = 0xF1;
inline constexpr UINT8 StartName = 0xF2;
inline constexpr UINT8 EndName = 0xF3;
inline constexpr UINT8 Call = 0xF8;
inline constexpr UINT8 EndOfData = 0xF9;
inline constexpr UINT8 EndOfSession = 0xFA;
inline constexpr UINT8 StartTransaction = 0xFB;
inline constexpr UINT8 EndTransaction = 0xFC;
inline constexpr UINT8 Empty = 0xFF;

}  // namespace TcgControl

/// Lists and names deeper than this are refused; no response that the library reads needs more.
inline constexpr UINTN TcgMostNesting = 8;

struct TcgToken {
  TcgTokenKind Kind = TcgTokenKind::Empty;
  bool IsBytes = false;
  bool IsSigned = false;
  /// An atom's value bytes; for a tiny atom, the one byte that holds it.
  Bytes Data;
  UINT8 Tiny = 0;
  bool IsTiny = false;
};

/// Writes tokens in order. Once one does not fit, nothing more is written and Finish fails.
class TcgEncoder {
 public:
  explicit TcgEncoder(MutableBytes Destination) : mWriter(Destination) {}

  void Uint(UINT64 Value);
  void ByteString(Bytes Value);
  void Uid(const TCG_UID& Value) { ByteString(Value); }
  void Boolean(bool Value) { Uint(Value ? 1 : 0); }
  void Control(UINT8 Token) { mWriter.Write(Token); }
  void StartList() { Control(TcgControl::StartList); }
  void EndList() { Control(TcgControl::EndList); }
  void StartName() { Control(TcgControl::StartName); }
  void EndName() { Control(TcgControl::EndName); }

  /// A method call's opening: Call, the invoking UID and the method UID, and the parameter list.
  void StartCall(const TCG_UID& Invoking, const TCG_UID& Method);
  /// Closes the parameter list, then End of Data and the empty status list that the host sends.
  void EndCall();

  void NamedUint(UINT64 Name, UINT64 Value);
  void NamedBytes(UINT64 Name, Bytes Value);

  /// What was written; EFI_BUFFER_TOO_SMALL when it did not fit, EFI_BAD_BUFFER_SIZE for a byte
  /// string longer than any atom.
  Result<MutableBytes> Finish() const;

 private:
  ByteWriter mWriter;
  bool mRefused = false;
};

/// Reads tokens from outside bytes. A token that runs past the end, or a reserved token, fails.
class TcgTokenReader {
 public:
  explicit TcgTokenReader(Bytes Data) : mReader(Data) {}

  bool AtEnd() const { return mReader.AtEnd(); }
  Bytes Rest() const { return mReader.Rest(); }

  Result<TcgToken> Next();
  Result<TcgToken> Peek() const;

  /// The next token must be of this kind.
  EFI_STATUS Expect(TcgTokenKind Kind);
  /// Takes the next token when it is of this kind.
  bool TakeIf(TcgTokenKind Kind);

  /// An unsigned integer atom of at most eight bytes.
  Result<UINT64> Uint();
  Result<Bytes> ByteString();
  Result<TCG_UID> Uid();

  /// Skips one value: an atom, or a whole list or name, at most TcgMostNesting deep.
  EFI_STATUS SkipValue();

 private:
  ByteReader mReader;
};

/// The value of an integer atom, or EFI_PROTOCOL_ERROR when it is not an unsigned integer.
Result<UINT64> TcgTokenUint(const TcgToken& Token);

/// Checks a whole stream: every token decodes, and lists and names close in order, never deeper
/// than TcgMostNesting.
EFI_STATUS TcgCheckTokenStream(Bytes Data);
