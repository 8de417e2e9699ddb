/*
 * Models PCI functions whose configuration bytes can be reached in two ways: through the
 * topology's window, which picks the function from the offset, and through the PCI I/O protocol
 * that each function implements itself. Writes on both ways end in WriteConfig, so BAR sizing
 * behaves the same. Functions are added first and then enumerated, which publishes the ones that
 * are not bridges; the destructor withdraws them again.
 */
#include "emulation/pci_topology.h"

#include "framework/protocol.h"

namespace {

constexpr UINTN BarOffset = 0x10;
constexpr UINT8 BridgeHeader = 0x01;

struct [[gnu::packed]] PCI_ROOT_PATH {
  ACPI_HID_DEVICE_PATH Root{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0};
};

// Width 2 gives 0xFFFF. Four bytes need their own case, because shifting a 32-bit value by 32 is
// undefined.
UINT32 Mask(UINTN Width) { return Width >= 4 ? 0xFFFFFFFF : (1U << (Width * 8)) - 1; }

}  // namespace

ModelledFunction::ModelledFunction(const PCI_FUNCTION_SETTINGS& Settings)
    : EFI_PCI_IO_PROTOCOL{}, mSettings(Settings) {
  Pci.Read = Slot<&ModelledFunction::Read>;
  Pci.Write = Slot<&ModelledFunction::Write>;
  GetLocation = Slot<&ModelledFunction::Location>;
  // The ids are stored low byte first, so a vendor id of 0x1234 becomes 34 12.
  const UINT8 Header[] = {
      static_cast<UINT8>(Settings.VendorId), static_cast<UINT8>(Settings.VendorId >> 8),
      static_cast<UINT8>(Settings.DeviceId), static_cast<UINT8>(Settings.DeviceId >> 8)};
  std::ranges::copy(Header, mConfig.begin());
  mConfig[0x0A] = Settings.SubClass;
  mConfig[0x0B] = Settings.BaseClass;
  // Class 06, subclass 04 is a PCI-to-PCI bridge, whose header holds the bus range at 0x19 and
  // 0x1A.
  if (Settings.BaseClass == 0x06 && Settings.SubClass == 0x04) {
    mConfig[0x0E] = BridgeHeader;
    mConfig[0x19] = Settings.SecondaryBus;
    mConfig[0x1A] = Settings.SubordinateBus;
  }
  for (UINTN Index = 0; Index < 6; Index++) {
    // The low bits of a BAR tell its type: 1 for I/O, 4 for 64-bit memory, 0 for 32-bit memory.
    // Just the low byte of each slot is written, so on a bridge the slot at 0x18 leaves the bus
    // numbers after it alone.
    UINT32 Type = Settings.IoBar[Index] ? 1 : Settings.Bar64[Index] ? 4 : 0;
    mConfig[BarOffset + 4 * Index] = static_cast<UINT8>(Type);
  }
}

EFI_STATUS ModelledFunction::SetRom(Bytes Rom) {
  // The function keeps its own copy, which RomImage points into. If the copy fails, the earlier
  // ROM fields stay.
  mRom = TRY(Buffer::CopyOf(Rom));
  RomImage = mRom.data();
  RomSize = mRom.size();
  return EFI_SUCCESS;
}

UINT32 ModelledFunction::ReadConfig(UINTN Offset, UINTN Width) const {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Width; Index++) {
    const UINTN At = Offset + Index;
    // Bytes past the 256 modelled read as 0, unlike an absent function, which reads as all ones.
    Value |= static_cast<UINT32>(At < mConfig.size() ? mConfig[At] : 0) << (8 * Index);
  }
  return Value;
}

/// A BAR keeps only the address bits that its size leaves, as a sizing write reads back.
void ModelledFunction::WriteConfig(UINTN Offset, UINTN Width, UINT32 Value) {
  const bool IsBar = Offset >= BarOffset && Offset < BarOffset + 24 && Width == 4;
  if (IsBar) {
    const UINTN Index = (Offset - BarOffset) / 4;
    // The slot after a 64-bit BAR holds its upper half and takes its size from the slot before.
    const bool UpperHalf = Index > 0 && mSettings.Bar64[Index - 1];
    const UINT64 Size = UpperHalf ? mSettings.BarSizes[Index - 1] : mSettings.BarSizes[Index];
    const UINT32 TypeBits = mConfig[Offset] & (mSettings.IoBar[Index] ? 0x3 : 0xF);
    UINT32 Kept = 0;
    // Writing all ones to both halves of an 8 GiB BAR leaves 00000004 in the lower and FFFFFFFE in
    // the upper; a 16 KiB one gives FFFFC004 and FFFFFFFF. A slot of size 0 stays 0.
    if (Size != 0 && UpperHalf) {
      Kept = Value & static_cast<UINT32>(~(Size - 1) >> 32);
    } else if (Size != 0) {
      Kept = (Value & static_cast<UINT32>(~(Size - 1))) | TypeBits;
    }
    for (UINTN Byte = 0; Byte < 4; Byte++) {
      mConfig[Offset + Byte] = static_cast<UINT8>(Kept >> (8 * Byte));
    }
    return;
  }
  for (UINTN Index = 0; Index < Width && Offset + Index < mConfig.size(); Index++) {
    if (Offset + Index >= 4) {  // The ids are read-only.
      mConfig[Offset + Index] = static_cast<UINT8>(Value >> (8 * Index));
    }
  }
}

EFI_STATUS ModelledFunction::Read(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                  void* Buffer) {
  // The width is a power of two: 0, 1 and 2 mean one, two and four bytes.
  const UINTN Size = UINTN{1} << Width;
  if (Buffer == nullptr || Offset + Size * Count > mConfig.size()) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, mConfig.data() + Offset, Size * Count);
  return EFI_SUCCESS;
}

EFI_STATUS ModelledFunction::Write(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                   const void* Buffer) {
  const UINTN Size = UINTN{1} << Width;
  if (Buffer == nullptr || Offset + Size * Count > mConfig.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Goes element by element through WriteConfig, so a count of two at 0x10 sizes both halves of a
  // 64-bit BAR.
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Value = 0;
    std::memcpy(&Value, static_cast<const UINT8*>(Buffer) + Index * Size, Size);
    WriteConfig(Offset + Index * Size, Size, Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ModelledFunction::Location(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = mSettings.Bus;
  *Device = mSettings.Device;
  *Function = mSettings.Function;
  return EFI_SUCCESS;
}

PciTopology::~PciTopology() {
  for (auto& Function : mFunctions) {
    // Bridges and functions not yet enumerated have no handle. The others are uninstalled before
    // their memory goes, with the same pointers that Enumerate installed.
    if (Function->mHandle != nullptr) {
      Ignore(gBS->UninstallMultipleProtocolInterfaces(
          Function->mHandle, &EFI_PCI_IO_PROTOCOL::Guid,
          static_cast<EFI_PCI_IO_PROTOCOL*>(Function.get()), &EFI_DEVICE_PATH_PROTOCOL::Guid,
          Function->mPath.Get(), nullptr));
    }
  }
}

Result<ModelledFunction*> PciTopology::Add(const PCI_FUNCTION_SETTINGS& Settings) {
  auto Function = TRY(MakePool<ModelledFunction>(Settings));
  // Stays valid as the list grows, since the list holds pointers and the function itself does not
  // move.
  ModelledFunction* Added = Function.get();
  TRY(mFunctions.Append(std::move(Function)));
  return Added;
}

ModelledFunction* PciTopology::At(UINTN Bus, UINTN Device, UINTN Function) const {
  for (const auto& Item : mFunctions) {
    const PCI_FUNCTION_SETTINGS& Settings = Item->Settings();
    if (Settings.Bus == Bus && Settings.Device == Device && Settings.Function == Function) {
      return Item.get();
    }
  }
  return nullptr;
}

/// PciRoot, then a PCI node for each bridge on the way down, then the function's own.
Result<DevicePath> PciTopology::PathOf(const ModelledFunction& Function) const {
  Vector<PCI_DEVICE_PATH> Nodes;
  const ModelledFunction* Current = &Function;
  // The limit ends the walk even if the bus numbers form a loop.
  for (UINTN Depth = 0; Current != nullptr && Depth < 256; Depth++) {
    const PCI_FUNCTION_SETTINGS& Settings = Current->Settings();
    TRY(Nodes.Append(PCI_DEVICE_PATH{.Function = Settings.Function, .Device = Settings.Device}));
    const ModelledFunction* Parent = nullptr;
    for (const auto& Item : mFunctions) {
      // Bus 0 hangs from the root, so the walk stops there; without this test a bridge with its
      // secondary bus left at 0 would pass for a parent.
      if (Settings.Bus != 0 && Item->Settings().SecondaryBus == Settings.Bus &&
          Item->Settings().BaseClass == 0x06) {
        Parent = Item.get();
      }
    }
    Current = Parent;
  }
  const PCI_ROOT_PATH Root{};
  DevicePath Path = TRY(DevicePath::Join({AsBytes(Root)}));
  // The nodes were gathered from the function upwards, so they are joined from the last to the
  // first.
  for (UINTN Index = Nodes.size(); Index > 0; Index--) {
    Path = TRY(DevicePath::Join({PathBytes(Path.Get()), AsBytes(Nodes[Index - 1])}));
  }
  return Path;
}

EFI_STATUS PciTopology::Enumerate() {
  for (auto& Function : mFunctions) {
    // Skipping functions that have a handle lets Enumerate run again after more were added.
    if (Function->Settings().BaseClass == 0x06 || Function->mHandle != nullptr) {
      continue;
    }
    // Kept in the function, because the installed protocol goes on pointing at it.
    Function->mPath = TRY(PathOf(*Function));
    TRY(gBS->InstallMultipleProtocolInterfaces(&Function->mHandle, &EFI_PCI_IO_PROTOCOL::Guid,
                                               static_cast<EFI_PCI_IO_PROTOCOL*>(Function.get()),
                                               &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                               Function->mPath.Get(), nullptr));
  }
  return EFI_SUCCESS;
}

UINT32 PciTopology::Read(UINT64 Offset, UINTN Width) const {
  const ModelledFunction* Function =
      At(Offset >> 20 & 0xFF, Offset >> 15 & 0x1F, Offset >> 12 & 0x7);
  if (Function == nullptr) {
    return Mask(Width);
  }
  return Function->ReadConfig(Offset & 0xFFF, Width);
}

void PciTopology::Write(UINT64 Offset, UINTN Width, UINT32 Value) {
  // A write to an absent function is dropped.
  if (ModelledFunction* Function =
          At(Offset >> 20 & 0xFF, Offset >> 15 & 0x1F, Offset >> 12 & 0x7)) {
    Function->WriteConfig(Offset & 0xFFF, Width, Value);
  }
}
