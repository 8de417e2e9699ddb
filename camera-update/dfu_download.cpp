// USB Device Firmware Upgrade 1.1, host side: the controller (or the boot loader it switched to)
// takes the image in 4 KiB blocks and writes its flash itself. The image's last 16 bytes, its
// identity trailer, stay on the host.
#include "camera-update/isp_programming.h"
#include "framework/event.h"

namespace {

enum DFU_REQUEST : UINT8 { DfuDetach = 0, DfuDnload = 1, DfuGetStatus = 3 };
enum DFU_STATE : UINT8 {
  DfuStateIdle = 2,
  DfuStateDownloadSync = 3,
  DfuStateDownloadBusy = 4,
  DfuStateDownloadIdle = 5,
  DfuStateManifestSync = 6,
  DfuStateManifest = 7,
  DfuStateError = 10,
};

constexpr UINT8 ReadUpdateEnable = 0x1A;
constexpr UINT8 SetUpdateEnable = 0x1B;
constexpr UINT16 DetachTimeoutMs = 1000;
constexpr UINTN DfuBlockSize = 4096;
constexpr UINTN IdentityTrailerSize = 16;
constexpr UINT16 ConfigurationLength = 27;

/// However often the device asks for patience, the download ends within this.
constexpr Duration BusyLimit = Seconds(30);

#pragma pack(push, 1)
struct DFU_STATUS {
  UINT8 Status;
  UINT8 PollTimeout[3];  // milliseconds, little-endian
  UINT8 State;
  UINT8 String;
};
#pragma pack(pop)
static_assert(sizeof(DFU_STATUS) == 6);

EFI_STATUS Request(EFI_USB_IO_PROTOCOL& UsbIo, EFI_USB_DEVICE_REQUEST Setup,
                   EFI_USB_DATA_DIRECTION Direction, void* Data, bool Pause = true) {
  if (Pause) {
    Stall(RequestPause);
  }
  UINT32 UsbStatus = 0;
  return UsbIo.UsbControlTransfer(&UsbIo, &Setup, Setup.Length != 0 ? Direction : EfiUsbNoData,
                                  CameraRequestTimeoutMs, Setup.Length != 0 ? Data : nullptr,
                                  Setup.Length, &UsbStatus);
}

Result<UINT8> InterfaceNumber(EFI_USB_IO_PROTOCOL& UsbIo) {
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  TRY(UsbIo.GetInterfaceDescriptor(&UsbIo, &Interface));
  return Interface.InterfaceNumber;
}

Result<DFU_STATUS> GetStatus(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Interface) {
  DFU_STATUS Status{};
  TRY(Request(UsbIo, {0xA1, DfuGetStatus, 0, Interface, sizeof(Status)}, EfiUsbDataIn, &Status));
  return Status;
}

EFI_STATUS Detach(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Interface) {
  return Request(UsbIo, {0x21, DfuDetach, DetachTimeoutMs, Interface, 0}, EfiUsbNoData, nullptr);
}

Result<UINT8> ReadEnable(EFI_USB_IO_PROTOCOL& UsbIo) {
  UINT8 Enabled = 0;
  TRY(Request(UsbIo, {0x80, ReadUpdateEnable, 0, 0, 1}, EfiUsbDataIn, &Enabled));
  return Enabled;
}

/// A run-time interface is detached into DFU mode; Mode tells which it was.
EFI_STATUS PrepareDfu(ISP_DEVICE& Device, UINT8& Mode) {
  const TplScope Raised(TPL_NOTIFY);
  if (Device.DfuUsbIo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_USB_IO_PROTOCOL& UsbIo = *Device.DfuUsbIo;
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  TRY(UsbIo.GetInterfaceDescriptor(&UsbIo, &Interface));
  if (Interface.InterfaceClass != DfuInterfaceClass ||
      Interface.InterfaceSubClass != DfuInterfaceSubclass) {
    return EFI_UNSUPPORTED;
  }
  Mode = Interface.InterfaceProtocol;
  if (Mode == DfuModeProtocol) {
    return EFI_SUCCESS;
  }
  if (Mode != DfuRuntimeProtocol) {
    return EFI_UNSUPPORTED;
  }
  auto Enabled = ReadEnable(UsbIo);
  if (Enabled && *Enabled == 0) {
    TRY(Request(UsbIo, {0x00, SetUpdateEnable, 1, 0, 0}, EfiUsbNoData, nullptr));
    Enabled = ReadEnable(UsbIo);
    if (Enabled && *Enabled == 0) {
      return EFI_WRITE_PROTECTED;
    }
  }
  TRY(GetStatus(UsbIo, Interface.InterfaceNumber));
  return Detach(UsbIo, Interface.InterfaceNumber);
}

EFI_STATUS ReadConfiguration(EFI_USB_IO_PROTOCOL& UsbIo) {
  std::array<UINT8, ConfigurationLength> Configuration{};
  const EFI_USB_DEVICE_REQUEST Setup{0x80, 6, 0x0200, 0, ConfigurationLength};
  if (!EFI_ERROR(Request(UsbIo, Setup, EfiUsbDataIn, Configuration.data(), false))) {
    return EFI_SUCCESS;
  }
  Stall(Milliseconds(30));
  return Request(UsbIo, Setup, EfiUsbDataIn, Configuration.data(), false);
}

UINT32 PollTimeoutMs(const DFU_STATUS& Status) {
  return Status.PollTimeout[0] | Status.PollTimeout[1] << 8 | Status.PollTimeout[2] << 16;
}

/// Blocks are sent only while the device is idle; a busy device is asked again, never skipped,
/// and a device that fails or ends before the last block has failed the download.
EFI_STATUS SendImage(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Interface, Bytes Image,
                     ProgressFunction Progress) {
  DFU_STATUS Status = TRY(GetStatus(UsbIo, Interface));
  const UINTN Size = Image.size();
  UINTN Offset = 0;
  UINT16 Block = 0;
  bool Finished = false;
  Duration Waited{};
  while (true) {
    switch (Status.State) {
      case DfuStateDownloadBusy:
      case DfuStateDownloadSync:
      case DfuStateManifestSync:
      case DfuStateManifest: {
        const Duration Pause = Milliseconds(std::max<UINT32>(PollTimeoutMs(Status), 1));
        if (Waited + Pause > BusyLimit) {
          return EFI_TIMEOUT;
        }
        Stall(Pause);
        Waited = Waited + Pause + RequestPause;
        Status = TRY(GetStatus(UsbIo, Interface));
        continue;
      }
      case DfuStateIdle:
        if (Finished) {
          return EFI_SUCCESS;
        }
        if (Block != 0) {
          return EFI_DEVICE_ERROR;
        }
        break;
      case DfuStateDownloadIdle:
        if (!Finished) {
          break;
        }
        [[fallthrough]];
      default:
        return EFI_DEVICE_ERROR;
    }
    const UINTN Remaining = Size - Offset;
    if (Remaining == 0 || Remaining == IdentityTrailerSize) {
      TRY(Request(UsbIo, {0x21, DfuDnload, Block, Interface, 0}, EfiUsbNoData, nullptr));
      Finished = true;
      Offset = Size;
    } else {
      const UINTN Chunk = std::min(DfuBlockSize, Remaining);
      TRY(Request(UsbIo, {0x21, DfuDnload, Block, Interface, static_cast<UINT16>(Chunk)},
                  EfiUsbDataOut, const_cast<UINT8*>(Image.data() + Offset)));
      Block++;
      Offset += Chunk;
    }
    Status = TRY(GetStatus(UsbIo, Interface));
    Progress(std::min<UINTN>(Offset * 100 / std::max<UINTN>(Size, 1), 100));
  }
}

}  // namespace

EFI_STATUS DfuDownload(ISP_DEVICE& Device, Bytes Image, ProgressFunction Progress) {
  if (Device.UsbIo != nullptr && Device.XuIndex != 0) {
    Ignore(ReadChipRegister(Device, RegisterProtectPins));
  }
  UINT8 Mode = 0;
  TRY(PrepareDfu(Device, Mode));
  Stall(Milliseconds(300));
  if (Mode == DfuRuntimeProtocol) {
    TRY(FindDfuDeviceByPath(Device));
  }
  if (Device.DfuUsbIo == nullptr) {
    return EFI_NOT_FOUND;
  }
  const TplScope Raised(TPL_NOTIFY);
  EFI_USB_IO_PROTOCOL& UsbIo = *Device.DfuUsbIo;
  TRY(ReadConfiguration(UsbIo));
  Progress(0);
  const UINT8 Interface = TRY(InterfaceNumber(UsbIo));
  TRY(SendImage(UsbIo, Interface, Image, Progress));
  return Detach(UsbIo, Interface);
}
