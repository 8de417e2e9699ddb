// A Sunplus camera module on the USB bus, from the device's side: its descriptors, the vendor
// extension unit of its video control interface with the controller's registers and SPI command
// port, an SPI NOR flash that only clears bits until a sector is erased, a firmware upgrade
// interface, and the boot ROM, which re-enumerates the module under its boot-mode identity when
// the flash holds no firmware it can start.
#pragma once

#include "framework/device_path.h"
#include "framework/uefi/boot.h"

namespace CameraModel {

/// Fixed facts of the module, as it is soldered.
struct CAMERA_SETTINGS {
  UINT8 Port = 3;          ///< The root hub port it hangs off.
  UINT8 PciDevice = 0x14;  ///< Of the USB host controller.
  UINT8 ChipKind = 'k';
  /// The flash part's answer to its identification opcode, and its sector erase opcode.
  std::array<UINT8, 3> FlashId{0xC2, 0x20, 0x10};
  UINT8 FlashIdOpcode = 0x9F;
  UINT8 FlashEraseOpcode = 0x20;
  bool FlashProtected = false;  ///< Its status register's protection bits are set at power-on.
  UINT32 FlashSize = 0x20000;
  UINT16 BlockSize = 512;
  UINT16 BootVendorId = 0x1BCF;
  UINT16 BootProductId = 0x0B12;
  /// The boot ROM reads the flash's opcodes from image byte 2 and starts nothing else; 0: any.
  UINT8 BootFlashCode = 0;
  bool ProtectPinWired = false;  ///< Names its protection pin with the letters FWPO.
  UINT8 ProtectPins = 0xFF;      ///< Register 0x2045: a clear bit holds the flash protected.
  UINT8 DfuProtocol = 0;         ///< 0: no firmware upgrade interface; 1 run-time; 2 DFU mode.
  bool DfuUpdateEnabled = true;  ///< The update-enable byte, until the host sets it.
  UINTN DfuBusyAnswers = 1;      ///< DFU_GETSTATUS answers busy this often after each block.
  /// A module of the other maker: its own extension unit, and none that programs the flash.
  bool Realtek = false;
  bool TwoBank = false;      ///< Kind 'n' with a control sector for two banks.
  UINT16 VendorId = 0x1BCF;  ///< Announced when the flash holds no firmware descriptor.
  UINT16 ProductId = 0x2B8A;
  UINT16 Version = 0x0100;
};

/// Faults that a test sets. Request numbers count every control transfer from 1 on.
struct CAMERA_FAULTS {
  UINTN FailRequest = 0;         ///< This request fails with EFI_DEVICE_ERROR.
  UINTN FailFromRequest = 0;     ///< This one and every later one fail.
  bool SpiStuckBusy = false;     ///< The SPI command port never finishes.
  bool ZeroBlockLength = false;  ///< GET_LEN of the flash data controls answers 0.
  UINT16 OversizeLength = 0;     ///< GET_LEN of the register value control answers this.
  bool DfuErrorState = false;    ///< DFU_GETSTATUS reports dfuERROR after the first block.
  bool DfuIdleEarly = false;     ///< DFU_GETSTATUS reports dfuIDLE after the first block.
  bool StayOffBus = false;       ///< After its next restart the module does not come back.
  UINT32 StuckAddress = ~0U;     ///< The flash cell here keeps its bits set whatever is written.
};

class SunplusCamera;

/// One interface of the module, as the bus driver publishes it: its own handle, path and USB I/O.
struct CameraInterface : EFI_USB_IO_PROTOCOL {
  SunplusCamera* Camera;
  UINT8 Number;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubclass;
  UINT8 InterfaceProtocol;
  UINTN Generation;  ///< Requests to an interface of an earlier enumeration find no device.
  DevicePath Path;
  EFI_HANDLE Handle = nullptr;
};

class SunplusCamera : Pinned {
 public:
  /// Plugs the module in with Firmware at the start of its flash, the rest erased.
  static Result<PoolPtr<SunplusCamera>> Attach(const CAMERA_SETTINGS& Settings, Bytes Firmware);
  ~SunplusCamera();

  SunplusCamera(const CAMERA_SETTINGS& Settings) : mSettings(Settings) {}

  Bytes Flash() const { return mFlash; }
  MutableBytes Flash() { return mFlash; }
  CAMERA_FAULTS& Faults() { return mFaults; }

  /// The identity that it announces now; in boot mode that of the boot ROM.
  const EFI_USB_DEVICE_DESCRIPTOR& Identity() const { return mIdentity; }
  bool InBootMode() const { return mBootMode; }
  bool OnBus() const { return !mInterfaces.empty() && mInterfaces[0]->Handle != nullptr; }
  UINTN Requests() const { return mRequests; }
  /// The requests that the controller needs a pause before: all but standard descriptor reads.
  UINTN PausedRequests() const { return mPausedRequests; }
  UINTN Restarts() const { return mRestarts; }
  /// Counts the erases and writes that reached the flash.
  UINTN FlashChanges() const { return mFlashChanges; }
  const std::array<UINT8, 32>& ExpectedDigest() const { return mDigest; }
  UINT8 Register(UINT16 Address) const { return mRegisters[Address]; }
  void SetRegister(UINT16 Address, UINT8 Value) { mRegisters[Address] = Value; }
  /// The value of one 32-bit chip location; every other location reads 0.
  void SetChipValue(UINT32 Address, UINT32 Value) { mChipValue = {Address, Value}; }

  /// Power off and on: the boot ROM starts whatever the flash holds.
  EFI_STATUS PowerCycle();

  /// Would the boot ROM start the firmware in flash, and what would it announce?
  bool HasBootableFirmware() const;

  EFI_STATUS Control(CameraInterface& Interface, const EFI_USB_DEVICE_REQUEST& Request,
                     EFI_USB_DATA_DIRECTION Direction, MutableBytes Data);

 private:
  EFI_STATUS Enumerate();
  void LeaveBus();
  EFI_STATUS Restart(bool IntoDfu = false);
  EFI_STATUS AddInterface(UINT8 Number, UINT8 Class, UINT8 Subclass, UINT8 Protocol);
  static EFI_STATUS Transfer(EFI_USB_IO_PROTOCOL* This, EFI_USB_DEVICE_REQUEST* Request,
                             EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout, void* Data,
                             UINTN Length, UINT32* UsbStatus);
  static EFI_STATUS DeviceDescriptor(EFI_USB_IO_PROTOCOL* This,
                                     EFI_USB_DEVICE_DESCRIPTOR* Descriptor);
  static EFI_STATUS ConfigDescriptor(EFI_USB_IO_PROTOCOL* This,
                                     EFI_USB_CONFIG_DESCRIPTOR* Descriptor);
  static EFI_STATUS InterfaceDescriptor(EFI_USB_IO_PROTOCOL* This,
                                        EFI_USB_INTERFACE_DESCRIPTOR* Descriptor);
  EFI_STATUS ExtensionUnit(const EFI_USB_DEVICE_REQUEST& Request, MutableBytes Data);
  EFI_STATUS GetControl(UINT8 Selector, MutableBytes Data);
  EFI_STATUS SetControl(UINT8 Selector, Bytes Data);
  EFI_STATUS LoadOpcode(UINT8 Opcode);
  EFI_STATUS RealtekVendor(const EFI_USB_DEVICE_REQUEST& Request, Bytes Data);
  EFI_STATUS Firmware(const EFI_USB_DEVICE_REQUEST& Request, MutableBytes Data);
  EFI_STATUS Standard(CameraInterface& Interface, const EFI_USB_DEVICE_REQUEST& Request,
                      MutableBytes Data);
  UINT16 ControlLength(UINT8 Selector) const;
  void WriteRegister(UINT16 Address, UINT8 Value);
  UINT8 ReadRegister(UINT16 Address);
  void RunSpiCommand();
  void EraseSector(UINT32 Address);
  void Program(UINT32 Address, Bytes Data);
  void ReadFlash(UINT32 Address, MutableBytes Data) const;
  void DfuManifest();
  std::optional<UINT32> BootStart() const;
  void TakeIdentity(UINT32 Start);
  UINT32 BigEndianAt(UINTN Offset) const;
  void ActivateBank();
  Result<UINTN> Descriptors(MutableBytes Data) const;

  CAMERA_SETTINGS mSettings;
  CAMERA_FAULTS mFaults;
  Buffer mFlash;
  std::array<UINT8, 0x10000> mRegisters{};
  EFI_USB_DEVICE_DESCRIPTOR mIdentity{};
  bool mBootMode = false;
  UINTN mGeneration = 0;
  Vector<PoolPtr<CameraInterface>> mInterfaces;  ///< Of every enumeration, the live ones last.
  UINTN mLive = 0;                               ///< How many at the end are on the bus.
  UINTN mRequests = 0;
  UINTN mPausedRequests = 0;
  UINTN mRestarts = 0;
  UINTN mFlashChanges = 0;

  // The extension unit.
  UINT16 mSelectedRegister = 0;
  UINT32 mFlashAddress = 0;
  UINT32 mChipAddress = 0;
  std::pair<UINT32, UINT32> mChipValue{~0U, 0};
  std::array<UINT8, 13> mOpcodes{};  ///< By index 1 to 12; 0 unused.
  UINT8 mCommandMode = 0;
  UINT8 mCommandIndex = 0;
  UINT8 mIdOpcode = 0;
  std::array<UINT8, 32> mDigest{};
  bool mGateOpen = false;
  std::optional<UINT32> mGateStart;  ///< The first address written while the gate was open.

  // The SPI command port and the flash part behind it.
  Vector<UINT8> mSpiOut;
  std::array<UINT8, 3> mSpiAnswer{};
  UINTN mSpiAnswerAt = 0;
  bool mSpiCollecting = false;
  bool mWriteEnabled = false;
  UINT8 mFlashStatus = 0;

  // The firmware upgrade interface.
  UINT8 mDfuState = 2;
  UINTN mDfuBusy = 0;
  UINTN mDfuBlocks = 0;
  Vector<UINT8> mDfuImage;
  bool mDfuDetached = false;
  UINT8 mUpdateEnable = 0;
};

}  // namespace CameraModel
