// The built-in cameras: found on the USB bus by their classes and the platform's word on where they
// sit, kept in CameraInfo from boot to boot, and shown with their versions in setup.
#include "camera-update/camera_driver.h"
#include "camera-update/payload.h"
#include "common/variables.h"
#include "framework/print.h"
#include "include/setup_services.h"
#include "include/variables.h"

namespace {

constexpr VariableName CameraInfoVariable{u"CameraInfo", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName SuppressVariable{u"CommonBuiltInDevsSuppress", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName PresentVariable{u"CommonBuiltInDevsPresent", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName VersionTextVariable{u"CommonBuiltInDevsFwV", QZ_SETUP_VARIABLE_GUID};

constexpr UINTN VersionTextCharacters = 49;
constexpr UINTN VersionTextBytes = 400;

constexpr UINT8 VideoClass = 0x0E;

// Filling with 0xFF gives unused entries ids of 0xFFFF, which IsSlotInUse takes as free.
CAMERA_INFO EmptyCameraInfo() {
  CAMERA_INFO Info;
  std::memset(&Info, 0xFF, sizeof(Info));
  return Info;
}

struct USB_PLACE {
  UINT8 PciFunction;
  UINT8 PciDevice;
  UINT8 Port;
};

// Reduces a path to the values that tell one socket from another. The USB interface number is left
// out, so the interfaces of one device share a place. A path without both nodes has no place.
std::optional<USB_PLACE> PlaceOf(const PathNode* Path) {
  const auto* Pci = FindNode<PCI_DEVICE_PATH>(Path);
  const auto* Usb = FindNode<USB_DEVICE_PATH>(Path);
  if (Pci == nullptr || Usb == nullptr) {
    return std::nullopt;
  }
  return USB_PLACE{Pci->Function, Pci->Device, Usb->ParentPortNumber};
}

// Falls back to the first kind: a device gets the other one only if OpenIspDevice accepts its ids
// and its configuration lacks the vendor's extension unit.
UINT8 VendorKindOf(EFI_USB_IO_PROTOCOL& UsbIo, const EFI_USB_DEVICE_DESCRIPTOR& Device) {
  ISP_DEVICE Probe;
  if (!OpenIspDevice(Probe, Device.IdVendor, Device.IdProduct)) {
    return CAMERA_VENDOR_REALTEK;
  }
  return HasVendorExtensionUnit(UsbIo) ? CAMERA_VENDOR_REALTEK : CAMERA_VENDOR_SUNPLUS;
}

/// A camera is a composite video device that the platform places at the front or the rear.
std::optional<UINT8> CameraLocation(EFI_HANDLE Handle, EFI_USB_IO_PROTOCOL& UsbIo,
                                    QZ_BUILTIN_DEVICE_LOCATION_PROTOCOL* Locations,
                                    EFI_USB_DEVICE_DESCRIPTOR& Device) {
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  // Device is filled in here for the caller too, and is meaningful there only when a location
  // comes back.
  if (EFI_ERROR(UsbIo.GetInterfaceDescriptor(&UsbIo, &Interface)) ||
      EFI_ERROR(UsbIo.GetDeviceDescriptor(&UsbIo, &Device)) || !IsCompositeDevice(Device) ||
      Interface.InterfaceClass != VideoClass) {
    return std::nullopt;
  }
  const PathNode* Path = DevicePathFromHandle(Handle);
  // Composite devices have a USB I/O handle for each interface, so a camera with several video
  // interfaces turns up several times. The known places let it count once.
  if (Path == nullptr || IsKnownCamera(Path) || Locations == nullptr) {
    return std::nullopt;
  }
  UINTN Location = 0;
  if (EFI_ERROR(Locations->GetLocation(Path, &Location, 0, 0)) ||
      (Location != CAMERA_LOCATION_FRONT && Location != CAMERA_LOCATION_REAR)) {
    return std::nullopt;
  }
  return static_cast<UINT8>(Location);
}

/// How many of the first two bytes of a variable hold Value (or, with Counting false, differ).
std::optional<UINT8> CountBytes(const VariableName& Variable, UINT8 Value, bool Equal) {
  const auto Data = GetVariableWithMinimumSize(Variable, 2);
  if (!Data) {
    return std::nullopt;
  }
  UINT8 Count = 0;
  for (UINTN Index = 0; Index < 2; Index++) {
    // With Value 0, the bytes 1 and 1 count as 0 when Equal is true and as 2 when it is false.
    Count += ((*Data)[Index] == Value) == Equal ? 1 : 0;
  }
  return Count;
}

}  // namespace

CAMERA_DRIVER& CameraDriver() { return ImageState<CAMERA_DRIVER>(); }

// One id of 0xFFFF is enough to make the slot free.
bool IsSlotInUse(const CAMERA_INFO_ENTRY& Entry) {
  return Entry.VendorId != 0xFFFF && Entry.ProductId != 0xFFFF;
}

// Takes the record by value, so that clearing the checksum field, which the sum also covers,
// leaves the caller's copy intact.
UINT32 CameraInfoCrc(CAMERA_INFO Info) {
  Info.Crc32 = 0;
  UINT32 Crc = 0;
  Ignore(gBS->CalculateCrc32(&Info, sizeof(Info), &Crc));
  return Crc;
}

Result<CAMERA_INFO> ReadCameraInfo() {
  const Buffer Data = TRY(GetVariable(CameraInfoVariable));
  // A record of another size is not the camera record.
  if (Data.size() != sizeof(CAMERA_INFO)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return ReadAt<CAMERA_INFO>(Data);
}

// Also stores the record's count in the driver state, which GetCameraLayout reads back right after
// a successful check. A failed check leaves the stored count as it was.
bool IsCameraInfoValid() {
  const auto Info = ReadCameraInfo();
  if (!Info || CameraInfoCrc(*Info) != Info->Crc32) {
    return false;
  }
  CameraDriver().CameraCount = static_cast<UINT8>(Info->Count);
  return true;
}

// Tries the cached count, then the stored record, then the two setup variables. Suppress counts
// its zero bytes, so 0 and 1 mean one camera; Present counts its nonzero bytes. A count from these
// variables is not cached, so a later call can still pick up a valid record.
UINT8 GetCameraLayout() {
  const UINT8 Known = CameraDriver().CameraCount;
  if (Known != UnknownCameraCount) {
    return Known;
  }
  if (IsCameraInfoValid()) {
    return CameraDriver().CameraCount;
  }
  if (const auto Unsuppressed = CountBytes(SuppressVariable, 0, true)) {
    return *Unsuppressed;
  }
  if (const auto Present = CountBytes(PresentVariable, 0, false)) {
    return *Present;
  }
  return UnknownCameraCount;
}

// Compares places rather than whole paths, so another interface of a stored camera also matches.
bool IsKnownCamera(const PathNode* Path) {
  const auto Place = PlaceOf(Path);
  if (!Place) {
    return false;
  }
  return std::ranges::any_of(CameraDriver().Known, [&](const DevicePath& Known) {
    const auto Other = PlaceOf(Known.Get());
    return Other && Other->PciFunction == Place->PciFunction &&
           Other->PciDevice == Place->PciDevice && Other->Port == Place->Port;
  });
}

bool HasVendorExtensionUnit(EFI_USB_IO_PROTOCOL& UsbIo) {
  EFI_USB_CONFIG_DESCRIPTOR Config{};
  // The configuration value must not be zero, because the descriptor index below is one less than
  // it.
  if (EFI_ERROR(UsbIo.GetConfigDescriptor(&UsbIo, &Config)) || Config.TotalLength == 0 ||
      Config.ConfigurationValue == 0) {
    return false;
  }
  auto Data = Buffer::Allocate(Config.TotalLength);
  if (!Data) {
    return false;
  }
  // The protocol's own call gives just the fixed header, so a standard GET_DESCRIPTOR request
  // fetches all TotalLength bytes, class-specific units included. Descriptor indices count from 0,
  // so configuration value 1 asks for 0x0200.
  EFI_USB_DEVICE_REQUEST Request{0x80, 6,
                                 static_cast<UINT16>(0x0200 | (Config.ConfigurationValue - 1)), 0,
                                 Config.TotalLength};
  UINT32 UsbStatus = 0;
  if (EFI_ERROR(UsbIo.UsbControlTransfer(&UsbIo, &Request, EfiUsbDataIn, CameraRequestTimeoutMs,
                                         Data->data(), Data->size(), &UsbStatus))) {
    return false;
  }
  return HasExtensionUnit(*Data, CAMERA_VENDOR_XU_GUID);
}

UINT8 DiscoverCameras() {
  CAMERA_DRIVER& Driver = CameraDriver();
  CAMERA_INFO Info = EmptyCameraInfo();
  // CameraLocation turns away known places, so without this a second discovery would skip the
  // cameras that the first one found.
  Driver.Known.Clear();
  auto* Locations = Locate<QZ_BUILTIN_DEVICE_LOCATION_PROTOCOL>().ValueOr(nullptr);
  UINT8 Count = 0;
  if (auto Handles = HandlesWith<EFI_USB_IO_PROTOCOL>()) {
    for (const EFI_HANDLE Handle : *Handles) {
      auto* UsbIo = ProtocolOn<EFI_USB_IO_PROTOCOL>(Handle).ValueOr(nullptr);
      EFI_USB_DEVICE_DESCRIPTOR Device{};
      const auto Location =
          UsbIo != nullptr ? CameraLocation(Handle, *UsbIo, Locations, Device) : std::nullopt;
      if (!Location || Count == std::size(Info.Entries)) {
        continue;
      }
      // The path is stored before the entry is counted. If the copy or the append fails, the
      // device is left out of both, and Known and the entries stay in step.
      auto Path = DevicePath::CopyOf(DevicePathFromHandle(Handle));
      if (!Path || EFI_ERROR(Driver.Known.Append(*std::move(Path)))) {
        continue;
      }
      Info.Entries[Count++] = {VendorKindOf(*UsbIo, Device), *Location, Device.BcdDevice,
                               Device.IdVendor, Device.IdProduct};
    }
  }
  Info.Count = Count;
  // The checksum comes last because it covers the count and the entries. A walk that finds nothing
  // is recorded as well, with a count of 0 and free slots.
  Info.Crc32 = CameraInfoCrc(Info);
  Ignore(SetVariable(CameraInfoVariable, VARIABLE_NV_BS_RT, AsBytes(Info)));
  return Count;
}

// Prints the low 16 bits as four digits: 0x0123 gives 0123, and higher bits are dropped.
FixedString<8> FormatCameraVersion(UINT32 Version) {
  return FormatFixed<8, CHAR16>(u"%02X%02X", (Version >> 8) & 0xFF, Version & 0xFF);
}

void PublishCameraVersionText(const CAMERA_INFO& Info) {
  const bool Single = GetCameraLayout() == 1;
  FixedString<VersionTextCharacters> Text;
  bool First = true;
  for (const CAMERA_INFO_ENTRY& Entry : Info.Entries) {
    if (!IsSlotInUse(Entry)) {
      continue;
    }
    if (!First) {
      // Goes in front of every camera but the first, so the text has no trailing line break.
      Text.Append(StringView(u"\r\n\t"));
    }
    First = false;
    Text.Append(Single                                   ? StringView(u"Camera : ")
                : Entry.Location == CAMERA_LOCATION_REAR ? StringView(u"Rear Camera : ")
                                                         : StringView(u"Front Camera : "));
    Text.Append(FormatCameraVersion(Entry.Version).Text());
  }
  // The variable has a fixed size of 200 characters, and the zero fill ends the text. A rear and a
  // front line take 18 + 3 + 19 = 40 characters, within the 49 of the text buffer.
  std::array<CHAR16, VersionTextBytes / sizeof(CHAR16)> Value{};
  std::ranges::copy(Text.Text(), Value.begin());
  Ignore(SetVariable(VersionTextVariable, VARIABLE_BS_RT, AsBytes(Value)));
}
