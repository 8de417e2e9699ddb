// Arbitrary bytes as a device's answer: a Level 0 discovery response, and a ComPacket whose
// payload goes through every parser that reads a method's response. Whatever they accept must
// hold together: results within the payload, balanced, and readable to their end.
#include "framework/opal/opal.h"
#include "tests/fake/firmware.h"

namespace {

void UseResponse(Bytes Payload) {
  const auto Response = TcgParseMethodResponse(Payload);
  if (!Response) {
    return;
  }
  Assert(Response->Results.data() >= Payload.data() &&
         Response->Results.data() + Response->Results.size() <= Payload.data() + Payload.size());
  Assert(TcgCheckTokenStream(Response->Results) == EFI_SUCCESS);
  TcgTokenReader Reader(Response->Results);
  while (!Reader.AtEnd()) {
    Assert(Reader.SkipValue() == EFI_SUCCESS);
  }
  Ignore(TcgParseSyncSession(*Response));
  for (const UINT32 Column : {TcgColumn::Pin, TcgColumn::LifeCycle, TcgColumn::ReadLocked}) {
    if (const auto Value = TcgFindColumn(Response->Results, Column)) {
      Ignore(TcgTokenUint(*Value));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const Bytes Input(Data, Size);
  if (const auto Found = TcgParseLevel0Discovery(Input)) {
    Ignore(OpalDeviceLocked(Found->Attributes, Found->Locking));
  }
  // The ComID that the input names, so that its packets are read.
  const UINT16 ComId = std::byteswap(ReadAt<UINT16>(Input, 4).ValueOr(0));
  const auto Received = TcgParseComPacket(Input, ComId);
  if (Received && Received->HasPacket) {
    Assert(Received->Payload.data() >= Input.data() &&
           Received->Payload.data() + Received->Payload.size() <= Input.data() + Input.size());
    Ignore(TcgIsEndOfSession(Received->Payload));
    UseResponse(Received->Payload);
  }
  UseResponse(Input);
  return 0;
}
