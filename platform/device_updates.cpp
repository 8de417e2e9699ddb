// The platform's firmware-update front end for built-in devices: where each camera sits, the
// registry of devices that take updates, and a payload applied from local media.
//
// The machine description lists its built-in cameras as camera.N.port (the root hub port) and
// camera.N.location (front, rear, or a location code).
#include "common/files.h"
#include "framework/device_path.h"
#include "framework/event.h"
#include "include/camera_update.h"
#include "include/machine_description.h"
#include "include/signals.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr UINTN MostPayloadBytes = 16 * 1024 * 1024;

struct REGISTERED_DEVICE {
  EFI_GUID ImageType;
  CAMERA_UPDATE_CALLBACK Callback;
};

struct DeviceUpdates {
  Vector<REGISTERED_DEVICE> Devices;
  UINTN LastProgress = ~UINTN(0);
  Event BootUiReady;
};

DeviceUpdates& State() { return ImageState<DeviceUpdates>(); }

EFI_STATUS GetLocation(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* Location, UINTN, UINTN) {
  if (DevicePath == nullptr || Location == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Usb = FindNode<USB_DEVICE_PATH>(DevicePath);
  if (Usb == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  Ignore(MachineDescription().ForEach("camera", [&](const MachineDescription& Camera, UINTN) {
    if (Camera.Number("port") == Usb->ParentPortNumber) {
      const AsciiView Where = Camera.Text("location", "front");
      *Location = Where == "front"  ? CAMERA_LOCATION_FRONT
                  : Where == "rear" ? CAMERA_LOCATION_REAR
                                    : ParseUnsigned(Where, 16).ValueOr(0);
      Status = EFI_SUCCESS;
    }
    return EFI_SUCCESS;
  }));
  return Status;
}

EFI_STATUS Register(const EFI_GUID* ImageType, UINT32, UINT32 LowestSupportedVersion, UINT32,
                    UINT32, UINT32, const CHAR8* Name, const CHAR8* VendorName,
                    CAMERA_UPDATE_CALLBACK Callback) {
  if (ImageType == nullptr || Callback == nullptr || Name == nullptr || VendorName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  TRY(State().Devices.Append({*ImageType, Callback}));
  Log(u"[update] register %g %a %a lowest %08X", *ImageType, VendorName, Name,
      LowestSupportedVersion);
  return EFI_SUCCESS;
}

EFI_STATUS Progress(const EFI_GUID*, UINTN, UINTN, UINTN, UINTN, const CHAR16* Current,
                    const CHAR16* New, UINTN Completion, UINTN) {
  // A line for each quarter, so that the log follows an update without a line per block.
  UINTN& Last = State().LastProgress;
  if (Last == ~UINTN(0) || Completion / 25 != Last / 25 || Completion < Last) {
    Log(u"[update] progress %u %s %s", Completion, Current != nullptr ? Current : u"",
        New != nullptr ? New : u"");
  }
  Last = Completion;
  return EFI_SUCCESS;
}

EFI_STATUS StepNotice(const EFI_GUID* ImageType, UINT32 PayloadVersion, UINT32 Step, UINT32 Value) {
  if (ImageType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Log(u"[update] %a %g payload %08X value %08X", Step == CAMERA_UPDATE_STEP_START ? "start" : "end",
      *ImageType, PayloadVersion, Value);
  State().LastProgress = ~UINTN(0);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyPayload(const void* Payload, UINTN Size) {
  if (Payload == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The callback gets a copy of its own, in the pool, as the front end hands one over.
  auto Copy = TRY(Buffer::CopyOf({static_cast<const UINT8*>(Payload), Size}));
  const auto Outer = TRY(ReadAt<CAMERA_UPDATE_RECORD>(Copy));
  if (Outer.TotalSize > Size) {
    return EFI_BAD_BUFFER_SIZE;
  }
  for (const REGISTERED_DEVICE& Device : State().Devices) {
    if (Device.ImageType == Outer.ImageType) {
      const EFI_STATUS Status =
          Device.Callback(reinterpret_cast<CAMERA_UPDATE_RECORD*>(Copy.data()));
      Log(u"[update] applied %g: %X", Outer.ImageType, Status);
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

/// Each volume's payload, applied once.
void ApplyFromLocalMedia() {
  State().BootUiReady.Close();
  auto Handles = HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  if (!Handles) {
    return;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    auto Root = OpenRootDirectory(Handle);
    if (!Root) {
      continue;
    }
    auto Payload = ReadFileFromDirectory(*Root, LOCAL_MEDIA_UPDATE_FILE, MostPayloadBytes);
    if (!Payload) {
      continue;
    }
    Log(u"[update] payload %u", Payload->size());
    if (auto Opened = Root->Open(LOCAL_MEDIA_UPDATE_FILE, File::ReadWrite)) {
      Ignore(std::move(*Opened).Delete());
    }
    Ignore(ApplyPayload(Payload->data(), Payload->size()));
  }
}

}  // namespace

EFI_STATUS StartDeviceUpdates() {
  TRY(Provide<QZ_BUILTIN_DEVICE_LOCATION_PROTOCOL>({.GetLocation = GetLocation}));
  TRY(Provide<QZ_DEVICE_UPDATE_REGISTRY_PROTOCOL>(
      {.Register = Register, .Progress = Progress, .StepNotice = StepNotice}));
  TRY(Provide<QZ_DEVICE_PAYLOAD_PROTOCOL>({.ApplyPayload = ApplyPayload}));
  State().BootUiReady = TRY(
      Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<ApplyFromLocalMedia>()));
  return EFI_SUCCESS;
}
