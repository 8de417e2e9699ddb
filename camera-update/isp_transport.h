// The way to a Sunplus camera controller: class-specific control requests to the vendor extension
// unit of its video control interface, and the register and flash operations built on them; the
// search for the controller on the bus, also after it has left and come back in another mode.
#pragma once

#include "framework/device_path.h"
#include "framework/time.h"
#include "framework/uefi/boot.h"

/// Controls of the extension unit: the high byte of wValue.
enum XU_SELECTOR : UINT8 {
  XuRegisterAddress = 2,
  XuRegisterValue = 3,
  XuCommandIndex = 7,
  XuCommandOpcode = 8,
  XuEraseSector = 13,
  XuFlashAddress = 14,
  XuFlashData = 15,
  XuCommandMode = 16,
  XuFlashData2 = 22,
  XuFlashId = 23,
  XuChipAddress = 26,
  XuChipValue = 27,
  XuExpectedDigest = 31,
};

/// Selector 7 with this index asks for the flash identification instead of loading an opcode.
constexpr UINT8 XuFlashIdIndex = 13;

/// Unit 4 on interface 0: the only place the controllers put the unit.
constexpr UINT16 StandardXuIndex = 0x0400;

constexpr UINTN FlashSectorSize = 4096;

/// Every request of the controller's own protocols is given this long.
constexpr UINT32 CameraRequestTimeoutMs = 3000;

/// The controller needs this pause before each extension-unit and firmware-upgrade request.
constexpr Duration RequestPause = Milliseconds(10);

/// Interface classes that the search tells apart.
constexpr UINT8 VideoInterfaceClass = 0x0E;
constexpr UINT8 VideoControlSubclass = 0x01;
constexpr UINT8 DfuInterfaceClass = 0xFE;
constexpr UINT8 DfuInterfaceSubclass = 0x01;
constexpr UINT8 DfuRuntimeProtocol = 1;
constexpr UINT8 DfuModeProtocol = 2;

/// A composite device with interface association, as every camera module announces itself.
bool IsCompositeDevice(const EFI_USB_DEVICE_DESCRIPTOR& Device);

/// One controller being programmed. Its interfaces go stale whenever the controller switches mode
/// or restarts; a search then finds them again.
struct ISP_DEVICE {
  EFI_USB_IO_PROTOCOL* UsbIo = nullptr;     ///< The interface that carries the extension unit.
  EFI_USB_IO_PROTOCOL* DfuUsbIo = nullptr;  ///< The firmware upgrade interface, when there is one.
  DevicePath Port;     ///< Where UsbIo's device sits on the bus, whatever its interface.
  DevicePath DfuPort;  ///< The same for DfuUsbIo.
  UINT16 XuIndex = 0;  ///< StandardXuIndex when the unit answered, 0 when not.
  EFI_USB_DEVICE_DESCRIPTOR Descriptor{};     ///< Identity and current version, of UsbIo.
  EFI_USB_DEVICE_DESCRIPTOR DfuDescriptor{};  ///< Of DfuUsbIo.
};

/// What an open saw of the device's interfaces.
struct ISP_PROBE {
  bool VideoControl = false;  ///< A video control interface was seen.
  bool DfuOnly = false;       ///< A firmware upgrade interface was seen, and no unit answered.
  UINT8 LastProtocol = 0;     ///< bInterfaceProtocol of the last interface matched.
};

/// EFI_INVALID_PARAMETER when the device has no interface with the unit.
EFI_STATUS NeedUsbIo(const ISP_DEVICE& Device);

// Requests. A length that the device reports is never trusted further than the caller's buffer.

/// GET_LEN of a control; 0 when the request fails.
UINT16 XuGetLen(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector);
EFI_STATUS XuGetCur(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector, MutableBytes Data);
EFI_STATUS XuSetCur(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index, UINT8 Selector, Bytes Data);
EFI_STATUS UsbReadDeviceDescriptor(EFI_USB_IO_PROTOCOL& UsbIo,
                                   EFI_USB_DEVICE_DESCRIPTOR& Descriptor);

/// StandardXuIndex when the unit answers with the lengths of its register controls; else 0.
UINT16 ProbeExtensionUnit(EFI_USB_IO_PROTOCOL& UsbIo);

/// The block size that the flash data control reports; EFI_DEVICE_ERROR for none or 0.
Result<UINT16> FlashBlockSize(EFI_USB_IO_PROTOCOL& UsbIo, UINT16 Index);

// Registers and flash, through the device's UsbIo and XuIndex. EFI_INVALID_PARAMETER without one.

Result<UINT8> ReadChipRegister(const ISP_DEVICE& Device, UINT16 Address);
EFI_STATUS WriteChipRegister(const ISP_DEVICE& Device, UINT16 Address, UINT8 Value);
Result<UINT32> ReadChipDword(const ISP_DEVICE& Device, UINT32 Address);
EFI_STATUS ReadFlashBlock(const ISP_DEVICE& Device, UINT32 Address, MutableBytes Data,
                          UINT8 Channel = XuFlashData);
EFI_STATUS WriteFlashBlock(const ISP_DEVICE& Device, UINT32 Address, Bytes Data,
                           UINT8 Channel = XuFlashData);
EFI_STATUS EraseFlashSector(const ISP_DEVICE& Device, UINT32 Sector);

/// Moves a range block by block, with the block size that the device reports; a caller that has
/// asked for it already passes it on.
EFI_STATUS ReadFlashRange(const ISP_DEVICE& Device, UINT32 Address, MutableBytes Data,
                          UINT16 BlockSize = 0);
EFI_STATUS WriteFlashRange(const ISP_DEVICE& Device, UINT32 Address, Bytes Data,
                           UINT16 BlockSize = 0);

/// One 4 KiB sector.
EFI_STATUS ReadFlashSector(const ISP_DEVICE& Device, UINT32 Sector, MutableBytes Data);

/// Until the SPI command port is no longer busy; EFI_TIMEOUT after SpiIdleLimit.
constexpr Duration SpiIdleLimit = Seconds(5);
EFI_STATUS WaitSpiIdle(const ISP_DEVICE& Device);

/// Until a register reads Value, reading every Period; EFI_TIMEOUT after Limit.
EFI_STATUS WaitForRegister(const ISP_DEVICE& Device, UINT16 Address, UINT8 Value, Duration Period,
                           Duration Limit);

// Searches, at TPL_NOTIFY. Each refreshes what it finds in Device.

/// Every interface of the device with these ids (and bcdDevice, unless it is 0).
/// EFI_NOT_FOUND when no interface qualifies.
Result<ISP_PROBE> OpenIspDevice(ISP_DEVICE& Device, UINT16 VendorId, UINT16 ProductId,
                                UINT16 Version = 0);

/// The first interface of a device with these ids whose extension unit answers.
EFI_STATUS FindIspDeviceById(ISP_DEVICE& Device, UINT16 VendorId, UINT16 ProductId);

/// The interface with an extension unit at Device.Port. EFI_DEVICE_ERROR when nothing is there.
EFI_STATUS FindIspDeviceByPath(ISP_DEVICE& Device);

/// The firmware upgrade interface at Device.DfuPort, or an interface with the unit there.
EFI_STATUS FindDfuDeviceByPath(ISP_DEVICE& Device);

/// Finds the controller again after a mode switch: by its place, else by the ids in turn, with a
/// second's pause before each further try.
struct USB_IDENTITY {
  UINT16 VendorId;
  UINT16 ProductId;
};
EFI_STATUS FindIspDeviceAgain(ISP_DEVICE& Device, std::initializer_list<USB_IDENTITY> Identities);

/// The path of the device at Path, the same for each of its interfaces.
Result<DevicePath> UsbPortOf(const PathNode* Path);
