// A controller's first sector and an image of any shape: the plan of a banked write reads
// nothing outside them and names a bank that the header has.
#include "camera-update/isp_run.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const Bytes Input(Data, Size);
  const UINTN Split = std::min<UINTN>(Size, FlashSectorSize);
  const Bytes Sector0 = Input.first(Split);
  const Bytes Image = Input.subspan(Split);
  if (const auto Plan = PlanBankedWrite(Image, Sector0, {}, nullptr)) {
    Assert(Plan->NextBank < Plan->Header.BankCount && Plan->Header.BankCount <= 2);
    Assert(Plan->Base + Plan->SignedLength <= Image.size());
  }
  return 0;
}
