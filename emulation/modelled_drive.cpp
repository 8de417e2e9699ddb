#include "emulation/modelled_drive.h"

namespace {

constexpr UINT16 QemuVendor = 0x1B36;
constexpr UINT16 ModelledAtaDevice = 0x5A01;
constexpr UINT16 ModelledNvmeDevice = 0x5A02;
constexpr UINT8 AhciInterface = 0x01;
constexpr UINT8 NvmeInterface = 0x02;
constexpr UINT16 AtaPort = 0;
constexpr UINT32 PassThruPhysical = 0x0001;
constexpr UINT32 PassThruLogical = 0x0002;
constexpr UINT32 NvmeCommandSet = 0x0008;
constexpr UINT32 NvmeVersion14 = 0x00010400;

bool Aligned(const void* Buffer) {
  return reinterpret_cast<UINTN>(Buffer) % MODELLED_IO_ALIGN == 0;
}

}  // namespace

// PCI I/O: the configuration space of a storage controller, and nothing behind its BARs.

ModelledPciIo::ModelledPciIo(UINTN Device, PCI_CLASS_CODE Class) : EFI_PCI_IO_PROTOCOL(), mDevice(Device) {
  const MutableBytes Space = mConfiguration.Bytes;
  const UINT16 Id = Class.SubClass == PCI_SUBCLASS_NVM ? ModelledNvmeDevice : ModelledAtaDevice;
  std::memcpy(Space.data(), &QemuVendor, sizeof(QemuVendor));
  std::memcpy(Space.data() + 2, &Id, sizeof(Id));
  std::memcpy(Space.data() + PCI_CLASSCODE_OFFSET, &Class, sizeof(Class));
  Pci.Read = Slot<&ModelledPciIo::Read>;
  Pci.Write = Slot<&ModelledPciIo::Write>;
  GetLocation = Slot<&ModelledPciIo::Location>;
  Attributes = [](EFI_PCI_IO_PROTOCOL*, UINT32, UINT64, UINT64*) { return EFI_UNSUPPORTED; };
  GetBarAttributes = [](EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, void**) { return EFI_UNSUPPORTED; };
}

EFI_STATUS ModelledPciIo::Read(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                               void* Buffer) {
  if (Buffer == nullptr || Width > EfiPciIoWidthUint32) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = UINTN{1} << Width;
  if (!FitsWithin(Offset, UINT64{Count} * Size, sizeof(mConfiguration.Bytes))) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, mConfiguration.Bytes + Offset, Count * Size);
  return EFI_SUCCESS;
}

// The stand-in has no registers that a driver may change.
EFI_STATUS ModelledPciIo::Write(EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS ModelledPciIo::Location(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0;
  *Device = mDevice;
  *Function = 0;
  return EFI_SUCCESS;
}

// ATA pass-through: one port, 0, with the drive attached directly.

ModelledAtaPassThru::ModelledAtaPassThru(AtaDrive& Drive)
    : EFI_ATA_PASS_THRU_PROTOCOL(), mDrive(Drive) {
  mMode = {PassThruPhysical | PassThruLogical, MODELLED_IO_ALIGN};
  Mode = &mMode;
  PassThru = Slot<&ModelledAtaPassThru::Run>;
  GetNextPort = Slot<&ModelledAtaPassThru::NextPort>;
  GetNextDevice = Slot<&ModelledAtaPassThru::NextDevice>;
  BuildDevicePath = Slot<&ModelledAtaPassThru::NodeOf>;
  ResetPort = Slot<&ModelledAtaPassThru::Reset>;
}

EFI_STATUS ModelledAtaPassThru::Run(UINT16 Port, UINT16 PortMultiplierPort,
                                    EFI_ATA_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
  if (Packet == nullptr || !Aligned(Packet->InDataBuffer) || !Aligned(Packet->OutDataBuffer) ||
      !Aligned(Packet->Asb)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Port != AtaPort || (PortMultiplierPort != ATA_NO_PORT_MULTIPLIER && PortMultiplierPort != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = mDrive.Execute(*Packet);
  // The command is done before the call returns; a caller that asked to be told is told at once.
  if (Event != nullptr && !EFI_ERROR(Status)) {
    Ignore(gBS->SignalEvent(Event));
  }
  return Status;
}

EFI_STATUS ModelledAtaPassThru::NextPort(UINT16* Port) {
  if (Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mDeviceListed = false;
  if (*Port == ATA_NO_PORT_MULTIPLIER) {
    *Port = AtaPort;
    return EFI_SUCCESS;
  }
  return *Port == AtaPort ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

// A drive without a port multiplier is device 0xFFFF of its port, the value that also starts the
// walk; so the walk remembers that it has named it.
EFI_STATUS ModelledAtaPassThru::NextDevice(UINT16 Port, UINT16* PortMultiplierPort) {
  if (PortMultiplierPort == nullptr || Port != AtaPort) {
    return EFI_INVALID_PARAMETER;
  }
  if (*PortMultiplierPort != ATA_NO_PORT_MULTIPLIER) {
    return EFI_INVALID_PARAMETER;
  }
  if (std::exchange(mDeviceListed, !mDeviceListed)) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ModelledAtaPassThru::NodeOf(UINT16 Port, UINT16 PortMultiplierPort,
                                       EFI_DEVICE_PATH_PROTOCOL** Node) {
  if (Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Port != AtaPort || PortMultiplierPort != ATA_NO_PORT_MULTIPLIER) {
    return EFI_NOT_FOUND;
  }
  auto Memory = AllocateZeroPool(1, sizeof(SATA_DEVICE_PATH));
  if (!Memory) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* Sata = new (*Memory) SATA_DEVICE_PATH{};
  Sata->HbaPortNumber = Port;
  Sata->PortMultiplierPortNumber = PortMultiplierPort;
  *Node = &Sata->Header;
  return EFI_SUCCESS;
}

EFI_STATUS ModelledAtaPassThru::Reset(UINT16 Port) {
  return Port == AtaPort ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// NVMe pass-through.

ModelledNvmePassThru::ModelledNvmePassThru(NvmeDrive& Drive)
    : EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL(), mDrive(Drive) {
  mMode = {PassThruPhysical | PassThruLogical | NvmeCommandSet, MODELLED_IO_ALIGN, NvmeVersion14};
  Mode = &mMode;
  PassThru = Slot<&ModelledNvmePassThru::Run>;
  GetNextNamespace = Slot<&ModelledNvmePassThru::NextNamespace>;
}

EFI_STATUS ModelledNvmePassThru::Run(UINT32 NamespaceId,
                                     EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet,
                                     EFI_EVENT Event) {
  if (Packet == nullptr || !Aligned(Packet->TransferBuffer)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = mDrive.Execute(NamespaceId, *Packet);
  if (Event != nullptr && Status != EFI_INVALID_PARAMETER) {
    Ignore(gBS->SignalEvent(Event));
  }
  return Status;
}

EFI_STATUS ModelledNvmePassThru::NextNamespace(UINT32* NamespaceId) {
  if (NamespaceId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*NamespaceId == NVME_ALL_NAMESPACES) {
    *NamespaceId = NVME_NAMESPACE_ID;
    return EFI_SUCCESS;
  }
  return *NamespaceId == NVME_NAMESPACE_ID ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

// Block I/O of the namespace, with the checks that the UEFI specification gives it.

ModelledBlockIo::ModelledBlockIo(NvmeDrive& Drive) : EFI_BLOCK_IO_PROTOCOL(), mDrive(Drive) {
  mMedia.MediaPresent = 1;
  mMedia.BlockSize = Drive.BlockSize();
  mMedia.IoAlign = MODELLED_IO_ALIGN;
  mMedia.LastBlock = Drive.BlockCount() - 1;
  mMedia.LogicalBlocksPerPhysicalBlock = 1;
  Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Media = &mMedia;
  Reset = Slot<&ModelledBlockIo::ResetMedia>;
  ReadBlocks = Slot<&ModelledBlockIo::Read>;
  WriteBlocks = Slot<&ModelledBlockIo::Write>;
  FlushBlocks = Slot<&ModelledBlockIo::Flush>;
}

EFI_STATUS ModelledBlockIo::ResetMedia(BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS ModelledBlockIo::Flush() { return EFI_SUCCESS; }

EFI_STATUS ModelledBlockIo::Check(UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                  const void* Buffer) const {
  if (MediaId != mMedia.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr || !Aligned(Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size % mMedia.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (!FitsWithin(Lba, Size / mMedia.BlockSize, mMedia.LastBlock + 1)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ModelledBlockIo::Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  TRY(Check(MediaId, Lba, Size, Buffer));
  return mDrive.Read(Lba, {static_cast<UINT8*>(Buffer), Size}) == NVME_SUCCESS ? EFI_SUCCESS
                                                                              : EFI_DEVICE_ERROR;
}

EFI_STATUS ModelledBlockIo::Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) {
  TRY(Check(MediaId, Lba, Size, Buffer));
  return mDrive.Write(Lba, {static_cast<const UINT8*>(Buffer), Size}) == NVME_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

// The storage security command protocol, straight to the drive's security device.

ModelledStorageSecurity::ModelledStorageSecurity(NvmeDrive& Drive)
    : EFI_STORAGE_SECURITY_COMMAND_PROTOCOL(), mDrive(Drive) {
  ReceiveData = Slot<&ModelledStorageSecurity::Receive>;
  SendData = Slot<&ModelledStorageSecurity::Send>;
}

EFI_STATUS ModelledStorageSecurity::Receive(UINT32 MediaId, UINT64, UINT8 Protocol,
                                            UINT16 Specific, UINTN Size, void* Payload,
                                            UINTN* Transferred) {
  if (Transferred == nullptr || (Payload == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != 0) {
    return EFI_MEDIA_CHANGED;
  }
  *Transferred = 0;
  const EFI_STATUS Status = mDrive.Security().Receive(
      Protocol, Specific, {static_cast<UINT8*>(Payload), Size}, *Transferred);
  if (Status == EFI_UNSUPPORTED || !EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS ModelledStorageSecurity::Send(UINT32 MediaId, UINT64, UINT8 Protocol, UINT16 Specific,
                                         UINTN Size, const void* Payload) {
  if (Payload == nullptr && Size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != 0) {
    return EFI_MEDIA_CHANGED;
  }
  const EFI_STATUS Status = mDrive.Security().Send(
      Protocol, Specific, {static_cast<const UINT8*>(Payload), Size});
  if (Status == EFI_UNSUPPORTED || !EFI_ERROR(Status)) {
    return Status;
  }
  return EFI_DEVICE_ERROR;
}

// The drive and its handles.

ModelledDrive::ModelledDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State,
                             SecurityDevice* Security, UINTN Device)
    : mKind(Settings.Kind) {
  if (mKind == DriveKind::Nvme) {
    mNvme.emplace(Settings, Data, State, Security != nullptr ? *Security : mNoSecurity);
    mPciIo.emplace(Device, PCI_CLASS_CODE{NvmeInterface, PCI_SUBCLASS_NVM, PCI_CLASS_MASS_STORAGE});
  } else {
    mAta.emplace(Settings, Data, State);
    mPciIo.emplace(Device, PCI_CLASS_CODE{AhciInterface, PCI_SUBCLASS_SATA, PCI_CLASS_MASS_STORAGE});
  }
}

Result<PoolPtr<ModelledDrive>> ModelledDrive::Attach(const DriveSettings& Settings,
                                                     DriveMedia& Data, DriveMedia& State,
                                                     DrivePlace Place, SecurityDevice* Security) {
  if (Settings.Kind != DriveKind::Ata && Settings.Kind != DriveKind::Nvme) {
    return EFI_UNSUPPORTED;
  }
  auto Drive = TRY(MakePool<ModelledDrive>(Settings, Data, State, Security, Place.Device));
  TRY(Drive->mAta ? Drive->mAta->PowerOn() : Drive->mNvme->PowerOn());
  TRY(Drive->Install(Place.PciPath));
  return Drive;
}

EFI_STATUS ModelledDrive::Install(const PathNode* PciPath) {
  const VENDOR_DEVICE_PATH Node{.Guid = MODELLED_DRIVE_NODE_GUID};
  mControllerPathData = TRY(DevicePath::Join({PathBytes(PciPath), AsBytes(Node)}));
  mControllerPath = TRY(Installation::Of(EFI_DEVICE_PATH_PROTOCOL::Guid, mControllerPathData.Get()));
  const EFI_HANDLE Handle = mControllerPath.Handle();
  mControllerPci = TRY(Installation::Of<EFI_PCI_IO_PROTOCOL>(*mPciIo, Handle));
  if (mAta) {
    mAtaPassThru.emplace(*mAta);
    mControllerPassThru = TRY(Installation::Of<EFI_ATA_PASS_THRU_PROTOCOL>(*mAtaPassThru, Handle));
    return EFI_SUCCESS;
  }
  mNvmePassThru.emplace(*mNvme);
  mControllerPassThru =
      TRY(Installation::Of<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(*mNvmePassThru, Handle));
  return InstallNamespace();
}

EFI_STATUS ModelledDrive::InstallNamespace() {
  NVME_NAMESPACE_DEVICE_PATH Node{};
  Node.NamespaceId = NVME_NAMESPACE_ID;
  // The bytes of the identifier in the order that Identify Namespace gives them.
  Node.NamespaceUuid = std::byteswap(mNvme->Eui64());
  mNamespacePathData = TRY(DevicePath::Join({PathBytes(mControllerPathData.Get()), AsBytes(Node)}));
  mNamespacePath = TRY(Installation::Of(EFI_DEVICE_PATH_PROTOCOL::Guid, mNamespacePathData.Get()));
  const EFI_HANDLE Handle = mNamespacePath.Handle();
  mBlockIo.emplace(*mNvme);
  mNamespaceBlockIo = TRY(Installation::Of<EFI_BLOCK_IO_PROTOCOL>(*mBlockIo, Handle));
  mSecurity.emplace(*mNvme);
  mNamespaceSecurity =
      TRY(Installation::Of<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(*mSecurity, Handle));
  return EFI_SUCCESS;
}
