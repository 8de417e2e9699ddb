// A test image that a boot starts: it prints the load options that it was given, in hexadecimal,
// so that a test sees what arrived.
#include "framework/console.h"
#include "framework/print.h"
#include "framework/protocol.h"

EFI_STATUS OptionsProbeMain() {
  const auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  StringBuilder Line;
  Line.Append(u"[options-probe] ");
  const auto* Options = static_cast<const UINT8*>(Image->LoadOptions);
  for (UINT32 Index = 0; Options != nullptr && Index < Image->LoadOptionsSize; Index++) {
    Line.Append(TRY(Format(u"%02X", Options[Index])).Text());
  }
  Line.Append(u"\r\n");
  ConsoleWrite(TRY(Line.Finish()).CStr());
  return EFI_SUCCESS;
}
