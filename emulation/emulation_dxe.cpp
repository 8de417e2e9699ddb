// Publishes the machine description, and attaches the device models that it asks for.
//
// A modelled drive is two virtio disks in its PCI slot: function 0 holds its data, function 1 its
// 4 KiB state block. At End of DXE, once every driver is loaded, the PCI bus is enumerated, the two
// virtio disks are connected and claimed, and the drive's own controller is installed over them.
#include "emulation/camera/attached_cameras.h"
#include "emulation/display_outputs.h"
#include "emulation/fw_cfg.h"
#include "emulation/modelled_drive.h"
#include "emulation/opal/opal_device.h"
#include "framework/event.h"
#include "framework/pci.h"
#include "include/machine_description.h"

namespace {

constexpr UINTN FirstDriveSlot = 0x10;
constexpr UINTN DataFunction = 0;
constexpr UINTN StateFunction = 1;

struct AttachedDrive {
  PoolPtr<BlockIoMedia> Data;
  PoolPtr<BlockIoMedia> State;
  PoolPtr<OpalModel::OpalDevice> Security;  ///< For a self-encrypting drive.
  PoolPtr<ModelledDrive> Drive;  // After the media and the security device, which it uses.
};

/// A self-encrypting drive answers its trusted-computing commands with the Opal or Pyrite model,
/// whose MSID the drive's serial gives.
Result<PoolPtr<OpalModel::OpalDevice>> MakeSecurityDevice(const DriveSettings& Settings) {
  if (!Settings.Has(DriveAbility::Opal) && !Settings.Has(DriveAbility::Pyrite)) {
    return PoolPtr<OpalModel::OpalDevice>();
  }
  const auto Kind =
      Settings.Has(DriveAbility::Opal) ? OpalModel::Ssc::Opal2 : OpalModel::Ssc::Pyrite2;
  const auto Msid = FormatFixed<32, CHAR8>(u"MSID%a", Settings.Serial.Text());
  auto Device = TRY(MakePool<OpalModel::OpalDevice>(Kind, AsBytes(Msid.Text())));
  // A password in the description: the drive comes locked by its owner, as an ATA drive does.
  if (!Settings.Password.IsEmpty()) {
    Device->LockAtFactory(AsBytes(Settings.Password.Text()));
  }
  return Device;
}

struct Emulation {
  Buffer Text;
  MACHINE_DESCRIPTION_PROTOCOL Description{};
  Event EndOfDxe;
  Vector<AttachedDrive> Drives;
  PoolPtr<DisplayOutputs> Displays;
};

/// The built-in panel: 1920 x 1080 at 60 Hz, 34 x 19 cm, manufacturer "QZP", product 0x1234; the
/// checksum is added.
constexpr UINT8 BuiltInPanelEdid[128] = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x47, 0x50, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x20, 0x01, 0x04, 0xA5, 0x22, 0x13, 0x78, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C,
    0x45, 0x00, 0x58, 0xC2, 0x10, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

/// An EDID with its base block's checksum, as the display sends it.
Result<Buffer> PanelEdid(const MachineDescription& Display) {
  auto Edid = Display.Data("panel_edid");
  if (Edid && Edid->size() != 0) {
    return Edid;
  }
  auto Built = TRY(Buffer::CopyOf(Bytes(BuiltInPanelEdid)));
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index + 1 < Built.size(); Index++) {
    Sum = static_cast<UINT8>(Sum + Built[Index]);
  }
  Built[Built.size() - 1] = static_cast<UINT8>(0x100 - Sum);
  return Built;
}

constexpr UINT16 PCI_VENDOR_INTEL_ID = 0x8086;

/// The first display controller on the PCI bus drives the panel, and the external display of a
/// dock when one is attached.
EFI_STATUS AttachDisplays() {
  const MachineDescription Display = MachineDescription().Table("display");
  if (Display.Flag("no_panel")) {
    return EFI_SUCCESS;
  }
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_PCI_IO_PROTOCOL>())) {
    EFI_PCI_IO_PROTOCOL* Pci = TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle));
    const auto Class = GetPciClass(*Pci);
    if (!Class || Class->BaseClass != 0x03) {
      continue;
    }
    Buffer External = Display.Flag("external_display") ? TRY(PanelEdid(Display)) : Buffer();
    auto& Displays = ImageState<Emulation>().Displays;
    UINT16 Vendor = 0;
    Ignore(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 1, &Vendor));
    const UINT32 Panel = Vendor == PCI_VENDOR_INTEL_ID ? INTEL_PANEL_OUTPUT : DISCRETE_PANEL_OUTPUT;
    Displays =
        TRY(MakePool<DisplayOutputs>(Handle, Panel, TRY(PanelEdid(Display)), std::move(External)));
    return Displays->Attach();
  }
  return EFI_SUCCESS;
}

/// The PCI bus is enumerated when its root bridges are connected; the boot manager would do it
/// later.
void ConnectRootBridges() {
  auto Handles = HandlesWith<EFI_DEVICE_PATH_PROTOCOL>();
  if (!Handles) {
    return;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    const auto* Root = Path != nullptr ? NodeAs<ACPI_HID_DEVICE_PATH>(*Path) : nullptr;
    if (Root != nullptr && Root->HID == PCI_ROOT_BRIDGE_HID) {
      Ignore(gBS->ConnectController(Handle, nullptr, nullptr, 0));
    }
  }
}

/// The PCI function at Device and Function, connected so that its virtio disk exists.
Result<EFI_HANDLE> FindFunction(UINTN Device, UINTN Function) {
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_PCI_IO_PROTOCOL>())) {
    EFI_PCI_IO_PROTOCOL* Pci = TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle));
    const auto Location = GetPciLocation(*Pci);
    if (Location && Location->Bus == 0 && Location->Device == Device &&
        Location->Function == Function) {
      Ignore(gBS->ConnectController(Handle, nullptr, nullptr, 1));
      return Handle;
    }
  }
  return EFI_NOT_FOUND;
}

/// The disk's Block I/O, held exclusively: nothing else reads the model's stores behind its back,
/// and no partition or file system driver stays on them.
Result<PoolPtr<BlockIoMedia>> ClaimDisk(EFI_HANDLE Handle) {
  void* Interface = nullptr;
  TRY(gBS->OpenProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, &Interface, gImageHandle, Handle,
                        EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE));
  return MakePool<BlockIoMedia>(*static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface));
}

/// Keeps the firmware's own storage drivers off the modelled controller, which has no registers.
void ClaimController(EFI_HANDLE Controller) {
  void* Interface = nullptr;
  Ignore(gBS->OpenProtocol(Controller, &EFI_PCI_IO_PROTOCOL::Guid, &Interface, gImageHandle,
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
}

EFI_STATUS AttachDrive(const MachineDescription& Entry, UINTN Index) {
  const auto Settings = ReadDriveSettings(Entry, Index);
  if (!Settings) {
    return EFI_SUCCESS;
  }
  const UINTN Device = FirstDriveSlot + Index;
  const EFI_HANDLE DataHandle = TRY(FindFunction(Device, DataFunction));
  const EFI_HANDLE StateHandle = TRY(FindFunction(Device, StateFunction));
  AttachedDrive Attached{TRY(ClaimDisk(DataHandle)),
                         TRY(ClaimDisk(StateHandle)),
                         TRY(MakeSecurityDevice(*Settings)),
                         {}};
  const DrivePlace Place{DevicePathFromHandle(DataHandle), Device};
  Attached.Drive = TRY(ModelledDrive::Attach(*Settings, *Attached.Data, *Attached.State, Place,
                                             Attached.Security.get()));
  ClaimController(Attached.Drive->Controller());
  return ImageState<Emulation>().Drives.Append(std::move(Attached));
}

// A drive that cannot be attached is missing from the machine, as a dead drive would be; the
// others still come.
void AttachDrives() {
  ConnectRootBridges();
  Ignore(MachineDescription().ForEach("drive", [](const MachineDescription& Entry, UINTN Index) {
    Ignore(AttachDrive(Entry, Index));
    return EFI_SUCCESS;
  }));
  Ignore(AttachDisplays());
  Ignore(AttachCameras());
}

}  // namespace

EFI_STATUS EmulationMain() {
  Emulation& State = ImageState<Emulation>();
  State.Text = TRY(ReadFwCfgFile("opt/preboot/machine"));
  State.Description = {AsAscii(State.Text).data(), State.Text.size()};
  TRY(Install(State.Description));
  DockBit::Instance().Set(MachineDescription().Flag("display.docked"));
  TRY(DockBit::Instance().Install());
  State.EndOfDxe =
      TRY(Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK, Call<AttachDrives>()));
  return EFI_SUCCESS;
}
