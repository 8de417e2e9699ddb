// PCI functions behind bridges, as the memory-mapped configuration window and their PCI I/O
// protocols show them: memory BARs that answer a sizing write with their size, bridges with their
// bus ranges, capability lists and option ROMs. The host tests map the window over it where the
// firmware has the real one.
#pragma once

#include "framework/device_path.h"
#include "framework/memory.h"
#include "framework/uefi/pci.h"

struct PCI_FUNCTION_SETTINGS {
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Function = 0;
  UINT16 VendorId = 0;
  UINT16 DeviceId = 0;
  UINT8 BaseClass = 0;
  UINT8 SubClass = 0;
  /// The size of each BAR, 0 for none; a 64-bit BAR takes the next slot for its upper half.
  UINT64 BarSizes[6] = {};
  bool Bar64[6] = {};
  bool IoBar[6] = {};
  /// A bridge's bus range.
  UINT8 SecondaryBus = 0;
  UINT8 SubordinateBus = 0;
};

class PciTopology;

/// One function: 256 bytes of configuration space and its PCI I/O.
class ModelledFunction : public EFI_PCI_IO_PROTOCOL {
 public:
  explicit ModelledFunction(const PCI_FUNCTION_SETTINGS& Settings);

  const PCI_FUNCTION_SETTINGS& Settings() const { return mSettings; }
  UINT32 ReadConfig(UINTN Offset, UINTN Width) const;
  void WriteConfig(UINTN Offset, UINTN Width, UINT32 Value);
  std::span<UINT8, 256> Config() { return mConfig; }
  EFI_HANDLE Handle() const { return mHandle; }

  /// Gives the function an option ROM, which its PCI I/O shows.
  EFI_STATUS SetRom(Bytes Rom);

 private:
  friend class PciTopology;

  EFI_STATUS Read(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, void* Buffer);
  EFI_STATUS Write(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, const void* Buffer);
  EFI_STATUS Location(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function);

  PCI_FUNCTION_SETTINGS mSettings;
  std::array<UINT8, 256> mConfig{};
  Buffer mRom;
  DevicePath mPath;
  EFI_HANDLE mHandle = nullptr;
};

class PciTopology {
 public:
  ~PciTopology();

  /// Adds a function; bridges before the functions behind them.
  Result<ModelledFunction*> Add(const PCI_FUNCTION_SETTINGS& Settings);

  /// Installs the PCI I/O and the device path of every function that is not a bridge, in the order
  /// of adding, as the firmware's enumeration would.
  EFI_STATUS Enumerate();

  /// Accesses at an offset into the window: bus × 2^20 + device × 2^15 + function × 2^12.
  UINT32 Read(UINT64 Offset, UINTN Width) const;
  void Write(UINT64 Offset, UINTN Width, UINT32 Value);

  ModelledFunction* At(UINTN Bus, UINTN Device, UINTN Function) const;

 private:
  Result<DevicePath> PathOf(const ModelledFunction& Function) const;

  Vector<PoolPtr<ModelledFunction>> mFunctions;
};
