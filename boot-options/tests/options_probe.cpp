// A test image that a boot starts: it prints the load options that it was given, in hexadecimal,
// on the console and on a screen of the platform's, whose log a whole-machine test reads.
#include "common/screen_lists.h"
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
  const String Text = TRY(Line.Finish());
  ConsoleWrite(Text.CStr());
  ConsoleWrite(u"\r\n");
  ScreenLines Lines;
  TRY(Lines.Add(Text.Text()));
  // Without the platform's screens the console line is all there is.
  Ignore(ShowLines(u"Options probe", Lines));
  return EFI_SUCCESS;
}
