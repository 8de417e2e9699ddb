// The TCG token, packet and discovery codecs, on bytes written out by hand from the standards'
// tables, and the library's handling of responses that break them.
#include "framework/opal/opal.h"
#include "tests/fake/test.h"

namespace {

using ByteList = std::vector<UINT8>;

ByteList Encoded(const std::function<void(TcgEncoder&)>& Write) {
  ByteList Out(4096);
  TcgEncoder Tokens(Out);
  Write(Tokens);
  const auto Written = Tokens.Finish();
  EXPECT_TRUE(Written);
  return Written ? ByteList(Written->begin(), Written->end()) : ByteList();
}

TEST(TcgTokens, IntegersAndByteStringsTakeTheShortestForm) {
  struct Case {
    UINT64 Value;
    ByteList Bytes;
  };
  const Case Integers[] = {
      {0, {0x00}},
      {63, {0x3F}},
      {64, {0x81, 0x40}},
      {0x0105, {0x82, 0x01, 0x05}},
      {0x060000, {0x83, 0x06, 0x00, 0x00}},
      {~0ULL, {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& Each : Integers) {
    SCOPED_TRACE(Each.Value);
    EXPECT_EQ(Encoded([&](TcgEncoder& Tokens) { Tokens.Uint(Each.Value); }), Each.Bytes);
    TcgTokenReader Reader(Each.Bytes);
    EXPECT_EQ(Reader.Uint().ValueOr(12345), Each.Value);
    EXPECT_TRUE(Reader.AtEnd());
  }
  for (const UINTN Length : {0, 15, 16, 2047, 2048}) {
    SCOPED_TRACE(Length);
    const ByteList Value(Length, 0x5A);
    const ByteList Bytes = Encoded([&](TcgEncoder& Tokens) { Tokens.ByteString(Value); });
    const UINTN Header = Length <= 15 ? 1 : Length <= 2047 ? 2 : 4;
    ASSERT_EQ(Bytes.size(), Header + Length);
    EXPECT_EQ(Bytes[0], Length <= 15     ? 0xA0 | Length
                        : Length <= 2047 ? 0xD0 | (Length >> 8)
                                         : 0xE2);
    TcgTokenReader Reader(Bytes);
    const auto Read = Reader.ByteString();
    ASSERT_TRUE(Read);
    EXPECT_TRUE(SameBytes(*Read, Value));
  }
}

TEST(TcgTokens, AMethodCallHasItsStatusList) {
  const ByteList Call = Encoded([](TcgEncoder& Tokens) {
    Tokens.StartCall(TcgUid::CPinMsid, TcgMethod::Get);
    Tokens.StartList();
    Tokens.NamedUint(TcgName::StartColumn, TcgColumn::Pin);
    Tokens.NamedUint(TcgName::EndColumn, TcgColumn::Pin);
    Tokens.EndList();
    Tokens.EndCall();
  });
  const ByteList Expected = {0xF8, 0xA8, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x84, 0x02,
                             0xA8, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x16, 0xF0,
                             0xF0, 0xF2, 0x03, 0x03, 0xF3, 0xF2, 0x04, 0x03, 0xF3, 0xF1,
                             0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};
  EXPECT_EQ(Call, Expected);
}

TEST(TcgTokens, MalformedStreamsAreRefused) {
  const std::pair<const char*, ByteList> Cases[] = {
      {"a short atom past the end", {0xA4, 1, 2}},
      {"a medium atom without its length", {0xD0}},
      {"a long atom past the end", {0xE2, 0x00, 0x10, 0x00, 1}},
      {"a reserved atom form", {0xE4}},
      {"a reserved token", {0xF5}},
      {"a list that does not close", {0xF0, 0x01}},
      {"a name closed as a list", {0xF2, 0x01, 0x02, 0xF1}},
      {"an end without a start", {0x01, 0xF1}},
      {"lists nested too deep", ByteList(TcgMostNesting + 1, 0xF0)},
  };
  for (const auto& [Name, Bytes] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(TcgCheckTokenStream(Bytes), EFI_PROTOCOL_ERROR);
  }
  ByteList Deepest(TcgMostNesting, 0xF0);
  Deepest.insert(Deepest.end(), TcgMostNesting, 0xF1);
  EXPECT_EQ(TcgCheckTokenStream(Deepest), EFI_SUCCESS);
  const ByteList NotAnInteger[] = {{0xA1, 0x05}, {0x41}, {0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x80}};
  for (const ByteList& Bytes : NotAnInteger) {
    TcgTokenReader Reader(Bytes);
    EXPECT_FALSE(Reader.Uint());
  }
}

ByteList ComPacket(UINT16 ComId, UINT32 Tsn, UINT32 Hsn, const ByteList& Payload) {
  const auto Be32 = [](ByteList& Out, UINT32 Value) {
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
      Out.push_back(static_cast<UINT8>(Value >> Shift));
    }
  };
  const UINT32 Padded = (Payload.size() + 3) / 4 * 4;
  ByteList Out;
  Be32(Out, 0);
  Out.push_back(ComId >> 8);
  Out.push_back(ComId & 0xFF);
  Out.insert(Out.end(), {0, 0});
  Be32(Out, 0);
  Be32(Out, 0);
  Be32(Out, 24 + 12 + Padded);
  Be32(Out, Tsn);
  Be32(Out, Hsn);
  Be32(Out, 0);
  Be32(Out, 0);
  Be32(Out, 0);
  Be32(Out, 12 + Padded);
  Be32(Out, 0);
  Be32(Out, 0);
  Be32(Out, Payload.size());
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  Out.resize(Out.size() + Padded - Payload.size());
  return Out;
}

// A Get's answer: [[ 3 = "MSID" ]] EndOfData [0 0 0].
const ByteList GetAnswer = {0xF0, 0xF0, 0xF2, 0x03, 0xA4, 'M',  'S',  'I',  'D',
                            0xF3, 0xF1, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

TEST(TcgPackets, ACommandIsFramedAndPaddedAndItsAnswerParses) {
  ByteList Buffer(TcgBufferSize, 0xEE);
  TcgCommand Command(Buffer, 0x07FE, {.Tper = 0x1001, .Host = 0x105});
  Command.Tokens().Control(TcgControl::EndOfSession);
  const auto Sent = Command.Finish();
  ASSERT_TRUE(Sent);
  ASSERT_EQ(Sent->size(), TcgTransferUnit);
  const ByteList Expected = ComPacket(0x07FE, 0x1001, 0x105, {0xFA});
  EXPECT_TRUE(SameBytes(Sent->first(Expected.size()), Expected));
  EXPECT_TRUE(IsAllZero(Sent->subspan(Expected.size())));

  const ByteList Answer = ComPacket(0x07FE, 0x1001, 0x105, GetAnswer);
  const auto Received = TcgParseComPacket(Answer, 0x07FE);
  ASSERT_TRUE(Received);
  EXPECT_EQ(Received->Session.Tper, 0x1001U);
  const auto Response = TcgParseMethodResponse(Received->Payload);
  ASSERT_TRUE(Response);
  EXPECT_EQ(Response->Status, TcgStatus::Success);
  const auto Pin = TcgFindColumn(Response->Results, TcgColumn::Pin);
  ASSERT_TRUE(Pin);
  EXPECT_TRUE(SameBytes(Pin->Data, AsBytes(std::string_view("MSID"))));
  EXPECT_EQ(TcgFindColumn(Response->Results, TcgColumn::Enabled).Status(), EFI_NOT_FOUND);
}

TEST(TcgPackets, BrokenFramingAndResponsesAreRefused) {
  const ByteList Good = ComPacket(0x07FE, 1, 2, GetAnswer);
  struct Case {
    const char* Name;
    std::function<void(ByteList&)> Break;
  };
  const Case Cases[] = {
      {"a truncated ComPacket", [](ByteList& Bytes) { Bytes.resize(30); }},
      {"another ComID", [](ByteList& Bytes) { Bytes[5] = 0xFF; }},
      {"a ComPacket longer than the transfer", [](ByteList& Bytes) { Bytes[18] = 0x10; }},
      {"a packet longer than its ComPacket", [](ByteList& Bytes) { Bytes[42] = 0x10; }},
      {"a subpacket longer than its packet", [](ByteList& Bytes) { Bytes[54] = 0x10; }},
      {"a control subpacket", [](ByteList& Bytes) { Bytes[51] = 0x80; }},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    ByteList Bytes = Good;
    Each.Break(Bytes);
    EXPECT_EQ(TcgParseComPacket(Bytes, 0x07FE).Status(), EFI_PROTOCOL_ERROR);
  }
  const ByteList BadResponses[] = {
      {0xF0, 0xF1, 0xF0, 0x00, 0x00, 0x00, 0xF1},                    // no End of Data
      {0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0xF1},                    // short status list
      {0xF0, 0xF1, 0xF9, 0xF0, 0x82, 0x01, 0x00, 0x00, 0x00, 0xF1},  // status beyond a byte
      {0xF0, 0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1},        // results not closed
      {0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1, 0x01},        // something after it
  };
  for (const ByteList& Payload : BadResponses) {
    EXPECT_FALSE(TcgParseMethodResponse(Payload));
  }
}

/// A Level 0 discovery response of the given descriptors.
ByteList Discovery(const std::vector<ByteList>& Features) {
  ByteList Out(48);
  for (const ByteList& Feature : Features) {
    Out.insert(Out.end(), Feature.begin(), Feature.end());
  }
  const UINT32 Length = Out.size() - 4;
  Out[0] = Length >> 24;
  Out[1] = Length >> 16;
  Out[2] = Length >> 8;
  Out[3] = Length;
  return Out;
}

const ByteList LockingEnabledLocked = {0x00, 0x02, 0x10, 0x0C, 0x0F, 0, 0, 0,
                                       0,    0,    0,    0,    0,    0, 0, 0};
const ByteList Opal2 = {0x02, 0x03, 0x10, 0x10, 0x07, 0xFE, 0x00, 0x01, 0, 0x00,
                        0x04, 0x00, 0x08, 0x00, 0x00, 0,    0,    0,    0, 0};
const ByteList Pyrite2 = {0x03, 0x03, 0x10, 0x10, 0x08, 0x00, 0x00, 0x01, 0, 0,
                          0,    0,    0,    0x00, 0xFF, 0,    0,    0,    0, 0};
const ByteList SidBlocked = {0x04, 0x02, 0x10, 0x0C, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(TcgDiscoveryParsing, OpalAndPyriteGiveTheirAttributesAndComId) {
  const auto Opal = TcgParseLevel0Discovery(Discovery({LockingEnabledLocked, Opal2, SidBlocked}));
  ASSERT_TRUE(Opal);
  EXPECT_EQ(Opal->BaseComId, 0x07FE);
  EXPECT_TRUE(Opal->Attributes.OpalSsc2 && Opal->Attributes.MediaEncryption);
  EXPECT_TRUE(Opal->Attributes.SidBlocked && Opal->Attributes.BlockSid);
  EXPECT_TRUE(Opal->Attributes.InitialCPinSidIsMsid && Opal->Attributes.CPinSidRevertsToMsid);
  EXPECT_FALSE(Opal->Attributes.PyriteSscV2);
  EXPECT_TRUE(Opal->HasLocking && Opal->Locking.LockingEnabled && Opal->Locking.Locked);
  EXPECT_TRUE(OpalDeviceLocked(Opal->Attributes, Opal->Locking));
  // Callers keep these records and read their bits by number.
  UINT32 Bits;
  std::memcpy(&Bits, &Opal->Attributes, sizeof(Bits));
  EXPECT_EQ(Bits, (1U << 1) | (1U << 4) | (1U << 7) | (1U << 8) | (1U << 9) | (1U << 13));
  EXPECT_EQ(AsBytes(Opal->Locking)[4] & 0x07, 0x07);

  const auto Pyrite = TcgParseLevel0Discovery(Discovery({Pyrite2}));
  ASSERT_TRUE(Pyrite);
  EXPECT_EQ(Pyrite->BaseComId, 0x0800);
  EXPECT_TRUE(Pyrite->Attributes.PyriteSscV2);
  EXPECT_FALSE(Pyrite->Attributes.CPinSidRevertsToMsid);
  EXPECT_FALSE(Pyrite->HasLocking);
  EXPECT_FALSE(OpalDeviceLocked(Pyrite->Attributes, Pyrite->Locking));
}

TEST(TcgDiscoveryParsing, BrokenOrForeignResponsesAreRefused) {
  ByteList Truncated = Discovery({LockingEnabledLocked, Opal2});
  Truncated.resize(Truncated.size() - 1);
  ByteList ShortDescriptor = Discovery({{0x02, 0x03, 0x10, 0x02, 0x07, 0xFE}});
  ByteList PastItsLength = Discovery({Opal2});
  PastItsLength[48 + 3] = 0x30;
  const std::pair<ByteList, EFI_STATUS> Cases[] = {
      {ByteList(47), EFI_PROTOCOL_ERROR},
      {Truncated, EFI_PROTOCOL_ERROR},
      {ShortDescriptor, EFI_PROTOCOL_ERROR},
      {PastItsLength, EFI_PROTOCOL_ERROR},
      {Discovery({LockingEnabledLocked}), EFI_UNSUPPORTED},
  };
  for (const auto& [Bytes, Status] : Cases) {
    EXPECT_EQ(TcgParseLevel0Discovery(Bytes).Status(), Status);
  }
}

/// A storage security protocol that answers every receive with the next canned response.
struct CannedDevice {
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL Protocol{
      .ReceiveData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32, UINT64, UINT8, UINT16,
                        UINTN Size, void* Payload, UINTN* Transferred) -> EFI_STATUS {
        auto& Self = *reinterpret_cast<CannedDevice*>(This);
        if (Self.Responses.empty()) {
          return EFI_DEVICE_ERROR;
        }
        const ByteList Next = Self.Responses.front();
        Self.Responses.erase(Self.Responses.begin());
        *Transferred = std::min(Size, Next.size());
        std::memcpy(Payload, Next.data(), *Transferred);
        return EFI_SUCCESS;
      },
      .SendData = [](EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* This, UINT32, UINT64, UINT8, UINT16,
                     UINTN, const void*) -> EFI_STATUS {
        reinterpret_cast<CannedDevice*>(This)->Sends++;
        return EFI_SUCCESS;
      }};
  std::vector<ByteList> Responses;
  UINTN Sends = 0;
};

class OpalMalformedResponseTest : public Fake::FirmwareTest {};

ByteList SyncSession(UINT8 Status) {
  ByteList Payload = {0xF8, 0xA8, 0,    0,    0,    0,    0,    0,      0,    0xFF, 0xA8,
                      0,    0,    0,    0,    0,    0,    0xFF, 0x03,   0xF0, 0x82, 0x01,
                      0x05, 0x82, 0x10, 0x01, 0xF1, 0xF9, 0xF0, Status, 0,    0,    0xF1};
  return ComPacket(0x07FE, 0, 0, Payload);
}

ByteList Truncated(ByteList Bytes, UINTN Size) {
  Bytes.resize(Size);
  return Bytes;
}

TEST_F(OpalMalformedResponseTest, TheLibraryFailsCleanlyOnBrokenAnswers) {
  ByteList Deep(TcgMostNesting + 2, 0xF0);
  const ByteList GetInSession = ComPacket(0x07FE, 0x1001, 0x105, GetAnswer);
  ByteList WrongLength = GetInSession;
  WrongLength[19] += 4;
  struct Case {
    const char* Name;
    std::vector<ByteList> Responses;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"a refused anonymous session", {SyncSession(0x01)}, EFI_SECURITY_VIOLATION},
      {"a truncated answer", {Truncated(SyncSession(0), 50)}, EFI_PROTOCOL_ERROR},
      {"lists nested too deep", {ComPacket(0x07FE, 0, 0, Deep)}, EFI_PROTOCOL_ERROR},
      {"an answer for another session",
       {SyncSession(0), ComPacket(0x07FE, 9, 0x105, GetAnswer)},
       EFI_PROTOCOL_ERROR},
      {"a ComPacket of the wrong length", {SyncSession(0), WrongLength}, EFI_PROTOCOL_ERROR},
      {"nothing, and nothing outstanding",
       {{0, 0, 0, 0, 0x07, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       EFI_PROTOCOL_ERROR},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    CannedDevice Device;
    Device.Responses = Each.Responses;
    const OPAL_SESSION Session{.Sscp = &Device.Protocol, .OpalBaseComId = 0x07FE};
    UINT8 Msid[32];
    EXPECT_EQ(OpalUtilGetMsid(Session, Msid).Status(), Each.Expected);
  }
  CannedDevice Device;
  Device.Responses = {SyncSession(0), GetInSession, ComPacket(0x07FE, 0x1001, 0x105, {0xFA})};
  UINT8 Msid[32];
  const auto Length = OpalUtilGetMsid({.Sscp = &Device.Protocol, .OpalBaseComId = 0x07FE}, Msid);
  ASSERT_TRUE(Length);
  EXPECT_TRUE(SameBytes(Bytes(Msid, *Length), AsBytes(std::string_view("MSID"))));
  EXPECT_EQ(Device.Sends, 3U);
}

}  // namespace
