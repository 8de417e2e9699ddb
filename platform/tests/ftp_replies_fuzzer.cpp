// Arbitrary bytes as what an FTP server sends on its control connection, read reply after reply
// as the service reads them: each reply lies within the bytes and takes at least one, so the
// reading always ends; passive replies give a port or fail.
#include "platform/network/ftp_reply.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  Bytes Rest(Data, Size);
  while (!Rest.empty()) {
    const auto Reply = ParseFtpReply(Rest);
    if (!Reply) {
      break;
    }
    Assert(Reply->Length > 0 && Reply->Length <= Rest.size());
    Assert(Reply->Code >= 100 && Reply->Code <= 599);
    const AsciiView Whole = AsAscii(Rest.first(Reply->Length));
    Assert(Reply->Text.data() >= Whole.data() &&
           Reply->Text.data() + Reply->Text.size() <= Whole.data() + Whole.size());
    Ignore(ParsePassiveReply(Reply->Text));
    Rest = Rest.subspan(Reply->Length);
  }
  return 0;
}
