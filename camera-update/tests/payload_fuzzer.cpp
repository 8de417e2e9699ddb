// Update payloads and FirmwareUpdate variables of any shape: every record visited lies within the
// payload, and a copy's name is a plain file name.
#include "camera-update/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  const Bytes Payload(Data, Size);
  ForEachUpdateRecord(Payload, [&](const CAMERA_UPDATE_RECORD& Record, Bytes Whole) {
    Assert(Whole.data() >= Payload.data() && Whole.data() + Whole.size() <= Payload.data() + Size);
    Assert(Record.HeaderSize <= Whole.size() && Whole.size() == Record.TotalSize);
    return true;
  });
  if (const auto Name = FindImageCopyName(Payload, QZ_CAMERA_IMAGE_TYPE_GUID_C)) {
    Assert(!Name->IsEmpty() && Name->Text().find_first_of("\\/:") == AsciiView::npos);
  }
  return 0;
}
