// Does what the diagnostics application does for the driver: reads its test list from the volume
// that it was started from, and leaves a log under every name that the driver collects for the
// kind of run, " /factory" being the unattended one. Without the test list it ends with the
// status for a missing configuration. Each log also counts the RAM disks that the firmware holds,
// so that a test sees whether an earlier run left its disk behind.
#include "common/files.h"
#include "framework/device_path.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/uefi/boot.h"
#include "framework/uefi/storage.h"
#include "remote-diagnostics/diagnostics.h"

namespace {

/// The disks whose path ends in a RAM disk node: each RAM disk once, without its partitions.
UINTN CountRamDisks() {
  const auto Disks = HandlesWith<EFI_BLOCK_IO_PROTOCOL>();
  UINTN Count = 0;
  for (const EFI_HANDLE Disk :
       Disks ? std::span(Disks->begin(), Disks->end()) : std::span<const EFI_HANDLE>()) {
    const PathNode* Last = nullptr;
    for (const PathNode& Node : PathNodes(DevicePathFromHandle(Disk))) {
      Last = &Node;
    }
    Count += Last != nullptr && Last->Kind == MEDIA_RAM_DISK_DEVICE_PATH::Kind ? 1 : 0;
  }
  return Count;
}

}  // namespace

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
  const UINTN RamDisks = CountRamDisks();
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
    const String Log = TRY(Format(u"log %a of a %s run\nRAM disks: %d\n", Name.Text(),
                                  Factory ? u"factory" : u"interactive", RamDisks));
    const AsciiString Ascii = TRY(AsciiString::From(Log.Text()));
    TRY(ReplaceFileInDirectory(Root, Path.CStr(), AsBytes(Ascii.Text())));
  }
  return EFI_SUCCESS;
}
