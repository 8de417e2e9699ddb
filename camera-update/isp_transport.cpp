#include "camera-update/isp_transport.h"

#include "framework/event.h"

namespace {

constexpr UINT8 UsbGetDescriptor = 6;
constexpr UINT16 DeviceDescriptorValue = 0x0100;

enum XU_REQUEST : UINT8 { XuSetCurRequest = 0x01, XuGetCurRequest = 0x81, XuGetLenRequest = 0x85 };
constexpr UINT8 ClassInterfaceIn = 0xA1;
constexpr UINT8 ClassInterfaceOut = 0x21;
constexpr UINT8 StandardDeviceIn = 0x80;

constexpr UINT16 SpiControlRegister = 0x2C25;
constexpr UINT8 SpiBusy = 0x80;
constexpr Duration SpiPollPeriod = Milliseconds(20);

/// A register that every controller answers; a unit that reads it is alive, not only present.
constexpr UINT16 ChipIdRegister = 0x20A4;

/// The controller needs a moment after it reappears before its unit answers.
constexpr Duration SettleTime = Milliseconds(500);

EFI_STATUS Transfer(EFI_USB_IO_PROTOCOL& UsbIo, EFI_USB_DEVICE_REQUEST Request,
                    EFI_USB_DATA_DIRECTION Direction, void* Data) {
  UINT32 UsbStatus = 0;
  return UsbIo.UsbControlTransfer(&UsbIo, &Request, Direction, CameraRequestTimeoutMs,
                                  Request.Length != 0 ? Data : nullptr, Request.Length, &UsbStatus);
}

EFI_STATUS XuRequest(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector, UINT8 Request,
                     MutableBytes Data) {
  const UINT16 Length = XuGetLen(UsbIo, Index, Selector);
  // The device's length decides wLength, the caller's buffer how much moves: a device that reports
  // more than the buffer holds is refused, never obeyed.
  if (Length == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (Length != Data.size()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Stall(RequestPause);
  const bool In = Request == XuGetCurRequest;
  return Transfer(UsbIo,
                  {In ? ClassInterfaceIn : ClassInterfaceOut, Request,
                   static_cast<UINT16>(Selector << 8), Index, static_cast<UINT16>(Data.size())},
                  In ? EfiUsbDataIn : EfiUsbDataOut, Data.data());
}

void PutLittleEndian32(std::array<UINT8, 4>& Bytes4, UINT32 Value) {
  std::memcpy(Bytes4.data(), &Value, sizeof(Value));
}

EFI_STATUS SetFlashAddress(const ISP_DEVICE& Device, UINT32 Address) {
  std::array<UINT8, 4> Data{};
  PutLittleEndian32(Data, Address);
  return XuSetCur(*Device.UsbIo, Device.XuIndex, XuFlashAddress, Data);
}

/// Every handle with USB I/O, connected, with what the search needs of it.
struct UsbHandle {
  EFI_HANDLE Handle;
  EFI_USB_IO_PROTOCOL* UsbIo;
  const PathNode* Path;
};

template <class Visit>
EFI_STATUS ForEachUsbHandle(Visit&& Look) {
  const auto Handles = TRY(HandlesWith<EFI_USB_IO_PROTOCOL>());
  for (const EFI_HANDLE Handle : Handles) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (Path == nullptr) {
      continue;
    }
    Ignore(gBS->ConnectController(Handle, nullptr, nullptr, 0));
    auto* UsbIo = ProtocolOn<EFI_USB_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    if (UsbIo != nullptr && Look(UsbHandle{Handle, UsbIo, Path})) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

bool SamePort(const PathNode* Path, const DevicePath& Port) {
  const auto Own = UsbPortOf(Path);
  return Own && Port.Get() != nullptr && SameBytes(Own->Data(), Port.Data());
}

/// Takes the interface as the one with the unit, when the unit answers.
EFI_STATUS TakeUnitInterface(ISP_DEVICE& Device, const UsbHandle& Found) {
  EFI_USB_DEVICE_DESCRIPTOR Descriptor{};
  TRY(UsbReadDeviceDescriptor(*Found.UsbIo, Descriptor));
  Device.UsbIo = Found.UsbIo;
  Device.XuIndex = ProbeExtensionUnit(*Found.UsbIo);
  if (Device.XuIndex == 0) {
    return EFI_UNSUPPORTED;
  }
  Device.Descriptor = Descriptor;
  Device.Port = TRY(UsbPortOf(Found.Path));
  return EFI_SUCCESS;
}

/// The first interface that Wanted picks and whose unit answers; Missing when none was picked.
template <class Picker>
EFI_STATUS FindUnit(ISP_DEVICE& Device, EFI_STATUS Missing, Picker&& Wanted) {
  const TplScope Raised(TPL_NOTIFY);
  EFI_STATUS Last = Missing;
  const EFI_STATUS Search = ForEachUsbHandle([&](const UsbHandle& Usb) {
    if (!Wanted(Usb)) {
      return false;
    }
    Last = TakeUnitInterface(Device, Usb);
    return !EFI_ERROR(Last);
  });
  if (!EFI_ERROR(Search)) {
    return EFI_SUCCESS;
  }
  Device.XuIndex = 0;
  return Last;
}

}  // namespace

EFI_STATUS NeedUsbIo(const ISP_DEVICE& Device) {
  return Device.UsbIo != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

bool IsCompositeDevice(const EFI_USB_DEVICE_DESCRIPTOR& Device) {
  return Device.DeviceClass == 0xEF && Device.DeviceSubClass == 0x02 &&
         Device.DeviceProtocol == 0x01;
}

UINT16 XuGetLen(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector) {
  Stall(RequestPause);
  UINT16 Length = 0;
  const EFI_STATUS Status = Transfer(UsbIo,
                                     {ClassInterfaceIn, XuGetLenRequest,
                                      static_cast<UINT16>(Selector << 8), Index, sizeof(Length)},
                                     EfiUsbDataIn, &Length);
  return EFI_ERROR(Status) ? 0 : Length;
}

EFI_STATUS XuGetCur(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector, MutableBytes Data) {
  return XuRequest(UsbIo, Index, Selector, XuGetCurRequest, Data);
}

EFI_STATUS XuSetCur(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector, Bytes Data) {
  // SET_CUR only reads from the buffer.
  return XuRequest(UsbIo, Index, Selector, XuSetCurRequest,
                   {const_cast<UINT8*>(Data.data()), Data.size()});
}

EFI_STATUS UsbReadDeviceDescriptor(EFI_USB_IO_PROTOCOL& UsbIo,
                                   EFI_USB_DEVICE_DESCRIPTOR& Descriptor) {
  return Transfer(
      UsbIo, {StandardDeviceIn, UsbGetDescriptor, DeviceDescriptorValue, 0, sizeof(Descriptor)},
      EfiUsbDataIn, &Descriptor);
}

UINT16 ProbeExtensionUnit(EFI_USB_IO_PROTOCOL& UsbIo) {
  const bool Answers = XuGetLen(UsbIo, StandardXuIndex, XuRegisterAddress) == 2 &&
                       XuGetLen(UsbIo, StandardXuIndex, XuRegisterValue) == 1;
  return Answers ? StandardXuIndex : 0;
}

Result<UINT16> FlashBlockSize(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index) {
  const UINT16 Size = XuGetLen(UsbIo, Index, XuFlashData);
  if (Size == 0) {
    return EFI_DEVICE_ERROR;
  }
  return Size;
}

Result<UINT8> ReadChipRegister(const ISP_DEVICE& Device, UINT16 Address) {
  TRY(NeedUsbIo(Device));
  // The address control takes two bytes, from a buffer of four whose upper half is zero.
  const std::array<UINT8, 4> Selected{static_cast<UINT8>(Address),
                                      static_cast<UINT8>(Address >> 8)};
  TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuRegisterAddress, Bytes(Selected).first(2)));
  UINT8 Value = 0;
  TRY(XuGetCur(*Device.UsbIo, Device.XuIndex, XuRegisterValue, AsBytes(Value)));
  return Value;
}

EFI_STATUS WriteChipRegister(const ISP_DEVICE& Device, UINT16 Address, UINT8 Value) {
  TRY(NeedUsbIo(Device));
  const std::array<UINT8, 4> Selected{static_cast<UINT8>(Address),
                                      static_cast<UINT8>(Address >> 8)};
  TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuRegisterAddress, Bytes(Selected).first(2)));
  return XuSetCur(*Device.UsbIo, Device.XuIndex, XuRegisterValue, AsBytes(Value));
}

Result<UINT32> ReadChipDword(const ISP_DEVICE& Device, UINT32 Address) {
  TRY(NeedUsbIo(Device));
  std::array<UINT8, 4> Data{};
  PutLittleEndian32(Data, Address);
  TRY(XuSetCur(*Device.UsbIo, Device.XuIndex, XuChipAddress, Data));
  UINT32 Value = 0;
  TRY(XuGetCur(*Device.UsbIo, Device.XuIndex, XuChipValue, AsBytes(Value)));
  return Value;
}

EFI_STATUS ReadFlashBlock(const ISP_DEVICE& Device, UINT32 Address, MutableBytes Data,
                          UINT8 Channel) {
  TRY(NeedUsbIo(Device));
  TRY(SetFlashAddress(Device, Address));
  return XuGetCur(*Device.UsbIo, Device.XuIndex, Channel, Data);
}

EFI_STATUS WriteFlashBlock(const ISP_DEVICE& Device, UINT32 Address, Bytes Data, UINT8 Channel) {
  TRY(NeedUsbIo(Device));
  TRY(SetFlashAddress(Device, Address));
  return XuSetCur(*Device.UsbIo, Device.XuIndex, Channel, Data);
}

EFI_STATUS EraseFlashSector(const ISP_DEVICE& Device, UINT32 Sector) {
  TRY(NeedUsbIo(Device));
  const std::array<UINT8, 4> Address{0, static_cast<UINT8>(Sector << 4),
                                     static_cast<UINT8>(Sector >> 4),
                                     static_cast<UINT8>((Sector >> 12) & 0x0F)};
  return XuSetCur(*Device.UsbIo, Device.XuIndex, XuEraseSector, Address);
}

EFI_STATUS ReadFlashRange(const ISP_DEVICE& Device, UINT32 Address, MutableBytes Data,
                          UINT16 BlockSize) {
  TRY(NeedUsbIo(Device));
  const UINT16 Block =
      BlockSize != 0 ? BlockSize : TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  for (UINTN Offset = 0; Offset < Data.size(); Offset += Block) {
    // The last piece may be short; the device is asked for a whole block and its excess dropped.
    const UINTN Length = std::min<UINTN>(Block, Data.size() - Offset);
    if (Length == Block) {
      TRY(ReadFlashBlock(Device, static_cast<UINT32>(Address + Offset),
                         Data.subspan(Offset, Block)));
    } else {
      auto Whole = TRY(Buffer::Allocate(Block));
      TRY(ReadFlashBlock(Device, static_cast<UINT32>(Address + Offset), Whole));
      CopyMemBounded(Data.subspan(Offset), Whole);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteFlashRange(const ISP_DEVICE& Device, UINT32 Address, Bytes Data, UINT16 BlockSize) {
  TRY(NeedUsbIo(Device));
  const UINT16 Block =
      BlockSize != 0 ? BlockSize : TRY(FlashBlockSize(*Device.UsbIo, Device.XuIndex));
  for (UINTN Offset = 0; Offset < Data.size(); Offset += Block) {
    const UINTN Length = std::min<UINTN>(Block, Data.size() - Offset);
    if (Length == Block) {
      TRY(WriteFlashBlock(Device, static_cast<UINT32>(Address + Offset),
                          Data.subspan(Offset, Block)));
    } else {
      // The last block is padded with erased bytes, which leave the flash as it is.
      auto Whole = TRY(Buffer::Allocate(Block));
      std::ranges::fill(Whole, 0xFF);
      CopyMemBounded(Whole, Data.subspan(Offset));
      TRY(WriteFlashBlock(Device, static_cast<UINT32>(Address + Offset), Whole));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadFlashSector(const ISP_DEVICE& Device, UINT32 Sector, MutableBytes Data) {
  if (Data.size() < FlashSectorSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return ReadFlashRange(Device, Sector * FlashSectorSize, Data.first(FlashSectorSize));
}

EFI_STATUS WaitSpiIdle(const ISP_DEVICE& Device) {
  for (const Stopwatch Clock; Clock.Elapsed() < SpiIdleLimit;) {
    const UINT8 Control = TRY(ReadChipRegister(Device, SpiControlRegister));
    Stall(SpiPollPeriod);
    if ((Control & SpiBusy) == 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS WaitForRegister(const ISP_DEVICE& Device, UINT16 Address, UINT8 Value, Duration Period,
                           Duration Limit) {
  for (const Stopwatch Clock; Clock.Elapsed() <= Limit;) {
    if (TRY(ReadChipRegister(Device, Address)) == Value) {
      return EFI_SUCCESS;
    }
    Stall(Period);
  }
  return EFI_TIMEOUT;
}

Result<DevicePath> UsbPortOf(const PathNode* Path) {
  auto Copy = TRY(DevicePath::CopyOf(Path));
  USB_DEVICE_PATH* Last = nullptr;
  for (const PathNode& Node : PathNodes(Copy.Get())) {
    if (NodeAs<USB_DEVICE_PATH>(Node) != nullptr) {
      Last = const_cast<USB_DEVICE_PATH*>(NodeAs<USB_DEVICE_PATH>(Node));
    }
  }
  if (Last == nullptr) {
    return EFI_NOT_FOUND;
  }
  Last->InterfaceNumber = 0;
  return Copy;
}

Result<ISP_PROBE> OpenIspDevice(ISP_DEVICE& Device, UINT16 VendorId, UINT16 ProductId,
                                UINT16 Version) {
  const TplScope Raised(TPL_NOTIFY);
  ISP_PROBE Probe;
  UINTN Found = 0;
  EFI_STATUS Last = EFI_NOT_FOUND;
  Ignore(ForEachUsbHandle([&](const UsbHandle& Usb) {
    EFI_USB_DEVICE_DESCRIPTOR Descriptor{};
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    if (EFI_ERROR(Usb.UsbIo->GetDeviceDescriptor(Usb.UsbIo, &Descriptor)) ||
        Descriptor.IdVendor != VendorId || Descriptor.IdProduct != ProductId ||
        (Version != 0 && Descriptor.BcdDevice != Version)) {
      return false;
    }
    if (!IsCompositeDevice(Descriptor) ||
        EFI_ERROR(Usb.UsbIo->GetInterfaceDescriptor(Usb.UsbIo, &Interface))) {
      Last = EFI_NOT_FOUND;
      return false;
    }
    Probe.LastProtocol = Interface.InterfaceProtocol;
    if (Interface.InterfaceClass == VideoInterfaceClass &&
        Interface.InterfaceSubClass == VideoControlSubclass) {
      Probe.VideoControl = true;
    }
    if (Interface.InterfaceClass == DfuInterfaceClass &&
        Interface.InterfaceSubClass == DfuInterfaceSubclass) {
      auto Port = UsbPortOf(Usb.Path);
      if (!Port) {
        Last = Port.Status();
        return false;
      }
      Device.DfuUsbIo = Usb.UsbIo;
      Device.DfuDescriptor = Descriptor;
      Device.DfuPort = *std::move(Port);
      if (Interface.InterfaceProtocol == DfuRuntimeProtocol ||
          Interface.InterfaceProtocol == DfuModeProtocol) {
        Probe.DfuOnly = true;
      }
    } else {
      const UINT16 Index = ProbeExtensionUnit(*Usb.UsbIo);
      if (Index == 0) {
        Last = EFI_NOT_FOUND;
        return false;
      }
      auto Port = UsbPortOf(Usb.Path);
      if (!Port) {
        Last = Port.Status();
        return false;
      }
      Device.UsbIo = Usb.UsbIo;
      Device.XuIndex = Index;
      Device.Descriptor = Descriptor;
      Device.Port = *std::move(Port);
      // A unit that answers a register read can be programmed directly.
      if (ReadChipRegister(Device, ChipIdRegister)) {
        Probe.DfuOnly = false;
      }
    }
    Found++;
    Last = EFI_SUCCESS;
    return false;
  }));
  if (Found == 0) {
    return EFI_NOT_FOUND;
  }
  TRY(Last);
  return Probe;
}

EFI_STATUS FindIspDeviceById(ISP_DEVICE& Device, UINT16 VendorId, UINT16 ProductId) {
  return FindUnit(Device, EFI_NOT_FOUND, [&](const UsbHandle& Usb) {
    EFI_USB_DEVICE_DESCRIPTOR Descriptor{};
    return !EFI_ERROR(UsbReadDeviceDescriptor(*Usb.UsbIo, Descriptor)) &&
           Descriptor.IdVendor == VendorId && Descriptor.IdProduct == ProductId;
  });
}

EFI_STATUS FindIspDeviceByPath(ISP_DEVICE& Device) {
  return FindUnit(Device, EFI_DEVICE_ERROR, [&](const UsbHandle& Usb) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    if (!SamePort(Usb.Path, Device.Port) ||
        (!EFI_ERROR(Usb.UsbIo->GetInterfaceDescriptor(Usb.UsbIo, &Interface)) &&
         Interface.InterfaceClass == DfuInterfaceClass)) {
      return false;
    }
    Stall(SettleTime);
    return true;
  });
}

EFI_STATUS FindDfuDeviceByPath(ISP_DEVICE& Device) {
  const TplScope Raised(TPL_NOTIFY);
  EFI_STATUS Last = EFI_DEVICE_ERROR;
  const EFI_STATUS Search = ForEachUsbHandle([&](const UsbHandle& Usb) {
    if (!SamePort(Usb.Path, Device.DfuPort)) {
      return false;
    }
    EFI_USB_DEVICE_DESCRIPTOR Descriptor{};
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    Last = UsbReadDeviceDescriptor(*Usb.UsbIo, Descriptor);
    if (!EFI_ERROR(Last)) {
      Last = Usb.UsbIo->GetInterfaceDescriptor(Usb.UsbIo, &Interface);
    }
    if (EFI_ERROR(Last)) {
      return false;
    }
    if (Interface.InterfaceClass == DfuInterfaceClass &&
        Interface.InterfaceSubClass == DfuInterfaceSubclass) {
      if (Interface.InterfaceProtocol != DfuRuntimeProtocol &&
          Interface.InterfaceProtocol != DfuModeProtocol) {
        Last = EFI_UNSUPPORTED;
        return false;
      }
      Device.XuIndex = 0;
      Device.DfuUsbIo = Usb.UsbIo;
      Device.DfuDescriptor = Descriptor;
      return true;
    }
    Stall(SettleTime);
    Last = TakeUnitInterface(Device, Usb);
    return !EFI_ERROR(Last);
  });
  return EFI_ERROR(Search) ? Last : EFI_SUCCESS;
}

EFI_STATUS FindIspDeviceAgain(ISP_DEVICE& Device, std::initializer_list<USB_IDENTITY> Identities) {
  if (!EFI_ERROR(FindIspDeviceByPath(Device))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (const USB_IDENTITY& Identity : Identities) {
    Stall(Seconds(1));
    Status = FindIspDeviceById(Device, Identity.VendorId, Identity.ProductId);
    if (!EFI_ERROR(Status)) {
      return EFI_SUCCESS;
    }
  }
  return Status;
}
