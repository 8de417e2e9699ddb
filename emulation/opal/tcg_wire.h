// The device's side of the TCG storage wire format: its own reading of the host's ComPackets and
// tokens, and its own writing of responses. It shares nothing with the host library that it
// judges.
#pragma once

#include "framework/bytes.h"

namespace OpalModel {

// Tokens as the standard numbers them.
inline constexpr UINT8 StartListToken = 0xF0;
inline constexpr UINT8 EndListToken = 0xF1;
inline constexpr UINT8 StartNameToken = 0xF2;
inline constexpr UINT8 EndNameToken = 0xF3;
inline constexpr UINT8 CallToken = 0xF8;
inline constexpr UINT8 EndOfDataToken = 0xF9;
inline constexpr UINT8 EndOfSessionToken = 0xFA;
inline constexpr UINT8 EmptyToken = 0xFF;

/// One atom as the host wrote it.
struct Atom {
  bool Octets = false;
  bool Signed = false;
  Bytes Value;
  UINT64 Number = 0;
};

/// Reads the host's tokens. Anything malformed is a failure that the device counts as a fault.
class WireReader {
 public:
  explicit WireReader(Bytes Data) : mIn(Data) {}

  bool AtEnd() const { return mIn.AtEnd(); }
  Bytes Rest() const { return mIn.Rest(); }
  /// Whether the next byte is this control token; takes it when it is.
  bool Take(UINT8 Control);
  bool Next(UINT8 Control) const;
  EFI_STATUS Expect(UINT8 Control) { return Take(Control) ? EFI_SUCCESS : EFI_PROTOCOL_ERROR; }

  Result<Atom> ReadAtom();
  Result<UINT64> Number();
  Result<Bytes> Octets();
  /// An eight-byte UID, as a number.
  Result<UINT64> Uid();

 private:
  ByteReader mIn;
};

/// Writes the device's tokens into a fixed buffer.
class WireWriter {
 public:
  explicit WireWriter(MutableBytes Out) : mOut(Out) {}

  void Token(UINT8 Control) { mOut.Write(Control); }
  void Number(UINT64 Value);
  void Octets(Bytes Value);
  void Uid(UINT64 Value);
  void Raw(Bytes Tokens) { mOut.Append(Tokens); }
  Result<MutableBytes> Finish() const { return mOut.Finish(); }

 private:
  ByteWriter mOut;
};

/// The one data subpacket of a host's ComPacket, with the session numbers of its packet.
struct HostPacket {
  UINT32 Tsn = 0;
  UINT32 Hsn = 0;
  Bytes Payload;
};

/// Takes the values up to the end of the list that the reader is in, and that end; gives the
/// values' bytes. Fails on anything but atoms, lists and names, or nesting deeper than 16.
Result<Bytes> TakeListBody(WireReader& In);

Result<HostPacket> ReadHostComPacket(Bytes Data, UINT16 ComId);

/// Frames a payload as the answer on ComId, into Out; gives the bytes written.
Result<UINTN> WriteDeviceComPacket(MutableBytes Out, UINT16 ComId, UINT32 Tsn, UINT32 Hsn,
                                   Bytes Payload);

}  // namespace OpalModel
