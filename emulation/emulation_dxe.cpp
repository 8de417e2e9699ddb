// Publishes the machine description, and attaches the device models that it asks for.
//
// A modelled drive is two virtio disks in its PCI slot: function 0 holds its data, function 1 its
// 4 KiB state block. At End of DXE, once every driver is loaded, the PCI bus is enumerated, the two
// virtio disks are connected and claimed, and the drive's own controller is installed over them.
#include "emulation/camera/attached_cameras.h"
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
  return MakePool<OpalModel::OpalDevice>(Kind, AsBytes(Msid.Text()));
}

struct Emulation {
  Buffer Text;
  MACHINE_DESCRIPTION_PROTOCOL Description{};
  Event EndOfDxe;
  Vector<AttachedDrive> Drives;
};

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
  Ignore(AttachCameras());
}

}  // namespace

EFI_STATUS EmulationMain() {
  Emulation& State = ImageState<Emulation>();
  State.Text = TRY(ReadFwCfgFile("opt/preboot/machine"));
  State.Description = {AsAscii(State.Text).data(), State.Text.size()};
  TRY(Install(State.Description));
  State.EndOfDxe =
      TRY(Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK, Call<AttachDrives>()));
  return EFI_SUCCESS;
}
