// A module's flash lives in non-volatile variables of the emulation, a sector each, so that it
// survives resets and power cycles as the real part does. A periodic check writes the sectors that
// changed.
#include "emulation/camera/attached_cameras.h"

#include "emulation/camera/sunplus_camera.h"
#include "framework/event.h"
#include "framework/hardware.h"
#include "framework/variable.h"
#include "include/machine_description.h"

namespace {

constexpr EFI_GUID CameraFlashVendor = "A64D6C3B-5C22-4D8E-9B71-30D0C2A0E511"_guid;
constexpr UINT32 ModuleFlashSize = 0x8000;
constexpr UINTN SectorSize = 4096;
constexpr UINT16 LogPort = 0x3E8;

struct AttachedCamera {
  UINTN Index;
  PoolPtr<CameraModel::SunplusCamera> Camera;
  Buffer Saved;  ///< The flash as the variables hold it.
  UINTN SavedChanges = 0;
};

struct AttachedCameras {
  Vector<AttachedCamera> Cameras;
  Event Keeper;
};

using SectorName = FixedString<40>;

SectorName NameOf(UINTN Camera, UINTN Sector) {
  return FormatFixed<40, CHAR16>(u"PrebootCamera%uFlash%u", Camera, Sector);
}

/// A line in the platform's log, which scripts follow.
void LogLine(AsciiView Text) {
  for (const CHAR8 Character : Text) {
    IoWrite8(LogPort, static_cast<UINT8>(Character));
  }
  IoWrite8(LogPort, '\n');
}

/// The firmware that a new module ships with: erased but for the descriptor that it announces.
Buffer FactoryFlash(const MachineDescription& Entry, Buffer Flash) {
  std::ranges::fill(Flash, 0xFF);
  const UINT16 Vendor = static_cast<UINT16>(Entry.Number("vendor", 0x1BCF));
  const UINT16 Product = static_cast<UINT16>(Entry.Number("product", 0x2B8A));
  const UINT16 Version = static_cast<UINT16>(Entry.Number("version", 0x0100));
  const UINT8 Head[] = {0x89, 0x00, static_cast<UINT8>(Entry.Number("flash_code", 0x05))};
  CopyMemBounded(Flash, Head);
  const UINT8 Descriptor[] = {0x12,           0x01,
                              0x00,           0x02,
                              0xEF,           0x02,
                              0x01,           0x40,
                              UINT8(Vendor),  UINT8(Vendor >> 8),
                              UINT8(Product), UINT8(Product >> 8),
                              UINT8(Version), UINT8(Version >> 8)};
  CopyMemBounded(MutableBytes(Flash).subspan(0x400), Descriptor);
  return Flash;
}

/// Each sector as the variables keep it; one that was never written is as the module shipped.
Result<Buffer> StoredFlash(UINTN Camera, const MachineDescription& Entry) {
  Buffer Flash = FactoryFlash(Entry, TRY(Buffer::Allocate(ModuleFlashSize)));
  for (UINTN Sector = 0; Sector < ModuleFlashSize / SectorSize; Sector++) {
    const auto Stored = GetVariable({NameOf(Camera, Sector).CStr(), CameraFlashVendor});
    if (Stored && Stored->size() == SectorSize) {
      CopyMemBounded(MutableBytes(Flash).subspan(Sector * SectorSize), *Stored);
    }
  }
  return Flash;
}

void Keep(AttachedCamera& Attached) {
  if (Attached.Camera->FlashChanges() == Attached.SavedChanges) {
    return;
  }
  const Bytes Flash = Attached.Camera->Flash();
  for (UINTN Sector = 0; Sector < ModuleFlashSize / SectorSize; Sector++) {
    const Bytes Now = Flash.subspan(Sector * SectorSize, SectorSize);
    const MutableBytes Before =
        MutableBytes(Attached.Saved).subspan(Sector * SectorSize, SectorSize);
    if (!SameBytes(Now, Before) &&
        !EFI_ERROR(SetVariable({NameOf(Attached.Index, Sector).CStr(), CameraFlashVendor},
                               VARIABLE_NV_BS, Now))) {
      CopyMemBounded(Before, Now);
    }
  }
  Attached.SavedChanges = Attached.Camera->FlashChanges();
}

void KeepAll() {
  for (AttachedCamera& Attached : ImageState<AttachedCameras>().Cameras) {
    Keep(Attached);
  }
}

EFI_STATUS AttachCamera(const MachineDescription& Entry, UINTN Index) {
  const AsciiView Chip = Entry.Text("chip");
  if (Chip.size() != 1) {
    return EFI_SUCCESS;
  }
  CameraModel::CAMERA_SETTINGS Settings;
  Settings.Port = static_cast<UINT8>(Entry.Number("port", 3));
  Settings.ChipKind = static_cast<UINT8>(Chip[0]);
  Settings.FlashSize = ModuleFlashSize;
  Settings.BootFlashCode = static_cast<UINT8>(Entry.Number("flash_code", 0x05));
  const Buffer Flash = TRY(StoredFlash(Index, Entry));
  AttachedCamera Attached{Index, TRY(CameraModel::SunplusCamera::Attach(Settings, Flash)),
                          TRY(Buffer::CopyOf(Flash))};
  const auto& Identity = Attached.Camera->Identity();
  LogLine(FormatFixed<80, CHAR8>(u"[camera] port %u %04X:%04X version %04X%a", Settings.Port,
                                 Identity.IdVendor, Identity.IdProduct, Identity.BcdDevice,
                                 Attached.Camera->InBootMode() ? " boot mode" : "")
              .Text());
  return ImageState<AttachedCameras>().Cameras.Append(std::move(Attached));
}

}  // namespace

EFI_STATUS AttachCameras() {
  TRY(MachineDescription().ForEach("camera", [](const MachineDescription& Entry, UINTN Index) {
    Ignore(AttachCamera(Entry, Index));
    return EFI_SUCCESS;
  }));
  AttachedCameras& State = ImageState<AttachedCameras>();
  if (!State.Cameras.empty()) {
    State.Keeper = TRY(Event::Every(Seconds(1), TPL_CALLBACK, Call<KeepAll>()));
  }
  return EFI_SUCCESS;
}
