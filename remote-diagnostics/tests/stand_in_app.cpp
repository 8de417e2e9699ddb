// Does what the diagnostics application does for the driver: reads its test list from the volume
// that it was started from, and leaves a log under every name that the driver collects for the
// kind of run, " /factory" being the unattended one. Without the test list it ends with the
// status for a missing configuration.
#include "common/files.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "remote-diagnostics/diagnostics.h"

EFI_STATUS DiagnosticsStandInMain() {
  auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  const StringView Options(static_cast<const CHAR16*>(Image->LoadOptions),
                           Image->LoadOptionsSize / sizeof(CHAR16));
  const bool Factory = Options.find(u"/factory") != StringView::npos;
  const File Root = TRY(OpenRootDirectory(Image->DeviceHandle));
  const auto Tests = ReadFileFromDirectory(Root, u"tests.cfg", 4096);
  if (!Tests) {
    return DIAGNOSTICS_NO_TEST_CONFIGURATION;
  }
  const MachineNames Machine = ReadMachineNames();
  const CHAR8* const* Names =
      Factory ? DiagnosticsLogNames.Unattended : DiagnosticsLogNames.Interactive;
  for (UINTN Index = 0; *Names[Index] != 0; Index++) {
    const AsciiString Name =
        Factory || Index != 0 ? TRY(AsciiString::From(ViewOf(Names[Index])))
                              : TRY(InsertSerialIntoLogName(Machine.Serial, ViewOf(Names[Index])));
    const String Path = TRY(String::From(Name.Text()));
    StringView Folder = Path.Text();
    if (const UINTN Last = Folder.rfind(u'\\'); Last != 0 && Last != StringView::npos) {
      const String Parent = TRY(String::From(Folder.substr(0, Last)));
      Ignore(Root.Open(Parent.CStr(), File::Create, EFI_FILE_DIRECTORY));
    }
    const String Log =
        TRY(Format(u"log %a of a %s run\n", Name.Text(), Factory ? u"factory" : u"interactive"));
    const AsciiString Ascii = TRY(AsciiString::From(Log.Text()));
    TRY(ReplaceFileInDirectory(Root, Path.CStr(), AsBytes(Ascii.Text())));
  }
  return EFI_SUCCESS;
}
