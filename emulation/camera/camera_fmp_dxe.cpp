// CameraFmpDxe: the firmware management driver that ships with the Realtek camera modules, as the
// reference machine stands in for it. It manages the first such module on the bus: its image is
// checked by the identity trailer that names the module, and written with the module's own
// vendor requests.
#include "framework/device_path.h"
#include "framework/memory.h"
#include "framework/uefi/boot.h"
#include "framework/uefi/firmware_management.h"
#include "include/camera_update.h"

namespace {

constexpr UINT8 ImageIndex = 1;
constexpr UINTN WriteBlock = 512;
constexpr UINTN TrailerSize = 16;
enum MODULE_REQUEST : UINT8 { WriteAt = 0x01, EraseAll = 0x02, RestartModule = 0x03 };

bool HasRealtekUnit(EFI_USB_IO_PROTOCOL& UsbIo) {
  EFI_USB_CONFIG_DESCRIPTOR Config{};
  if (EFI_ERROR(UsbIo.GetConfigDescriptor(&UsbIo, &Config)) || Config.TotalLength < 9) {
    return false;
  }
  auto Data = Buffer::Allocate(Config.TotalLength);
  EFI_USB_DEVICE_REQUEST Request{0x80, 6, 0x0200, 0, Config.TotalLength};
  UINT32 UsbStatus = 0;
  if (!Data || EFI_ERROR(UsbIo.UsbControlTransfer(&UsbIo, &Request, EfiUsbDataIn, 3000,
                                                  Data->data(), Data->size(), &UsbStatus))) {
    return false;
  }
  for (UINTN At = 0; At + 2 < Data->size() && (*Data)[At] != 0; At += (*Data)[At]) {
    const Bytes Descriptor =
        Bytes(*Data).subspan(At, std::min<UINTN>((*Data)[At], Data->size() - At));
    if (Descriptor.size() >= 20 && Descriptor[1] == 0x24 && Descriptor[2] == 0x06 &&
        SameBytes(Descriptor.subspan(4, 16), AsBytes(CAMERA_VENDOR_XU_GUID))) {
      return true;
    }
  }
  return false;
}

/// The module's interface as it is on the bus now; it changes when the module restarts.
EFI_USB_IO_PROTOCOL* FindModule(EFI_USB_DEVICE_DESCRIPTOR& Device) {
  auto Handles = HandlesWith<EFI_USB_IO_PROTOCOL>();
  if (!Handles) {
    return nullptr;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    auto* UsbIo = ProtocolOn<EFI_USB_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    if (UsbIo != nullptr && !EFI_ERROR(UsbIo->GetDeviceDescriptor(UsbIo, &Device)) &&
        HasRealtekUnit(*UsbIo)) {
      return UsbIo;
    }
  }
  return nullptr;
}

EFI_STATUS Vendor(EFI_USB_IO_PROTOCOL& UsbIo, UINT8 Request, UINT32 Offset, Bytes Data) {
  EFI_USB_DEVICE_REQUEST Setup{0x40, Request, static_cast<UINT16>(Offset),
                               static_cast<UINT16>(Offset >> 16), static_cast<UINT16>(Data.size())};
  UINT32 UsbStatus = 0;
  return UsbIo.UsbControlTransfer(&UsbIo, &Setup, Data.empty() ? EfiUsbNoData : EfiUsbDataOut, 3000,
                                  Data.empty() ? nullptr : const_cast<UINT8*>(Data.data()),
                                  Data.size(), &UsbStatus);
}

EFI_STATUS GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINTN* Size,
                        EFI_FIRMWARE_IMAGE_DESCRIPTOR* Info, UINT32* DescriptorVersion,
                        UINT8* Count, UINTN* DescriptorSize, UINT32* PackageVersion,
                        CHAR16** PackageName) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Size < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *Size = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (Info == nullptr || DescriptorVersion == nullptr || Count == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr || PackageName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindModule(Device) == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Info = {};
  Info->ImageIndex = ImageIndex;
  Info->ImageTypeId = QZ_CAMERA_IMAGE_TYPE_GUID_A;
  Info->ImageId = UINT64(Device.IdVendor) << 16 | Device.IdProduct;
  Info->Version = Device.BcdDevice;
  *Size = sizeof(*Info);
  *DescriptorVersion = 3;
  *Count = 1;
  *DescriptorSize = sizeof(*Info);
  *PackageVersion = 0xFFFFFFFF;
  *PackageName = nullptr;
  return EFI_SUCCESS;
}

/// An image names the module it is for in its last 16 bytes: version, product, vendor, "UFD".
bool IsForModule(Bytes Image, const EFI_USB_DEVICE_DESCRIPTOR& Device) {
  if (Image.size() < TrailerSize) {
    return false;
  }
  const Bytes Trailer = Image.last(TrailerSize);
  UINT16 Product = 0;
  UINT16 VendorId = 0;
  std::memcpy(&Product, Trailer.data() + 2, 2);
  std::memcpy(&VendorId, Trailer.data() + 4, 2);
  return SameBytes(Trailer.subspan(8, 3), AsBytes(std::string_view("UFD"))) &&
         Product == Device.IdProduct && VendorId == Device.IdVendor;
}

EFI_STATUS CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8 Index, const void* Image, UINTN Size,
                      UINT32* Updatable) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (Image == nullptr || Updatable == nullptr || Index != ImageIndex) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindModule(Device) == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Updatable = IsForModule({static_cast<const UINT8*>(Image), Size}, Device)
                   ? IMAGE_UPDATABLE_VALID
                   : IMAGE_UPDATABLE_INVALID;
  return EFI_SUCCESS;
}

EFI_STATUS SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8 Index, const void* Image, UINTN Size,
                    const void*, EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                    CHAR16** AbortReason) {
  if (AbortReason != nullptr) {
    *AbortReason = nullptr;
  }
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_IO_PROTOCOL* UsbIo = FindModule(Device);
  const Bytes Data(static_cast<const UINT8*>(Image), Image != nullptr ? Size : 0);
  if (Index != ImageIndex || Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (UsbIo == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!IsForModule(Data, Device)) {
    return EFI_ABORTED;
  }
  TRY(Vendor(*UsbIo, EraseAll, 0, {}));
  for (UINTN Offset = 0; Offset < Data.size(); Offset += WriteBlock) {
    const Bytes Piece = Data.subspan(Offset, std::min(WriteBlock, Data.size() - Offset));
    TRY(Vendor(*UsbIo, WriteAt, static_cast<UINT32>(Offset), Piece));
    if (Progress != nullptr) {
      Ignore(Progress(Offset * 100 / Data.size()));
    }
  }
  if (Progress != nullptr) {
    Ignore(Progress(100));
  }
  return Vendor(*UsbIo, RestartModule, 0, {});
}

struct CameraFmp {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Interface{GetImageInfo, nullptr, SetImage,
                                             CheckImage,   nullptr, nullptr};
};

}  // namespace

// Every start of the image offers one more instance; its user uninstalls the one that it used.
EFI_STATUS CameraFmpMain() { return Install(ImageState<CameraFmp>().Interface).Status(); }
