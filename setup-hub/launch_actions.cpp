// Setup questions that start something outside the form browser.
#include "common/cmos.h"
#include "framework/device_path.h"
#include "framework/image.h"
#include "framework/protocol.h"
#include "include/boot_options.h"
#include "include/setup_platform.h"
#include "setup-hub/lib/image_loader.h"
#include "setup-hub/setup_hub.h"

namespace {

/// Early boot code reads the fast boot switch here, before variables can be read.
constexpr UINT8 FastBootRegister = 0x41;
constexpr UINT8 FastBootBit = 0x01;

/// The restart request that the option ROM management action leaves for early boot code.
constexpr UINT8 OptionRomRequestRegister = 0x43;
constexpr UINT8 OptionRomRequest = 0x0D;
constexpr UINT8 OptionRomRequestClear[] = {0x42, 0x44};

void WriteCmosChecked(UINT8 Register, UINT8 Value) {
  WriteRtcCmosRegister(Register, Value);
  UpdateCmosChecksum();
}

}  // namespace

EFI_STATUS LaunchSystemDiagnostics() {
  auto* Loaded = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = QZ_DIAGNOSTICS_APP_FILE_GUID};
  const auto Path =
      TRY(DevicePath::Join({PathBytes(DevicePathFromHandle(Loaded->DeviceHandle)), AsBytes(File)}));
  EFI_HANDLE Image = nullptr;
  // What the application found is its own to show.
  Ignore(LoadAndStartImage(Path.Get(), &Image));
  return EFI_SUCCESS;
}

EFI_STATUS SetFastBootCmosBit(UINT8 FastBoot) {
  const UINT8 Old = ReadRtcCmosRegister(FastBootRegister);
  const UINT8 New = FastBoot == 1 ? Old | FastBootBit : Old & ~FastBootBit;
  WriteCmosChecked(FastBootRegister, static_cast<UINT8>(New));
  return EFI_SUCCESS;
}

EFI_STATUS RunLocalMediaUpdate() {
  return TRY(LocateCached<QZ_LOCAL_MEDIA_UPDATE_PROTOCOL>())->Run();
}

EFI_STATUS RequestOptionRomManagement() {
  auto Commit = Locate<QZ_SETUP_COMMIT_PROTOCOL>();
  if (!Commit || !(*Commit)->OptionRomManagement()) {
    return EFI_SUCCESS;
  }
  WriteCmosChecked(OptionRomRequestRegister, OptionRomRequest);
  for (const UINT8 Register : OptionRomRequestClear) {
    WriteCmosChecked(Register, 0);
  }
  ResetSystem(EfiResetCold);
}

EFI_STATUS CopyFastBootToCmos() {
  const auto Options = GetBrowserData(BootOptionsVariable, sizeof(QZ_BOOT_OPTIONS));
  if (!Options) {
    return EFI_NOT_FOUND;
  }
  return SetFastBootCmosBit(TRY(ReadAt<QZ_BOOT_OPTIONS>(*Options)).FastBoot);
}
