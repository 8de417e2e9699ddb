/*
 * Parses the host's ComPackets and tokens and builds the device's answers, with multi-byte fields
 * in big-endian order. ReadHostComPacket peels off three nested headers and leaves a payload for a
 * WireReader; WriteDeviceComPacket puts the same three headers around a payload such as a
 * WireWriter makes. A reader only moves forward, so a failed read can leave it in the middle of an
 * atom.
 */
#include "emulation/opal/tcg_wire.h"

namespace OpalModel {

namespace {

constexpr UINTN ComPacketSize = 20;
constexpr UINTN PacketSize = 24;
constexpr UINTN SubPacketSize = 12;

// ReadAt loads the field in the machine's own order, so the swap gives the right number on a
// little-endian host.
Result<UINT32> BigEndian32(Bytes Data, UINTN Offset) {
  return std::byteswap(TRY(ReadAt<UINT32>(Data, Offset)));
}

Result<UINT16> BigEndian16(Bytes Data, UINTN Offset) {
  return std::byteswap(TRY(ReadAt<UINT16>(Data, Offset)));
}

/// The body that a header's length field at LengthOffset announces, right after the header.
Result<Bytes> Body(Bytes Data, UINTN HeaderSize, UINTN LengthOffset) {
  const UINT32 Length = TRY(BigEndian32(Data, LengthOffset));
  return Slice(Data, HeaderSize, Length);
}

}  // namespace

// Looks at the byte without taking it; with no byte left the answer is false, not an error.
bool WireReader::Next(UINT8 Control) const {
  const auto Byte = ReadAt<UINT8>(mIn.Rest());
  return Byte && *Byte == Control;
}

// A mismatch leaves the position alone, so a caller can try one token after another, as
// TakeListBody does.
bool WireReader::Take(UINT8 Control) {
  if (!Next(Control)) {
    return false;
  }
  Ignore(mIn.Skip(1));
  return true;
}

// The leading one bits of the first byte choose the form. 0x05 is the number 5 by itself; 82 01 00
// is a short atom of two bytes, 256; D1 00 announces 256 octets. Control tokens start at 0xF0 and
// match no form, so they fail here.
Result<Atom> WireReader::ReadAtom() {
  const UINT8 Head = TRY(mIn.Read<UINT8>());
  Atom Found;
  UINT64 Length = 0;
  if ((Head & 0x80) == 0) {  // tiny: 0 s vvvvvv
    Found.Signed = (Head & 0x40) != 0;
    Found.Number = Head & 0x3F;
    return Found;
  }
  if ((Head & 0xC0) == 0x80) {  // short: 1 0 b s llll
    Found.Octets = (Head & 0x20) != 0;
    Found.Signed = (Head & 0x10) != 0;
    Length = Head & 0x0F;
  } else if ((Head & 0xE0) == 0xC0) {  // medium: 1 1 0 b s lll llllllll
    Found.Octets = (Head & 0x10) != 0;
    Found.Signed = (Head & 0x08) != 0;
    Length = (static_cast<UINT64>(Head & 0x07) << 8) | TRY(mIn.Read<UINT8>());
  } else if ((Head & 0xFC) == 0xE0) {  // long: 1 1 1 0 0 0 b s, then 24 bits of length
    Found.Octets = (Head & 0x02) != 0;
    Found.Signed = (Head & 0x01) != 0;
    const Bytes Size = TRY(mIn.Take(3));
    Length = (static_cast<UINT64>(Size[0]) << 16) | (Size[1] << 8) | Size[2];
  } else {
    return EFI_PROTOCOL_ERROR;
  }
  Found.Value = TRY(mIn.Take(Length));
  if (!Found.Octets) {
    // Eight bytes just fill Number, and a longer integer would lose its top bytes in the shifts
    // below. An octet string may be empty, but an integer needs a byte. Signed values are not
    // sign-extended, which is why Number() refuses them.
    if (Length == 0 || Length > sizeof(UINT64)) {
      return EFI_PROTOCOL_ERROR;
    }
    for (const UINT8 Byte : Found.Value) {
      Found.Number = (Found.Number << 8) | Byte;
    }
  }
  return Found;
}

Result<UINT64> WireReader::Number() {
  const Atom Found = TRY(ReadAtom());
  if (Found.Octets || Found.Signed) {
    return EFI_PROTOCOL_ERROR;
  }
  return Found.Number;
}

Result<Bytes> WireReader::Octets() {
  const Atom Found = TRY(ReadAtom());
  if (!Found.Octets) {
    return EFI_PROTOCOL_ERROR;
  }
  return Found.Value;
}

Result<UINT64> WireReader::Uid() {
  const Bytes Value = TRY(Octets());
  if (Value.size() != sizeof(UINT64)) {
    return EFI_PROTOCOL_ERROR;
  }
  return std::byteswap(TRY(ReadAt<UINT64>(Value)));
}

// Uses the shortest form: 63 is the single byte 3F, 64 becomes 81 40 and 0x1234 becomes 82 12 34.
// The digits are collected from the lowest up and written in reverse.
void WireWriter::Number(UINT64 Value) {
  if (Value < 0x40) {
    mOut.Write(static_cast<UINT8>(Value));
    return;
  }
  UINT8 Digits[sizeof(UINT64)];
  UINTN Count = 0;
  for (UINT64 Rest = Value; Rest != 0; Rest >>= 8) {
    Digits[Count++] = static_cast<UINT8>(Rest);
  }
  mOut.Write(static_cast<UINT8>(0x80 | Count));
  while (Count > 0) {
    mOut.Write(Digits[--Count]);
  }
}

void WireWriter::Octets(Bytes Value) {
  // The device never answers with more than a medium atom holds.
  if (Value.size() < 0x10) {
    // A short atom has four bits of length, so 15 bytes give AF, while 16 need the medium form, D0
    // 10.
    mOut.Write(static_cast<UINT8>(0xA0 | Value.size()));
  } else {
    mOut.Write(static_cast<UINT8>(0xD0 | ((Value.size() >> 8) & 0x07)));
    mOut.Write(static_cast<UINT8>(Value.size()));
  }
  mOut.Append(Value);
}

void WireWriter::Uid(UINT64 Value) { Octets(AsBytes(std::byteswap(Value))); }

// For 01 F0 02 F1 F1 the result is the first four bytes: the inner F1 closes the inner list, the
// last one ends the body.
Result<Bytes> TakeListBody(WireReader& In) {
  constexpr UINTN MostDepth = 16;
  const Bytes Start = In.Rest();
  UINTN Depth = 0;
  for (;;) {
    // Taken before the token, so that the closing token stays out of the length.
    const Bytes Here = In.Rest();
    if (In.Take(StartListToken) || In.Take(StartNameToken)) {
      if (++Depth > MostDepth) {
        return EFI_PROTOCOL_ERROR;
      }
    } else if (Depth == 0 && In.Take(EndListToken)) {
      return Start.first(Start.size() - Here.size());
    } else if (In.Take(EndListToken) || In.Take(EndNameToken)) {
      if (Depth == 0) {
        return EFI_PROTOCOL_ERROR;
      }
      Depth--;
    } else {
      Ignore(TRY(In.ReadAtom()));
    }
  }
}

Result<HostPacket> ReadHostComPacket(Bytes Data, UINT16 ComId) {
  if (TRY(BigEndian16(Data, 4)) != ComId) {
    return EFI_PROTOCOL_ERROR;
  }
  // Each body is cut from the one around it, so an inner length is measured against its own
  // container and not the whole buffer.
  const Bytes Packets = TRY(Body(Data, ComPacketSize, 16));
  HostPacket Found{.Tsn = TRY(BigEndian32(Packets, 0)), .Hsn = TRY(BigEndian32(Packets, 4))};
  const Bytes SubPackets = TRY(Body(Packets, PacketSize, 20));
  if (TRY(BigEndian16(SubPackets, 6)) != 0) {
    return EFI_PROTOCOL_ERROR;  // only data subpackets carry methods
  }
  Found.Payload = TRY(Body(SubPackets, SubPacketSize, 8));
  // The subpacket is padded to four bytes within its packet.
  if (SubPackets.size() < SubPacketSize + (Found.Payload.size() + 3) / 4 * 4) {
    return EFI_PROTOCOL_ERROR;
  }
  return Found;
}

Result<UINTN> WriteDeviceComPacket(MutableBytes Out, UINT16 ComId, UINT32 Tsn, UINT32 Hsn,
                                   Bytes Payload) {
  // The padding counts in the outer lengths but not in the subpacket's own. Five payload bytes are
  // padded to 8, giving a packet length of 20, a ComPacket length of 44 and 64 bytes in all.
  const UINT32 Padded = static_cast<UINT32>((Payload.size() + 3) / 4 * 4);
  const UINT32 PacketLength = SubPacketSize + Padded;
  ByteWriter Writer(Out);
  Writer.WriteBigEndian<UINT32>(0);
  Writer.WriteBigEndian<UINT16>(ComId);
  Writer.WriteBigEndian<UINT16>(0);
  Writer.WriteBigEndian<UINT32>(0);  // outstanding data
  Writer.WriteBigEndian<UINT32>(0);  // minimum transfer
  Writer.WriteBigEndian<UINT32>(PacketSize + PacketLength);
  Writer.WriteBigEndian<UINT32>(Tsn);
  Writer.WriteBigEndian<UINT32>(Hsn);
  Writer.WriteBigEndian<UINT32>(0);  // sequence number
  Writer.WriteBigEndian<UINT16>(0);
  Writer.WriteBigEndian<UINT16>(0);  // acknowledgement type
  Writer.WriteBigEndian<UINT32>(0);
  Writer.WriteBigEndian<UINT32>(PacketLength);
  const UINT8 Reserved[6] = {};
  Writer.Append(Reserved);
  Writer.WriteBigEndian<UINT16>(0);  // data subpacket
  Writer.WriteBigEndian<UINT32>(static_cast<UINT32>(Payload.size()));
  Writer.Append(Payload);
  const UINT8 Zeros[3] = {};
  Writer.Append(Bytes(Zeros).first(Padded - Payload.size()));
  // The writes above are not checked one by one; Finish is the step whose failure reaches the
  // caller.
  return TRY(Writer.Finish()).size();
}

}  // namespace OpalModel
