// The framing of TCG storage commands (ComPacket, Packet and data SubPacket headers, all fields big
// endian) and the shape of a method's response: its results, End of Data and the status list.
#pragma once

#include "framework/opal/tcg_token.h"

struct TCG_COM_PACKET_HEADER {
  UINT32 Reserved;
  UINT16 ComId;
  UINT16 ComIdExtension;
  UINT32 OutstandingData;
  UINT32 MinTransfer;
  UINT32 Length;
};
static_assert(sizeof(TCG_COM_PACKET_HEADER) == 20);

struct TCG_PACKET_HEADER {
  UINT32 TperSessionNumber;
  UINT32 HostSessionNumber;
  UINT32 SequenceNumber;
  UINT16 Reserved;
  UINT16 AckType;
  UINT32 Acknowledgement;
  UINT32 Length;
};
static_assert(sizeof(TCG_PACKET_HEADER) == 24);

struct TCG_SUB_PACKET_HEADER {
  UINT8 Reserved[6];
  UINT16 Kind;
  UINT32 Length;
};
static_assert(sizeof(TCG_SUB_PACKET_HEADER) == 12);

inline constexpr UINTN TcgHeadersSize =
    sizeof(TCG_COM_PACKET_HEADER) + sizeof(TCG_PACKET_HEADER) + sizeof(TCG_SUB_PACKET_HEADER);
inline constexpr UINT16 TcgDataSubPacket = 0;
/// Transfers are whole blocks of this size, which every transport accepts.
inline constexpr UINTN TcgTransferUnit = 512;

/// The session a packet belongs to: both zero outside a session.
struct TcgSessionNumbers {
  UINT32 Tper = 0;
  UINT32 Host = 0;
};

/// Encodes one command: the headers, then the tokens that the caller adds.
class TcgCommand {
 public:
  /// Buffer holds the whole transfer; its size is a multiple of TcgTransferUnit.
  TcgCommand(MutableBytes Buffer, UINT16 ComId, TcgSessionNumbers Session);

  TcgEncoder& Tokens() { return mTokens; }

  /// Fills in the headers' lengths, pads the data to four bytes and gives the whole transfer,
  /// zero-padded to TcgTransferUnit.
  Result<Bytes> Finish();

 private:
  MutableBytes mBuffer;
  UINT16 mComId;
  TcgSessionNumbers mSession;
  TcgEncoder mTokens;
};

/// What a received ComPacket carries.
struct TcgReceived {
  UINT32 OutstandingData = 0;
  /// Empty when the TPer had nothing to send yet.
  bool HasPacket = false;
  TcgSessionNumbers Session;
  Bytes Payload;
};

/// The ComPacket for this ComID, with at most one packet of one data subpacket, every length
/// within the one that holds it.
Result<TcgReceived> TcgParseComPacket(Bytes Response, UINT16 ComId);

/// A method's response, checked as a whole.
struct TcgMethodResponse {
  /// Set for a call that the TPer sends back, as the session manager does.
  bool IsCall = false;
  TCG_UID Invoking{};
  TCG_UID Method{};
  /// The tokens within the result list, which are balanced.
  Bytes Results;
  TcgStatus Status = TcgStatus::Fail;
};

/// Parses [Call uid uid] StartList results EndList EndOfData StartList status 0 0 EndList.
Result<TcgMethodResponse> TcgParseMethodResponse(Bytes Payload);

/// Whether the payload is the End of Session token alone, which closes a session.
bool TcgIsEndOfSession(Bytes Payload);

/// The session manager's SyncSession answer to StartSession.
Result<TcgSessionNumbers> TcgParseSyncSession(const TcgMethodResponse& Response);

/// A column of a Get's results: StartList { StartName column value EndName } EndList.
Result<TcgToken> TcgFindColumn(Bytes Results, UINT32 Column);
