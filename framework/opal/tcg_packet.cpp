#include "framework/opal/tcg_packet.h"

namespace {

constexpr UINTN DataAlignment = 4;

template <Record T>
Result<T> ReadHeader(ByteReader& Reader) {
  const auto Header = Reader.Read<T>();
  if (!Header) {
    return EFI_PROTOCOL_ERROR;
  }
  return *Header;
}

/// The next Length bytes of a header's body, which must all be there.
Result<Bytes> TakeBody(ByteReader& Reader, UINT32 Length) {
  const auto Body = Reader.Take(std::byteswap(Length));
  if (!Body) {
    return EFI_PROTOCOL_ERROR;
  }
  return *Body;
}

Result<Bytes> ReadSubPacket(Bytes Packet) {
  ByteReader Reader(Packet);
  const auto Header = TRY(ReadHeader<TCG_SUB_PACKET_HEADER>(Reader));
  if (std::byteswap(Header.Kind) != TcgDataSubPacket) {
    return EFI_PROTOCOL_ERROR;
  }
  return TakeBody(Reader, Header.Length);
}

EFI_STATUS ExpectStatusList(TcgTokenReader& Reader, TcgMethodResponse& Response) {
  TRY(Reader.Expect(TcgTokenKind::EndOfData));
  TRY(Reader.Expect(TcgTokenKind::StartList));
  const UINT64 Status = TRY(Reader.Uint());
  // The two further numbers are reserved.
  Ignore(TRY(Reader.Uint()));
  Ignore(TRY(Reader.Uint()));
  TRY(Reader.Expect(TcgTokenKind::EndList));
  if (Status > std::numeric_limits<UINT8>::max()) {
    return EFI_PROTOCOL_ERROR;
  }
  Response.Status = static_cast<TcgStatus>(Status);
  return EFI_SUCCESS;
}

}  // namespace

TcgCommand::TcgCommand(MutableBytes Buffer, UINT16 ComId, TcgSessionNumbers Session)
    : mBuffer(Buffer),
      mComId(ComId),
      mSession(Session),
      mTokens(Buffer.size() > TcgHeadersSize ? Buffer.subspan(TcgHeadersSize) : MutableBytes()) {}

Result<Bytes> TcgCommand::Finish() {
  const UINTN Length = TRY(mTokens.Finish()).size();
  const UINTN Padded = (Length + DataAlignment - 1) / DataAlignment * DataAlignment;
  const UINTN Total = TcgHeadersSize + Padded;
  const UINTN Transfer = DivideRoundingUp(Total, TcgTransferUnit) * TcgTransferUnit;
  if (Transfer > mBuffer.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  std::ranges::fill(mBuffer.subspan(TcgHeadersSize + Length, Transfer - TcgHeadersSize - Length),
                    0);
  const TCG_SUB_PACKET_HEADER SubPacket{.Kind = std::byteswap(TcgDataSubPacket),
                                        .Length = std::byteswap(static_cast<UINT32>(Length))};
  const TCG_PACKET_HEADER Packet{
      .TperSessionNumber = std::byteswap(mSession.Tper),
      .HostSessionNumber = std::byteswap(mSession.Host),
      .Length = std::byteswap(static_cast<UINT32>(sizeof(SubPacket) + Padded))};
  const TCG_COM_PACKET_HEADER ComPacket{
      .ComId = std::byteswap(mComId),
      .Length = std::byteswap(static_cast<UINT32>(sizeof(Packet) + sizeof(SubPacket) + Padded))};
  ByteWriter Headers(mBuffer.first(TcgHeadersSize));
  Headers.Write(ComPacket);
  Headers.Write(Packet);
  Headers.Write(SubPacket);
  TRY(Headers.Finish());
  return Bytes(mBuffer.first(Transfer));
}

Result<TcgReceived> TcgParseComPacket(Bytes Response, UINT16 ComId) {
  ByteReader Reader(Response);
  const auto ComPacket = TRY(ReadHeader<TCG_COM_PACKET_HEADER>(Reader));
  if (std::byteswap(ComPacket.ComId) != ComId) {
    return EFI_PROTOCOL_ERROR;
  }
  TcgReceived Received{.OutstandingData = std::byteswap(ComPacket.OutstandingData)};
  const Bytes Packets = TRY(TakeBody(Reader, ComPacket.Length));
  if (Packets.empty()) {
    return Received;
  }
  ByteReader PacketReader(Packets);
  const auto Packet = TRY(ReadHeader<TCG_PACKET_HEADER>(PacketReader));
  Received.HasPacket = true;
  Received.Session = {std::byteswap(Packet.TperSessionNumber),
                      std::byteswap(Packet.HostSessionNumber)};
  Received.Payload = TRY(ReadSubPacket(TRY(TakeBody(PacketReader, Packet.Length))));
  return Received;
}

Result<TcgMethodResponse> TcgParseMethodResponse(Bytes Payload) {
  TRY(TcgCheckTokenStream(Payload));
  TcgTokenReader Reader(Payload);
  TcgMethodResponse Response;
  if (Reader.TakeIf(TcgTokenKind::Call)) {
    Response.IsCall = true;
    Response.Invoking = TRY(Reader.Uid());
    Response.Method = TRY(Reader.Uid());
  }
  const Bytes Start = Reader.Rest();
  TRY(Reader.Expect(TcgTokenKind::StartList));
  while (TRY(Reader.Peek()).Kind != TcgTokenKind::EndList) {
    TRY(Reader.SkipValue());
  }
  const UINTN ListSize = Start.size() - Reader.Rest().size();
  Response.Results = Start.subspan(1, ListSize - 1);
  TRY(Reader.Expect(TcgTokenKind::EndList));
  TRY(ExpectStatusList(Reader, Response));
  // Padding may follow as empty tokens, nothing else.
  while (!Reader.AtEnd()) {
    TRY(Reader.Expect(TcgTokenKind::Empty));
  }
  return Response;
}

bool TcgIsEndOfSession(Bytes Payload) {
  TcgTokenReader Reader(Payload);
  return Reader.Expect(TcgTokenKind::EndOfSession) == EFI_SUCCESS && Reader.AtEnd();
}

Result<TcgSessionNumbers> TcgParseSyncSession(const TcgMethodResponse& Response) {
  if (!Response.IsCall || Response.Invoking != TcgUid::SessionManager ||
      Response.Method != TcgMethod::SyncSession) {
    return EFI_PROTOCOL_ERROR;
  }
  TcgTokenReader Reader(Response.Results);
  const UINT64 Host = TRY(Reader.Uint());
  const UINT64 Tper = TRY(Reader.Uint());
  if (Host > std::numeric_limits<UINT32>::max() || Tper > std::numeric_limits<UINT32>::max() ||
      Tper == 0) {
    return EFI_PROTOCOL_ERROR;
  }
  return TcgSessionNumbers{static_cast<UINT32>(Tper), static_cast<UINT32>(Host)};
}

Result<TcgToken> TcgFindColumn(Bytes Results, UINT32 Column) {
  TcgTokenReader Reader(Results);
  TRY(Reader.Expect(TcgTokenKind::StartList));
  while (!Reader.TakeIf(TcgTokenKind::EndList)) {
    TRY(Reader.Expect(TcgTokenKind::StartName));
    const UINT64 Name = TRY(Reader.Uint());
    if (Name == Column) {
      const TcgToken Value = TRY(Reader.Next());
      if (Value.Kind != TcgTokenKind::Atom) {
        return EFI_PROTOCOL_ERROR;
      }
      return Value;
    }
    TRY(Reader.SkipValue());
    TRY(Reader.Expect(TcgTokenKind::EndName));
  }
  return EFI_NOT_FOUND;
}
