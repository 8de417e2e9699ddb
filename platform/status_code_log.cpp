// Writes the status codes that the features report to the log.
#include "framework/status_code.h"
#include "platform/log.h"
#include "platform/services.h"

static EFI_STATUS LogStatusCode(UINT32 Type, UINT32 Value, UINT32, const EFI_GUID* Caller,
                                const EFI_STATUS_CODE_DATA* Data) {
  // The firmware's own codes are in the standard classes, below this one.
  constexpr UINT32 FirstOemClass = 0x80000000;
  if (Value < FirstOemClass) {
    return EFI_SUCCESS;
  }
  FixedAscii<160> Digits;
  for (const UINT8 Byte : StatusCodeData(Data)) {
    Digits.Append(FormatFixed<2, CHAR8>(u"%02x", Byte).Text());
  }
  Log(u"[status] %08X %08X %g %a", Type, Value, Caller != nullptr ? *Caller : EFI_GUID{}, Digits);
  return EFI_SUCCESS;
}

EFI_STATUS StartStatusCodeLog() {
  return TRY(Locate<EFI_RSC_HANDLER_PROTOCOL>())->Register(LogStatusCode, TPL_HIGH_LEVEL);
}
