#include "framework/status_code.h"

#include "framework/protocol.h"

static void Report(UINT32 Type, UINT32 Value, const EFI_STATUS_CODE_DATA* Data) {
  if (const auto Router = LocateCached<EFI_STATUS_CODE_RUNTIME_PROTOCOL>()) {
    Ignore(Router->ReportStatusCode(Type, Value, 0, &gModuleGuid, Data));
  }
}

void ReportStatusCode(UINT32 Type, UINT32 Value) { Report(Type, Value, nullptr); }

void ReportStatusCodeEx(UINT32 Type, UINT32 Value, Bytes Data, const EFI_GUID& DataType) {
  Assert(std::in_range<UINT16>(Data.size()));
  auto Block = Buffer::Allocate(sizeof(EFI_STATUS_CODE_DATA) + Data.size());
  if (!Block) {
    return;
  }
  ByteWriter Writer(*Block);
  Writer.Write(EFI_STATUS_CODE_DATA{sizeof(EFI_STATUS_CODE_DATA), static_cast<UINT16>(Data.size()),
                                    DataType});
  Writer.Append(Data);
  Report(Type, Value, reinterpret_cast<const EFI_STATUS_CODE_DATA*>(Block->data()));
}

Bytes StatusCodeData(const EFI_STATUS_CODE_DATA* Header) {
  if (Header == nullptr) {
    return {};
  }
  return {reinterpret_cast<const UINT8*>(Header) + Header->HeaderSize, Header->Size};
}
