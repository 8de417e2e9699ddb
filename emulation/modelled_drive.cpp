/*
 * Presents a modelled drive to UEFI as a storage controller with the protocols of its kind. Each
 * protocol object checks its caller's arguments, hands the work to the drive model and turns the
 * outcome into a status that the protocol allows. Attach builds the model, powers on an ATA or
 * NVMe one, and then installs from the top down: the controller's device path and PCI I/O, its
 * pass-through or UFS configuration, and for NVMe and flash a child handle with Block I/O. Work is
 * finished before a call returns, so events are signalled from within the call.
 */
#include "emulation/modelled_drive.h"

namespace {

constexpr UINT16 QemuVendor = 0x1B36;
constexpr UINT16 ModelledAtaDevice = 0x5A01;
constexpr UINT16 ModelledNvmeDevice = 0x5A02;
constexpr UINT8 AhciInterface = 0x01;
constexpr UINT8 NvmeInterface = 0x02;
constexpr UINT8 UfsInterface = 0x01;
constexpr UINT8 SdHostInterface = 0x01;
constexpr UINT16 AtaPort = 0;
constexpr UINT32 PassThruPhysical = 0x0001;
constexpr UINT32 PassThruLogical = 0x0002;
constexpr UINT32 NvmeCommandSet = 0x0008;
constexpr UINT32 NvmeVersion14 = 0x00010400;

// A null pointer counts as address 0 and passes, so a command packet may leave out the buffers it
// does not use. Code that needs a buffer has to test for null itself.
bool Aligned(const void* Buffer) {
  return reinterpret_cast<UINTN>(Buffer) % MODELLED_IO_ALIGN == 0;
}

}  // namespace

// PCI I/O: the configuration space of a storage controller, and nothing behind its BARs.

ModelledPciIo::ModelledPciIo(UINTN Device, PCI_CLASS_CODE Class)
    : EFI_PCI_IO_PROTOCOL(), mDevice(Device) {
  const MutableBytes Space = mConfiguration.Bytes;
  // Only NVMe has a device ID of its own. ATA, UFS and eMMC controllers share the other one and
  // are told apart by their class codes.
  const UINT16 Id = Class.SubClass == PCI_SUBCLASS_NVM ? ModelledNvmeDevice : ModelledAtaDevice;
  // Configuration space is little-endian like the processor, so the IDs are copied as they are:
  // 0x1B36 lies at offset 0 as the bytes 36 1B.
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
  // The widths above Uint32 are the 64-bit one and the FIFO and fill variants. The plain copy
  // below advances on both sides, so it could not serve the last two.
  if (Buffer == nullptr || Width > EfiPciIoWidthUint32) {
    return EFI_INVALID_PARAMETER;
  }
  // The width is the power of two of the access size: Uint16 has the value 1 and gives 2 bytes. A
  // Uint32 read with a Count of 2 at offset 8 therefore copies bytes 8 to 15.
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

// The answer matches the PCI function that holds the drive's data: bus 0, function 0, and the slot
// number that the drive was attached with.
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
  // Callers learn the buffer alignment from this mode, and Run refuses buffers that do not keep
  // it.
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
  // The drive answers to 0xFFFF, the value NextDevice reports, and also to multiplier port 0.
  if (Port != AtaPort ||
      (PortMultiplierPort != ATA_NO_PORT_MULTIPLIER && PortMultiplierPort != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = mDrive.Execute(*Packet);
  // The command is done before the call returns; a caller that asked to be told is told at once.
  if (Event != nullptr && !EFI_ERROR(Status)) {
    Ignore(gBS->SignalEvent(Event));
  }
  return Status;
}

// Walks the ports: 0xFFFF asks for the first and gets 0, and 0 asks for the one after it and ends
// the walk. Another value was never handed out, so it is an error.
EFI_STATUS ModelledAtaPassThru::NextPort(UINT16* Port) {
  if (Port == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Forgets a device walk that was dropped after its first answer. Otherwise the next walk would
  // begin with EFI_NOT_FOUND and the drive would be missed.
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
  // The flag flips on each valid call. The first finds it false, sets it and succeeds with 0xFFFF
  // left in place; the second finds it true, clears it and ends the walk, which leaves the next
  // walk to start afresh.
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
  // Unlike Run, this takes only the address that NextDevice reports, so the drive has a single
  // device path.
  if (Port != AtaPort || PortMultiplierPort != ATA_NO_PORT_MULTIPLIER) {
    return EFI_NOT_FOUND;
  }
  // The node comes from pool because the UEFI specification has the caller free it.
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
  // The drive is not told of the reset, so its security state, a freeze included, stays as it was.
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
  // A command that the drive failed still signals its event here, unlike on the ATA side. Only a
  // call refused for its parameters leaves the event alone.
  if (Event != nullptr && Status != EFI_INVALID_PARAMETER) {
    Ignore(gBS->SignalEvent(Event));
  }
  return Status;
}

EFI_STATUS ModelledNvmePassThru::NextNamespace(UINT32* NamespaceId) {
  if (NamespaceId == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The all-namespaces value starts the walk and is replaced by the one namespace. Passing that
  // one back ends the walk.
  if (*NamespaceId == NVME_ALL_NAMESPACES) {
    *NamespaceId = NVME_NAMESPACE_ID;
    return EFI_SUCCESS;
  }
  return *NamespaceId == NVME_NAMESPACE_ID ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

// Block I/O of the namespace, with the checks that the UEFI specification gives it.

ModelledBlockIo::ModelledBlockIo(DriveMedia& Device) : EFI_BLOCK_IO_PROTOCOL(), mDevice(Device) {
  mMedia.MediaPresent = 1;
  // The geometry is taken once, when the protocol object is built. LastBlock is the highest valid
  // address and not a count, so the medium must have at least one block.
  mMedia.BlockSize = Device.BlockSize();
  mMedia.IoAlign = MODELLED_IO_ALIGN;
  mMedia.LastBlock = Device.BlockCount() - 1;
  mMedia.LogicalBlocksPerPhysicalBlock = 1;
  // Callers look at LogicalBlocksPerPhysicalBlock only from revision 2 of the protocol on, so the
  // revision must not drop below that.
  Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Media = &mMedia;
  Reset = Slot<&ModelledBlockIo::ResetMedia>;
  ReadBlocks = Slot<&ModelledBlockIo::Read>;
  WriteBlocks = Slot<&ModelledBlockIo::Write>;
  FlushBlocks = Slot<&ModelledBlockIo::Flush>;
}

EFI_STATUS ModelledBlockIo::ResetMedia(BOOLEAN) { return EFI_SUCCESS; }

// Nothing is held back in this layer: Write has handed its data to the device before it returns.
EFI_STATUS ModelledBlockIo::Flush() { return EFI_SUCCESS; }

// The tests that Read and Write share. A stale media ID is reported ahead of the other errors, and
// a null buffer is refused even when Size is 0.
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
  // Size is in bytes and Lba in blocks. On a medium of 100 blocks of 512 bytes, 1024 bytes fit at
  // block 98 but not at block 99.
  if (!FitsWithin(Lba, Size / mMedia.BlockSize, mMedia.LastBlock + 1)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ModelledBlockIo::Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  TRY(Check(MediaId, Lba, Size, Buffer));
  // Whatever error the device gives, a Block I/O caller sees EFI_DEVICE_ERROR.
  return EFI_ERROR(mDevice.Read(Lba, {static_cast<UINT8*>(Buffer), Size})) ? EFI_DEVICE_ERROR
                                                                           : EFI_SUCCESS;
}

EFI_STATUS ModelledBlockIo::Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) {
  TRY(Check(MediaId, Lba, Size, Buffer));
  return EFI_ERROR(mDevice.Write(Lba, {static_cast<const UINT8*>(Buffer), Size})) ? EFI_DEVICE_ERROR
                                                                                  : EFI_SUCCESS;
}

// Erase block: whole blocks within the medium; a token with an event completes at once, as the
// erase is done before the call returns.

ModelledEraseBlock::ModelledEraseBlock(FlashDrive& Drive)
    : EFI_ERASE_BLOCK_PROTOCOL(), mDrive(Drive) {
  Revision = EFI_ERASE_BLOCK_PROTOCOL_REVISION;
  // Erases may start and end at any block: a granularity of 1 asks for no larger unit.
  EraseLengthGranularity = 1;
  EraseBlocks = Slot<&ModelledEraseBlock::Erase>;
}

EFI_STATUS ModelledEraseBlock::Erase(UINT32 MediaId, EFI_LBA Lba, EFI_ERASE_BLOCK_TOKEN* Token,
                                     UINTN Size) {
  if (MediaId != 0) {
    return EFI_MEDIA_CHANGED;
  }
  const UINT32 BlockSize = mDrive.BlockSize();
  // Size counts bytes, as in Block I/O: with 4096-byte blocks, 8192 at Lba 10 erases blocks 10 and
  // 11.
  if (Size % BlockSize != 0 || !FitsWithin(Lba, Size / BlockSize, mDrive.BlockCount())) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status =
      EFI_ERROR(mDrive.Erase(Lba, Size / BlockSize)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  // With an event, the outcome goes into the token and the call itself succeeds even if the erase
  // failed. The status must be stored before the signal, since the event's handler may read it at
  // once. Without an event, the return value carries the outcome and the token is not touched.
  if (Token != nullptr && Token->Event != nullptr) {
    Token->TransactionStatus = Status;
    Ignore(gBS->SignalEvent(Token->Event));
    return EFI_SUCCESS;
  }
  return Status;
}

// UFS device configuration and Disk Info.

ModelledUfsConfig::ModelledUfsConfig(FlashDrive& Drive)
    : EFI_UFS_DEVICE_CONFIG_PROTOCOL(), mDrive(Drive) {
  RwUfsDescriptor = Slot<&ModelledUfsConfig::Descriptor>;
}

EFI_STATUS ModelledUfsConfig::Descriptor(BOOLEAN Read, UINT8 Id, UINT8 Index, UINT8 Selector,
                                         UINT8* Data, UINT32* Size) {
  if (Data == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Descriptors can be read but not written.
  if (!Read || Selector != 0) {
    return EFI_UNSUPPORTED;
  }
  // Size is the room in Data on the way in and the number of bytes delivered on the way out. On
  // failure it keeps the caller's value, and a descriptor that the drive lacks is reported as
  // EFI_DEVICE_ERROR.
  const auto Length = mDrive.ReadDescriptor(Id, Index, {Data, *Size});
  if (!Length) {
    return EFI_DEVICE_ERROR;
  }
  *Size = static_cast<UINT32>(*Length);
  return EFI_SUCCESS;
}

// The interface GUID is what this protocol has to tell: it names the bus that the drive sits on.
// The calls that would return drive data have none to give.
ModelledDiskInfo::ModelledDiskInfo(const EFI_GUID& Kind) : EFI_DISK_INFO_PROTOCOL() {
  Interface = Kind;
  Inquiry = [](EFI_DISK_INFO_PROTOCOL*, void*, UINT32*) { return EFI_NOT_FOUND; };
  Identify = [](EFI_DISK_INFO_PROTOCOL*, void*, UINT32*) { return EFI_NOT_FOUND; };
  SenseData = [](EFI_DISK_INFO_PROTOCOL*, void*, UINT32*, UINT8*) { return EFI_NOT_FOUND; };
  WhichIde = [](EFI_DISK_INFO_PROTOCOL*, UINT32*, UINT32*) { return EFI_UNSUPPORTED; };
}

// The storage security command protocol, straight to the drive's security device.

ModelledStorageSecurity::ModelledStorageSecurity(NvmeDrive& Drive)
    : EFI_STORAGE_SECURITY_COMMAND_PROTOCOL(), mDrive(Drive) {
  ReceiveData = Slot<&ModelledStorageSecurity::Receive>;
  SendData = Slot<&ModelledStorageSecurity::Send>;
}

EFI_STATUS ModelledStorageSecurity::Receive(UINT32 MediaId, UINT64, UINT8 Protocol, UINT16 Specific,
                                            UINTN Size, void* Payload, UINTN* Transferred) {
  if (Transferred == nullptr || (Payload == nullptr && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != 0) {
    return EFI_MEDIA_CHANGED;
  }
  *Transferred = 0;
  const EFI_STATUS Status = mDrive.Security().Receive(
      Protocol, Specific, {static_cast<UINT8*>(Payload), Size}, *Transferred);
  // EFI_UNSUPPORTED passes through so that a caller can tell a drive without this feature from one
  // that failed. Warnings pass too, as they are not errors.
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
  const EFI_STATUS Status =
      mDrive.Security().Send(Protocol, Specific, {static_cast<const UINT8*>(Payload), Size});
  if (Status == EFI_UNSUPPORTED) {
    return Status;
  }
  // The state is saved even when the command failed, because a refused command may still have
  // changed the security device. Only an unsupported one skips this. If the save fails, the caller
  // gets an error although the command itself may have succeeded.
  if (EFI_ERROR(mDrive.SaveSecurityState())) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// The drive and its handles.

ModelledDrive::ModelledDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State,
                             SecurityDevice* Security, UINTN Device)
    : mKind(Settings.Kind) {
  // Exactly one of mNvme, mAta and mFlash is filled, and Attach and Install later choose their
  // steps by which one it is.
  if (mKind == DriveKind::Nvme) {
    // The NVMe model is given a security device in every case; mNoSecurity takes the place of one
    // that the caller did not supply.
    mNvme.emplace(Settings, Data, State, Security != nullptr ? *Security : mNoSecurity);
    mPciIo.emplace(Device, PCI_CLASS_CODE{NvmeInterface, PCI_SUBCLASS_NVM, PCI_CLASS_MASS_STORAGE});
  } else if (mKind == DriveKind::Ata) {
    mAta.emplace(Settings, Data, State);
    mPciIo.emplace(Device,
                   PCI_CLASS_CODE{AhciInterface, PCI_SUBCLASS_SATA, PCI_CLASS_MASS_STORAGE});
  } else {
    // A flash drive is given neither State nor Security: it works on its data alone.
    mFlash.emplace(Settings, Data);
    mPciIo.emplace(
        Device,
        mKind == DriveKind::Ufs
            ? PCI_CLASS_CODE{UfsInterface, PCI_SUBCLASS_UFS, PCI_CLASS_MASS_STORAGE}
            : PCI_CLASS_CODE{SdHostInterface, PCI_SUBCLASS_SD_HOST, PCI_CLASS_SYSTEM_PERIPHERAL});
  }
}

Result<PoolPtr<ModelledDrive>> ModelledDrive::Attach(const DriveSettings& Settings,
                                                     DriveMedia& Data, DriveMedia& State,
                                                     DrivePlace Place, SecurityDevice* Security) {
  // The installed protocols point into this object, so it is built in its final place in pool.
  // Data, State and Security must outlive it.
  auto Drive = TRY(MakePool<ModelledDrive>(Settings, Data, State, Security, Place.Device));
  // Power-on has to come before Install, because a protocol can be called as soon as it is
  // installed. Flash has no such step.
  if (Drive->mAta) {
    TRY(Drive->mAta->PowerOn());
  } else if (Drive->mNvme) {
    TRY(Drive->mNvme->PowerOn());
  }
  TRY(Drive->Install(Place.PciPath));
  return Drive;
}

EFI_STATUS ModelledDrive::Install(const PathNode* PciPath) {
  const VENDOR_DEVICE_PATH Node{.Guid = MODELLED_DRIVE_NODE_GUID};
  // The vendor node sets this path apart from that of the PCI function, which already has a handle
  // of its own. The path is kept in a member because the firmware stores only a pointer to it.
  mControllerPathData = TRY(DevicePath::Join({PathBytes(PciPath), AsBytes(Node)}));
  // This installation makes the controller's handle, and the controller's other protocols are then
  // added to it.
  mControllerPath =
      TRY(Installation::Of(EFI_DEVICE_PATH_PROTOCOL::Guid, mControllerPathData.Get()));
  const EFI_HANDLE Handle = mControllerPath.Handle();
  mControllerPci = TRY(Installation::Of<EFI_PCI_IO_PROTOCOL>(*mPciIo, Handle));
  if (mAta) {
    mAtaPassThru.emplace(*mAta);
    mControllerPassThru = TRY(Installation::Of<EFI_ATA_PASS_THRU_PROTOCOL>(*mAtaPassThru, Handle));
    return EFI_SUCCESS;
  }
  if (mFlash) {
    return InstallFlash();
  }
  // Only NVMe gets this far, as the other two kinds have returned above.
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
  // The namespace's path is the controller's path with one more node, which makes it a child of
  // the controller.
  mNamespacePathData = TRY(DevicePath::Join({PathBytes(mControllerPathData.Get()), AsBytes(Node)}));
  mNamespacePath = TRY(Installation::Of(EFI_DEVICE_PATH_PROTOCOL::Guid, mNamespacePathData.Get()));
  const EFI_HANDLE Handle = mNamespacePath.Handle();
  // Block I/O works on a DriveMedia, so the NVMe drive needs this adapter in between. It is a
  // member because mBlockIo goes on using it.
  mNvmeMedia.emplace(*mNvme);
  mBlockIo.emplace(*mNvmeMedia);
  mNamespaceBlockIo = TRY(Installation::Of<EFI_BLOCK_IO_PROTOCOL>(*mBlockIo, Handle));
  // The protocol is there for each NVMe drive, with or without a security device; one without
  // answers through mNoSecurity.
  mSecurity.emplace(*mNvme);
  mNamespaceSecurity =
      TRY(Installation::Of<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>(*mSecurity, Handle));
  return EFI_SUCCESS;
}

// UFS: logical unit 0 under the host controller, which has the device configuration. eMMC: the
// device in slot 0.
EFI_STATUS ModelledDrive::InstallFlash() {
  const EFI_HANDLE Controller = mControllerPath.Handle();
  if (mKind == DriveKind::Ufs) {
    mUfsConfig.emplace(*mFlash);
    mControllerPassThru =
        TRY(Installation::Of<EFI_UFS_DEVICE_CONFIG_PROTOCOL>(*mUfsConfig, Controller));
    const UFS_DEVICE_PATH Node{};
    mNamespacePathData =
        TRY(DevicePath::Join({PathBytes(mControllerPathData.Get()), AsBytes(Node)}));
  } else {
    const EMMC_DEVICE_PATH Node{};
    mNamespacePathData =
        TRY(DevicePath::Join({PathBytes(mControllerPathData.Get()), AsBytes(Node)}));
  }
  mNamespacePath = TRY(Installation::Of(EFI_DEVICE_PATH_PROTOCOL::Guid, mNamespacePathData.Get()));
  const EFI_HANDLE Handle = mNamespacePath.Handle();
  // FlashDrive is itself a DriveMedia, so it needs no adapter, and its read and write faults reach
  // Block I/O callers.
  mBlockIo.emplace(*mFlash);
  mNamespaceBlockIo = TRY(Installation::Of<EFI_BLOCK_IO_PROTOCOL>(*mBlockIo, Handle));
  // A drive described without this ability has no erase protocol on its handle, which is how
  // callers find out.
  if (mFlash->Settings().Has(DriveAbility::EraseBlock)) {
    mEraseBlock.emplace(*mFlash);
    mNamespaceErase = TRY(Installation::Of<EFI_ERASE_BLOCK_PROTOCOL>(*mEraseBlock, Handle));
  }
  {
    mDiskInfo.emplace(mKind == DriveKind::Ufs ? EFI_DISK_INFO_UFS_INTERFACE_GUID
                                              : EFI_DISK_INFO_SD_MMC_INTERFACE_GUID);
    mNamespaceDiskInfo = TRY(Installation::Of<EFI_DISK_INFO_PROTOCOL>(*mDiskInfo, Handle));
  }
  return EFI_SUCCESS;
}
