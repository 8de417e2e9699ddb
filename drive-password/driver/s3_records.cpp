// The unlock records for resume from S3: a drive that lost power in sleep is locked again, so the
// platform's SMM handler gets, once, where each unlocked drive sits and the password that worked.
// The copies in boot-services memory are wiped once they are sent.
#include "common/smm.h"
#include "drive-password/driver/drive_password.h"
#include "framework/device_path.h"
#include "framework/hardware.h"
#include "framework/image.h"
#include "framework/pci.h"
#include "framework/uefi/boot.h"
#include "include/drive_password.h"

namespace {

constexpr UINT64 PciExpressBase = 0xE0000000;
constexpr UINT32 SecondaryBusOffset = 0x19;
constexpr UINT32 SubordinateBusOffset = 0x1A;
constexpr UINT32 ClassWordOffset = 0x0A;
constexpr UINT16 PciToPciBridgeClass = 0x0604;
// On resume the handler maps the NVMe controller into a window of its own, as the PCI resources
// are not set up again yet, and keeps the controller's queues in its pages.
constexpr UINTN HandlerPages = 512;
constexpr UINT64 HandlerWindowSize = 0x10000;
constexpr UINTN HandlerWindowAlignment = 16;  // a power of two: 64 KiB
constexpr EFI_PHYSICAL_ADDRESS Below4GiB = 0xFFFFFFFF;

UINT32 PciAddress(UINTN Bus, UINTN Device, UINTN Function) {
  return static_cast<UINT32>(Bus << 20 | Device << 15 | Function << 12);
}

std::span<ATA_S3_UNLOCK_RECORD> AtaRecords() {
  SecretBuffer& Buffer = DriveLock().AtaS3Records;
  return {reinterpret_cast<ATA_S3_UNLOCK_RECORD*>(Buffer.data()),
          Buffer.size() / sizeof(ATA_S3_UNLOCK_RECORD)};
}

/// The location of the NVMe controller and of the bridges on the way to it, and the record size.
struct OpalLocation {
  OPAL_S3_UNLOCK_RECORD Header{};
  Vector<OPAL_S3_BRIDGE_ENTRY> Bridges;
};

Result<OpalLocation> BuildOpalS3DeviceInfo(const PathNode* Path) {
  OpalLocation Found;
  const auto* Namespace = FindNode<NVME_NAMESPACE_DEVICE_PATH>(Path);
  if (Namespace == nullptr) {
    return EFI_NOT_FOUND;
  }
  Found.Header.NamespaceId = Namespace->NamespaceId;
  // The last PCI node before the namespace is the controller. Each earlier one is a bridge, and
  // the node after a bridge sits on the bridge's secondary bus. A node of another kind between the
  // controller and its namespace, as a driver may add, changes neither.
  Vector<const PCI_DEVICE_PATH*> PciNodes;
  for (const PathNode& Node : PathNodes(Path)) {
    if (&Node == &Namespace->Header) {
      break;
    }
    if (const auto* Pci = NodeAs<PCI_DEVICE_PATH>(Node)) {
      TRY(PciNodes.Append(Pci));
    }
  }
  if (PciNodes.empty()) {
    return EFI_NOT_FOUND;
  }
  UINT8 Bus = 0;
  for (UINTN Index = 0; Index + 1 < PciNodes.size(); Index++) {
    const PCI_DEVICE_PATH& Bridge = *PciNodes[Index];
    TRY(Found.Bridges.Append({.Bus = Bus, .Device = Bridge.Device, .Function = Bridge.Function}));
    Bus = MmioRead8(PciExpressBase + PciAddress(Bus, Bridge.Device, Bridge.Function) +
                    SecondaryBusOffset);
  }
  const PCI_DEVICE_PATH& Controller = *PciNodes[PciNodes.size() - 1];
  Found.Header.Bus = Bus;
  Found.Header.Device = Controller.Device;
  Found.Header.Function = Controller.Function;
  const UINTN Size =
      sizeof(OPAL_S3_UNLOCK_RECORD) + Found.Bridges.size() * sizeof(OPAL_S3_BRIDGE_ENTRY);
  if (Size > 0xFFFF) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Found.Header.Length = static_cast<UINT16>(Size);
  return Found;
}

/// The records back to back, each with the handler's window and pages, in reserved memory.
Result<SecretBuffer> PackRecords(Vector<SecretBuffer>& Records) {
  auto* Dxe = static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
  if (Dxe == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The records keep 32-bit addresses, so the window and the pages must lie below 4 GiB.
  EFI_PHYSICAL_ADDRESS Window = Below4GiB;
  TRY(Dxe->AllocateMemorySpace(EfiGcdAllocateMaxAddressSearchBottomUp,
                               EfiGcdMemoryTypeMemoryMappedIo, HandlerWindowAlignment,
                               HandlerWindowSize, &Window, gImageHandle, nullptr));
  EFI_PHYSICAL_ADDRESS Pages = Below4GiB;
  if (const EFI_STATUS Status =
          gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, HandlerPages, &Pages);
      EFI_ERROR(Status)) {
    Ignore(Dxe->FreeMemorySpace(Window, HandlerWindowSize));
    return Status;
  }
  UINTN Total = 0;
  for (const SecretBuffer& Record : Records) {
    Total += Record.size();
  }
  auto Packed = TRY(SecretBuffer::Allocate(Total, EfiReservedMemoryType));
  UINTN Offset = 0;
  for (SecretBuffer& Record : Records) {
    auto* Header = reinterpret_cast<OPAL_S3_UNLOCK_RECORD*>(Record.data());
    Header->MmioBase = static_cast<UINT32>(Window);
    Header->BufferBase = static_cast<UINT32>(Pages);
    std::ranges::copy(Record, Packed.begin() + Offset);
    Offset += Record.size();
  }
  return Packed;
}

void CollectAtaBridgeAddresses() {
  DrivePasswordState& State = DriveLock();
  const auto Handles = HandlesWith<EFI_PCI_IO_PROTOCOL>();
  if (AtaRecords().empty() || !Handles) {
    return;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    auto* Pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    UINT16 Class = 0;
    UINT8 Buses[2] = {};
    if (Pci == nullptr ||
        EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint16, ClassWordOffset, 1, &Class)) ||
        Class != PciToPciBridgeClass ||
        EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint8, SecondaryBusOffset, 2, Buses))) {
      continue;
    }
    static_assert(SubordinateBusOffset == SecondaryBusOffset + 1);
    const bool Behind = std::ranges::any_of(AtaRecords(), [&](const ATA_S3_UNLOCK_RECORD& Record) {
      return Record.Bus >= Buses[0] && Record.Bus <= Buses[1];
    });
    const auto Where = GetPciLocation(*Pci);
    if (!Behind || !Where) {
      continue;
    }
    Ignore(State.AtaBridges.Append(PciAddress(Where->Bus, Where->Device, Where->Function)));
    if (State.AtaBridges.size() == DRIVE_UNLOCK_BRIDGE_LIMIT) {
      return;
    }
  }
}

void SendDriveUnlockSmmMessage(DRIVE_UNLOCK_SMM_MESSAGE& Message) {
  Message.Status = EFI_NOT_FOUND;
  Ignore(SmmExchange(QZ_DRIVE_UNLOCK_SMM_GUID, AsBytes(Message)));
}

void SendRecords(DRIVE_UNLOCK_KIND Kind, Bytes Records) {
  if (Records.empty()) {
    return;
  }
  const auto Block = AcquireSmmCommBufferWithData(Records);
  if (Block) {
    DRIVE_UNLOCK_SMM_MESSAGE Message{};
    Message.Kind = Kind;
    Message.Records = reinterpret_cast<UINTN>(Block->data());
    Message.RecordsSize = Records.size();
    if (Kind == DriveUnlockAta) {
      const auto& Bridges = DriveLock().AtaBridges;
      std::ranges::copy(Bridges, Message.BridgeAddress);
      Message.BridgeCount = Bridges.size();
    }
    SendDriveUnlockSmmMessage(Message);
  }
  ReleaseSmmCommBuffers();
}

}  // namespace

EFI_STATUS AddAtaS3Record(EFI_HANDLE Controller, UINT16 Port, UINT16 PortMultiplierPort,
                          Bytes Password, UINT8 Kind) {
  auto* Pci = TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Controller));
  const PciLocation Where = TRY(GetPciLocation(*Pci));
  DrivePasswordState& State = DriveLock();
  if (State.S3RecordsSent) {
    return EFI_ALREADY_STARTED;
  }
  ATA_S3_UNLOCK_RECORD Fresh{};
  Fresh.Bus = static_cast<UINT32>(Where.Bus);
  Fresh.Device = static_cast<UINT32>(Where.Device);
  Fresh.Function = static_cast<UINT32>(Where.Function);
  Fresh.Port = Port;
  Fresh.PortMultiplierPort = PortMultiplierPort;
  CopyMemBounded(Fresh.Password, Password.first(std::min(Password.size(), DRIVE_PASSWORD_SIZE)));
  Fresh.Kind = Kind;
  for (ATA_S3_UNLOCK_RECORD& Record : AtaRecords()) {
    if (Record.Bus == Fresh.Bus && Record.Device == Fresh.Device &&
        Record.Function == Fresh.Function && Record.Port == Port &&
        Record.PortMultiplierPort == PortMultiplierPort) {
      // The password that worked last replaces the earlier one, and says which kind it is.
      Record = Fresh;
      Wipe(AsBytes(Fresh));
      return EFI_SUCCESS;
    }
  }
  if (AtaRecords().size() >= ATA_S3_RECORD_LIMIT) {
    Wipe(AsBytes(Fresh));
    return EFI_OUT_OF_RESOURCES;
  }
  auto Grown =
      SecretBuffer::Allocate(State.AtaS3Records.size() + sizeof(Fresh), EfiReservedMemoryType);
  if (!Grown) {
    Wipe(AsBytes(Fresh));
    return Grown.Status();
  }
  std::ranges::copy(State.AtaS3Records, Grown->begin());
  std::memcpy(Grown->data() + State.AtaS3Records.size(), &Fresh, sizeof(Fresh));
  Wipe(AsBytes(Fresh));
  State.AtaS3Records = *std::move(Grown);
  return EFI_SUCCESS;
}

void AddOpalS3Record(const DRIVE_ENTRY& Drive, Bytes Password) {
  DrivePasswordState& State = DriveLock();
  if (Password.empty() || State.S3RecordsSent) {
    return;
  }
  const auto Path = ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Drive.Controller);
  if (!Path || !IsDevicePathValid(*Path)) {
    return;
  }
  auto Location = BuildOpalS3DeviceInfo(*Path);
  if (!Location) {
    return;
  }
  auto Record = SecretBuffer::Allocate(Location->Header.Length);
  if (!Record) {
    return;
  }
  OPAL_S3_UNLOCK_RECORD& Header = Location->Header;
  Header.PasswordLength = static_cast<UINT8>(std::min(Password.size(), DRIVE_PASSWORD_SIZE));
  std::memcpy(Header.Password, Password.data(), Header.PasswordLength);
  Header.OpalBaseComId = Drive.OpalBaseComId;
  std::memcpy(Record->data(), &Header, sizeof(Header));
  Wipe(AsBytes(Header));
  std::ranges::copy(AsBytes(Location->Bridges), Record->begin() + sizeof(Header));
  Ignore(State.OpalS3Records.Append(*std::move(Record)));
}

void PackOpalS3Records() {
  DrivePasswordState& State = DriveLock();
  if (State.OpalS3Records.empty()) {
    return;
  }
  // Records that find no place for the handler would never be sent: they go at once.
  auto Packed = PackRecords(State.OpalS3Records);
  State.OpalS3Records.Clear();
  if (Packed) {
    State.PackedOpalS3Records = *std::move(Packed);
  }
}

void SendUnlockRecordsToSmm() {
  DrivePasswordState& State = DriveLock();
  if (State.S3RecordsSent) {
    return;
  }
  State.S3RecordsSent = true;
  CollectAtaBridgeAddresses();
  SendRecords(DriveUnlockAta, State.AtaS3Records);
  State.AtaS3Records = {};
  SendRecords(DriveUnlockOpal, State.PackedOpalS3Records);
  State.PackedOpalS3Records = {};
}
