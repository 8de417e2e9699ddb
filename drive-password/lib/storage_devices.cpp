#include "drive-password/lib/storage_devices.h"

namespace {

/// A path's nodes end at its first end node, whether that ends the path or only an instance.
bool IsEnd(const PathNode& Node) { return Node.Kind.Type == END_DEVICE_PATH_TYPE; }

/// Only for a path that IsDevicePathValid accepted, whose nodes all lie before its end node.
const PathNode& Next(const PathNode& Node) {
  return *reinterpret_cast<const PathNode*>(NodeBytes(Node).data() + Node.Length);
}

UINTN CountNodes(const PathNode* Path) {
  UINTN Count = 0;
  for (const PathNode* Node = Path; !IsEnd(*Node); Node = &Next(*Node)) {
    Count++;
  }
  return Count;
}

bool SameNodes(const PathNode* Left, const PathNode* Right, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++, Left = &Next(*Left), Right = &Next(*Right)) {
    if (!SameBytes(NodeBytes(*Left), NodeBytes(*Right))) {
      return false;
    }
  }
  return true;
}

/// The first PCI node from Node on, before the end; Node moves past it.
const PCI_DEVICE_PATH* TakeNextPciNode(const PathNode*& Node) {
  while (!IsEnd(*Node)) {
    const PathNode& Here = *Node;
    Node = &Next(Here);
    if (const auto* Pci = NodeAs<PCI_DEVICE_PATH>(Here)) {
      return Pci;
    }
  }
  return nullptr;
}

}  // namespace

Result<NVME_NAMESPACE_LOCATION> GetNvmeNamespaceNode(EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const PathNode* Path = DevicePathFromHandle(Handle);
  if (!IsDevicePathValid(Path)) {
    return EFI_NOT_FOUND;
  }
  const auto* Node = FindNode<NVME_NAMESPACE_DEVICE_PATH>(Path);
  if (Node == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return NVME_NAMESPACE_LOCATION{Path, Node};
}

EFI_STATUS AtaPassThruPioDataOut(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                                 UINT16 PortMultiplierPort, const EFI_ATA_COMMAND_BLOCK& Acb,
                                 EFI_ATA_STATUS_BLOCK& Asb, Bytes Data) {
  if (Data.empty() || Data.size() > std::numeric_limits<UINT32>::max()) {
    return EFI_INVALID_PARAMETER;
  }
  Asb = {};
  EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{
      .Asb = &Asb,
      .Acb = &Acb,
      .Timeout = ATA_PIO_DATA_OUT_TIMEOUT,
      .OutDataBuffer = Data.data(),
      .OutTransferLength = static_cast<UINT32>(Data.size()),
      .Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT,
      .Length = EFI_ATA_PASS_THRU_LENGTH_BYTES | EFI_ATA_PASS_THRU_LENGTH_SECTOR_COUNT,
  };
  TRY(AtaPassThru.PassThru(&AtaPassThru, Port, PortMultiplierPort, &Packet, /*Event=*/nullptr));
  // Some pass-through drivers report success for a command that the drive aborted.
  return (Asb.AtaStatus & ATA_STATUS_ERR) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

bool IsDevicePathContained(const PathNode* Path, const PathNode* Candidate) {
  if (!IsDevicePathValid(Path) || !IsDevicePathValid(Candidate)) {
    return false;
  }
  const UINTN PathCount = CountNodes(Path);
  const UINTN CandidateCount = CountNodes(Candidate);
  if (PathCount > CandidateCount) {
    return false;
  }
  const PathNode* Start = Candidate;
  for (UINTN Offset = 0; Offset <= CandidateCount - PathCount; Offset++, Start = &Next(*Start)) {
    if (SameNodes(Path, Start, PathCount)) {
      return true;
    }
  }
  return false;
}

bool MatchStorageDevicePath(const PathNode* Path, const PathNode* Candidate) {
  if (!IsDevicePathValid(Path) || !IsDevicePathValid(Candidate) || IsEnd(*Path)) {
    return false;
  }
  const PathNode* Search = Candidate;
  for (const PathNode* Node = Path; !IsEnd(*Node); Node = &Next(*Node)) {
    const auto* Wanted = NodeAs<PCI_DEVICE_PATH>(*Node);
    if (Wanted == nullptr) {
      continue;
    }
    const auto* Found = TakeNextPciNode(Search);
    if (Found == nullptr || Found->Device != Wanted->Device ||
        Found->Function != Wanted->Function) {
      return false;
    }
  }
  return IsDevicePathContained(Path, Candidate);
}

const STORAGE_PORT_LABEL_ENTRY* FindStoragePortLabelEntry(const LIST_ENTRY* Head,
                                                          const PathNode* DevicePath) {
  // The list is the platform's: a broken link must end the walk, not loop or fault.
  constexpr UINTN MostPortLabels = 256;
  if (Head == nullptr || DevicePath == nullptr) {
    return nullptr;
  }
  const LIST_ENTRY* Link = Head->ForwardLink;
  for (UINTN Seen = 0; Link != nullptr && Link != Head && Seen < MostPortLabels;
       Seen++, Link = Link->ForwardLink) {
    const auto* Entry = reinterpret_cast<const STORAGE_PORT_LABEL_ENTRY*>(Link);
    if (MatchStorageDevicePath(Entry->DevicePath, DevicePath)) {
      return Entry;
    }
  }
  return nullptr;
}
