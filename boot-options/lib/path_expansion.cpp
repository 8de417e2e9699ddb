#include "boot-options/lib/path_expansion.h"

#include "common/files.h"
#include "framework/file.h"
#include "framework/uefi/pci.h"
#include "framework/uefi/storage.h"

namespace {

constexpr UINTN DosHeaderSize = 64;
constexpr UINTN PeHeaderOffsetField = 0x3C;
constexpr UINTN PeHeadersNeeded = 264;
constexpr UINTN PeMagicOffset = 24;
constexpr UINTN PeSubsystemOffset = 92;
constexpr UINT16 PeMagic32 = 0x10B;
constexpr UINT16 PeMagic64 = 0x20B;
constexpr UINT16 SubsystemEfiApplication = 10;
constexpr UINT16 UsbAny16 = 0xFFFF;
constexpr UINT8 UsbAny8 = 0xFF;

struct LocatedPath {
  EFI_HANDLE Handle;
  const PathNode* Remaining;
};

Result<LocatedPath> LocateOnPath(const EFI_GUID& Guid, const PathNode* Path) {
  EFI_HANDLE Handle = nullptr;
  TRY(gBS->LocateDevicePath(&Guid, &Path, &Handle));
  return LocatedPath{Handle, Path};
}

bool ReachesExactly(const EFI_GUID& Guid, const PathNode* Path) {
  const auto Found = LocateOnPath(Guid, Path);
  return Found && Found->Remaining->Kind == END_ENTIRE_NODE;
}

template <Protocol P>
bool Reaches(const PathNode* Path) {
  return static_cast<bool>(LocateOnPath(P::Guid, Path));
}

Result<DevicePath> Append(const PathNode* Head, const PathNode* Tail) {
  return DevicePath::Join({PathBytes(Head), PathBytes(Tail)});
}

bool SamePath(const PathNode* Left, const PathNode* Right) {
  return Left != nullptr && Right != nullptr && SameBytes(PathBytes(Left), PathBytes(Right));
}

/// Walks candidates in order: the first after the one equal to FullPath, or the first of all.
class CandidateWalk {
 public:
  explicit CandidateWalk(const PathNode* FullPath)
      : mPassing(FullPath != nullptr), mFull(FullPath) {}

  /// True when Candidate is the answer.
  bool Offer(const DevicePath& Candidate) {
    if (!mPassing) {
      return true;
    }
    if (SamePath(Candidate.Get(), mFull)) {
      mPassing = false;
    }
    return false;
  }

 private:
  bool mPassing;
  const PathNode* mFull;
};

Result<DevicePath> BootFileOf(EFI_HANDLE FileSystem) {
  return DevicePath::OfFile(DevicePathFromHandle(FileSystem), RemovableMediaBootFile);
}

bool IsFilteredVolume(EFI_HANDLE FileSystem) {
  String Label;
  if (EFI_ERROR(GetVolumeLabel(FileSystem, Label))) {
    return false;
  }
  const auto Filter = Locate<QZ_VOLUME_LABEL_FILTER_PROTOCOL>();
  return Filter && (*Filter)->IsFiltered(Label.CStr());
}

Result<DevicePath> ExpandFilePath(const PathNode* FilePath, const PathNode* FullPath) {
  EfiBootManagerConnectAll();
  const auto Handles = TRY(HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  CandidateWalk Walk(FullPath);
  enum Round { Removable, Fixed, NoBlockIo };
  for (const Round Pass : {Removable, Fixed, NoBlockIo}) {
    for (const EFI_HANDLE Handle : Handles) {
      const auto BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
      const Round Kind = !BlockIo                                 ? NoBlockIo
                         : (*BlockIo)->Media->RemovableMedia != 0 ? Removable
                                                                  : Fixed;
      if (Kind != Pass) {
        continue;
      }
      auto Candidate = TRY(Append(DevicePathFromHandle(Handle), FilePath));
      if (Walk.Offer(Candidate)) {
        return Candidate;
      }
    }
  }
  return EFI_NOT_FOUND;
}

bool MatchUsbClass(EFI_USB_IO_PROTOCOL& UsbIo, const USB_CLASS_DEVICE_PATH& Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (EFI_ERROR(UsbIo.GetDeviceDescriptor(&UsbIo, &Device))) {
    return false;
  }
  if ((Node.VendorId != UsbAny16 && Node.VendorId != Device.IdVendor) ||
      (Node.ProductId != UsbAny16 && Node.ProductId != Device.IdProduct)) {
    return false;
  }
  UINT8 Class = Device.DeviceClass;
  UINT8 SubClass = Device.DeviceSubClass;
  UINT8 ProtocolCode = Device.DeviceProtocol;
  if (Class == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    if (EFI_ERROR(UsbIo.GetInterfaceDescriptor(&UsbIo, &Interface))) {
      return false;
    }
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    ProtocolCode = Interface.InterfaceProtocol;
  }
  return (Node.DeviceClass == UsbAny8 || Node.DeviceClass == Class) &&
         (Node.DeviceSubClass == UsbAny8 || Node.DeviceSubClass == SubClass) &&
         (Node.DeviceProtocol == UsbAny8 || Node.DeviceProtocol == ProtocolCode);
}

bool MatchUsbWwid(EFI_USB_IO_PROTOCOL& UsbIo, const USB_WWID_DEVICE_PATH& Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  if (EFI_ERROR(UsbIo.GetDeviceDescriptor(&UsbIo, &Device)) ||
      EFI_ERROR(UsbIo.GetInterfaceDescriptor(&UsbIo, &Interface)) ||
      Device.IdVendor != Node.VendorId || Device.IdProduct != Node.ProductId ||
      Interface.InterfaceNumber != Node.InterfaceNumber) {
    return false;
  }
  UINT16* Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo.GetSupportedLanguages(&UsbIo, &Languages, &TableSize)) || TableSize == 0 ||
      Languages == nullptr || Device.StrSerialNumber == 0) {
    return false;
  }
  CHAR16* Serial = nullptr;
  if (EFI_ERROR(UsbIo.GetStringDescriptor(&UsbIo, Languages[0], Device.StrSerialNumber, &Serial))) {
    return false;
  }
  const String Owned = String::Adopt(Serial);
  const Bytes Wanted = NodeBytes(Node.Header).subspan(sizeof(USB_WWID_DEVICE_PATH));
  const Bytes Have = AsBytes(Owned.Text());
  return Wanted.size() % sizeof(CHAR16) == 0 && Have.size() >= Wanted.size() &&
         SameBytes(Have.last(Wanted.size()), Wanted);
}

Result<DevicePath> ExpandUsbPath(const PathNode* FilePath, const PathNode* FullPath,
                                 const PathNode& ShortForm) {
  const Bytes Whole = PathBytes(FilePath);
  const UINTN Before = reinterpret_cast<const UINT8*>(&ShortForm) - Whole.data();
  const Bytes Prefix = Whole.first(Before);
  const Bytes After = Whole.subspan(Before + ShortForm.Length);
  const auto Handles = TRY(HandlesWith<EFI_USB_IO_PROTOCOL>());
  CandidateWalk Walk(FullPath);
  for (const EFI_HANDLE Handle : Handles) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    const auto Start = Slice(PathBytes(Path), 0, Prefix.size());
    auto* UsbIo = ProtocolOn<EFI_USB_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    if (Path == nullptr || !Start || !SameBytes(*Start, Prefix) || UsbIo == nullptr) {
      continue;
    }
    const auto* Class = NodeAs<USB_CLASS_DEVICE_PATH>(ShortForm);
    const auto* Wwid = NodeAs<USB_WWID_DEVICE_PATH>(ShortForm);
    if (!(Class != nullptr ? MatchUsbClass(*UsbIo, *Class)
                           : Wwid != nullptr && MatchUsbWwid(*UsbIo, *Wwid))) {
      continue;
    }
    const auto Joined = TRY(DevicePath::Join({PathBytes(Path), After}));
    // Each USB device may itself expand to several paths; they are walked in turn.
    for (auto Next = BmGetNextLoadOptionDevicePath(Joined.Get(), nullptr); Next;
         Next = BmGetNextLoadOptionDevicePath(Joined.Get(), Next->Get())) {
      if (Walk.Offer(*Next)) {
        return std::move(*Next);
      }
    }
  }
  return EFI_NOT_FOUND;
}

Result<DevicePath> AdjustFvFilePath(const PathNode* FilePath) {
  if (Reaches<EFI_FIRMWARE_VOLUME2_PROTOCOL>(FilePath)) {
    return DevicePath::CopyOf(FilePath);
  }
  const auto* Memory = FilePath;
  const auto* File = NodeAs<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(
      *reinterpret_cast<const PathNode*>(NodeBytes(*Memory).data() + Memory->Length));
  if (Memory->Kind != MEMORY_MAPPED_NODE || File == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* Loaded = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  auto Own = TRY(DevicePath::Join(
      {PathBytes(DevicePathFromHandle(Loaded->DeviceHandle)), NodeBytes(File->Header)}));
  if (Reaches<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Own.Get())) {
    return Own;
  }
  for (const EFI_HANDLE Volume : TRY(HandlesWith<EFI_FIRMWARE_VOLUME2_PROTOCOL>())) {
    if (Volume == Loaded->DeviceHandle) {
      continue;
    }
    return DevicePath::Join({PathBytes(DevicePathFromHandle(Volume)), NodeBytes(File->Header)});
  }
  return EFI_NOT_FOUND;
}

bool IsFvFilePath(const PathNode* FilePath) {
  if (Reaches<EFI_FIRMWARE_VOLUME2_PROTOCOL>(FilePath)) {
    return true;
  }
  if (FilePath->Kind != MEMORY_MAPPED_NODE) {
    return false;
  }
  const auto* Next =
      reinterpret_cast<const PathNode*>(NodeBytes(*FilePath).data() + FilePath->Length);
  const auto* End = reinterpret_cast<const PathNode*>(NodeBytes(*Next).data() + Next->Length);
  return Next->Kind == MEDIA_FW_VOL_FILEPATH_DEVICE_PATH::Kind && End->Kind == END_ENTIRE_NODE;
}

/// Network paths match whatever addresses the interface took: IP and URI nodes by kind alone.
bool SameLoadFilePath(const PathNode* Left, const PathNode* Right) {
  const auto Significant = [](const PathNode& Node) { return Node.Kind != DNS_NODE; };
  auto LeftNodes = PathNodes(Left) | std::views::filter(Significant);
  auto RightNodes = PathNodes(Right) | std::views::filter(Significant);
  auto L = LeftNodes.begin();
  auto R = RightNodes.begin();
  for (; L != LeftNodes.end() && R != RightNodes.end(); ++L, ++R) {
    const PathNode& A = *L;
    const PathNode& B = *R;
    if (A.Kind == IPV4_NODE || A.Kind == IPV6_NODE || A.Kind == URI_NODE) {
      if (A.Kind != B.Kind) {
        return false;
      }
    } else if (!SameBytes(NodeBytes(A), NodeBytes(B))) {
      return false;
    }
  }
  return L == LeftNodes.end() && R == RightNodes.end();
}

/// The Block I/O handle of the RAM disk that the loader registered below itself.
Result<const PathNode*> BmExpandNetworkFileSystem(EFI_HANDLE LoadFileHandle) {
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_BLOCK_IO_PROTOCOL>())) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (Path == nullptr) {
      continue;
    }
    const auto Loader = LocateOnPath(EFI_LOAD_FILE_PROTOCOL::Guid, Path);
    if (Loader && Loader->Handle == LoadFileHandle &&
        Loader->Remaining->Kind == MEDIA_RAM_DISK_DEVICE_PATH::Kind) {
      return Path;
    }
  }
  return EFI_NOT_FOUND;
}

Result<DevicePath> ExpandLoadFile(EFI_HANDLE LoadFileHandle, const PathNode* FilePath) {
  auto* LoadFile = TRY(ProtocolOn<EFI_LOAD_FILE_PROTOCOL>(LoadFileHandle));
  auto* Path = const_cast<PathNode*>(FilePath);
  UINTN Size = 0;
  const EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Path, true, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return DevicePath::CopyOf(DevicePathFromHandle(LoadFileHandle));
  }
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return EFI_NOT_FOUND;
  }
  // A disk image: it goes into reserved pages, which the loader registers as a RAM disk below
  // itself. The pages belong to the RAM disk from then on, until BmDestroyRamDisk.
  auto Image = TRY(Pages::Allocate(Size, EfiReservedMemoryType));
  TRY(LoadFile->LoadFile(LoadFile, Path, true, &Size, Image.Memory().data()));
  const auto BlockIoPath = BmExpandNetworkFileSystem(LoadFileHandle);
  if (!BlockIoPath) {
    return BlockIoPath.Status();
  }
  std::ignore = Image.Release();
  auto Expanded = BmExpandMediaDevicePath(*BlockIoPath, nullptr);
  if (!Expanded) {
    if (const auto RamDisk = BmGetRamDiskDevicePath(*BlockIoPath)) {
      BmDestroyRamDisk(RamDisk->Get());
    }
  }
  return Expanded;
}

Result<DevicePath> ExpandLoadFiles(const PathNode* FilePath) {
  if (const auto Found = LocateOnPath(EFI_LOAD_FILE_PROTOCOL::Guid, FilePath);
      Found && Found->Remaining->Kind == END_ENTIRE_NODE) {
    return ExpandLoadFile(Found->Handle, FilePath);
  }
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_LOAD_FILE_PROTOCOL>())) {
    if (SameLoadFilePath(DevicePathFromHandle(Handle), FilePath)) {
      return ExpandLoadFile(Handle, FilePath);
    }
  }
  return EFI_NOT_FOUND;
}

Result<DevicePath> ExpandUriPath(const PathNode* FilePath, const PathNode* FullPath) {
  EfiBootManagerConnectAll();
  CandidateWalk Walk(FullPath);
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_LOAD_FILE_PROTOCOL>())) {
    auto Candidate = ExpandLoadFile(Handle, FilePath);
    if (!Candidate) {
      continue;
    }
    if (Walk.Offer(*Candidate)) {
      return Candidate;
    }
    // A disk image that is not the one asked for would keep its pages for the rest of the boot.
    if (const auto RamDisk = BmGetRamDiskDevicePath(Candidate->Get())) {
      BmDestroyRamDisk(RamDisk->Get());
    }
  }
  return EFI_NOT_FOUND;
}

const PathNode* FindUsbShortForm(const PathNode* Path) {
  for (const PathNode& Node : PathNodes(Path)) {
    if (Node.Kind == USB_CLASS_NODE || Node.Kind == USB_WWID_NODE) {
      return &Node;
    }
  }
  return nullptr;
}

Result<Buffer> ReadFileOnPath(const PathNode* FullPath) {
  const auto Found = LocateOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, FullPath);
  if (!Found) {
    // A LoadFile handle, whose driver supplies the image.
    const auto Loader = TRY(LocateOnPath(EFI_LOAD_FILE_PROTOCOL::Guid, FullPath));
    auto* LoadFile = TRY(ProtocolOn<EFI_LOAD_FILE_PROTOCOL>(Loader.Handle));
    auto* Remaining = const_cast<PathNode*>(Loader.Remaining);
    const auto Read = [&](UINTN* Size, void* Data) {
      return LoadFile->LoadFile(LoadFile, Remaining, true, Size, Data);
    };
    return ReadSized<UINT8>(Read);
  }
  StringBuilder Name;
  for (const PathNode& Node : PathNodes(Found->Remaining)) {
    if (Node.Kind != FILE_PATH_NODE) {
      return EFI_NOT_FOUND;
    }
    const Bytes Text = NodeBytes(Node).subspan(sizeof(PathNode));
    for (UINTN Offset = 0; Offset + sizeof(CHAR16) <= Text.size(); Offset += sizeof(CHAR16)) {
      const CHAR16 Character = *ReadAt<CHAR16>(Text, Offset);
      if (Character == 0) {
        break;
      }
      Name.Append(Character);
    }
  }
  const String FileName = TRY(Name.Finish());
  return ReadFileFromHandle(Found->Handle, FileName.CStr());
}

}  // namespace

Result<Vector<Bytes>> SplitPathInstances(Bytes Data) {
  Vector<Bytes> Instances;
  ByteReader Reader(Data);
  Bytes Start = Data;
  UINTN Length = 0;
  while (true) {
    const auto Header = Reader.Read<PathNode>();
    if (!Header || Header->Length < sizeof(PathNode) ||
        EFI_ERROR(Reader.Skip(Header->Length - sizeof(PathNode)))) {
      return EFI_INVALID_PARAMETER;
    }
    if (Header->Kind == END_ENTIRE_NODE || Header->Kind == END_INSTANCE_NODE) {
      TRY(Instances.Append(Start.first(Length)));
      if (Header->Kind == END_ENTIRE_NODE) {
        // The path must fill the variable: bytes behind its end are no cache of ours.
        if (!Reader.Rest().empty()) {
          return EFI_INVALID_PARAMETER;
        }
        return Instances;
      }
      Start = Reader.Rest();
      Length = 0;
    } else {
      Length += Header->Length;
    }
  }
}

Result<Buffer> BmCachePartitionDevicePath(Bytes Cache, const PathNode* Path) {
  const Bytes Front = PathBytes(Path);
  const auto Instances = SplitPathInstances(Cache).ValueOr({});
  Vector<Bytes> Kept;
  TRY(Kept.Append(Front));
  for (const Bytes Instance : Instances) {
    if (Kept.size() == HddpMostInstances) {
      break;
    }
    const auto Start = Slice(Instance, 0, Front.size());
    if (!(Start && SameBytes(*Start, Front))) {
      TRY(Kept.Append(Instance));
    }
  }
  UINTN Size = 0;
  for (const Bytes Instance : Kept) {
    Size += Instance.size() + sizeof(PathNode);
  }
  auto Joined = TRY(Buffer::Allocate(Size));
  ByteWriter Writer(Joined);
  for (UINTN Index = 0; Index < Kept.size(); Index++) {
    Writer.Append(Kept[Index]);
    Writer.Write(Index + 1 == Kept.size() ? EndNode
                                          : PathNode{END_INSTANCE_NODE, sizeof(PathNode)});
  }
  TRY(Writer.Finish());
  return Joined;
}

bool BmMatchPartitionDevicePathNode(const PathNode* BlockIoPath,
                                    const HARDDRIVE_DEVICE_PATH& HardDriveNode) {
  for (const PathNode& Node : PathNodes(BlockIoPath)) {
    const auto* Drive = NodeAs<HARDDRIVE_DEVICE_PATH>(Node);
    if (Drive != nullptr && Drive->PartitionNumber == HardDriveNode.PartitionNumber &&
        Drive->MBRType == HardDriveNode.MBRType &&
        Drive->SignatureType == HardDriveNode.SignatureType &&
        SameBytes(Drive->Signature, HardDriveNode.Signature)) {
      return true;
    }
  }
  return false;
}

bool IsEfiApplicationImage(Bytes File) {
  if (File.size() < DosHeaderSize || File[0] != 'M' || File[1] != 'Z') {
    return false;
  }
  const UINT32 PeOffset = *ReadAt<UINT32>(File, PeHeaderOffsetField);
  if (!FitsWithin(PeOffset, PeHeadersNeeded, File.size())) {
    return false;
  }
  const Bytes Pe = File.subspan(PeOffset);
  constexpr UINT8 Signature[] = {'P', 'E', 0, 0};
  const UINT16 Magic = *ReadAt<UINT16>(Pe, PeMagicOffset);
  return SameBytes(Pe.first(4), Signature) && (Magic == PeMagic32 || Magic == PeMagic64) &&
         *ReadAt<UINT16>(Pe, PeSubsystemOffset) == SubsystemEfiApplication;
}

EFI_STATUS GetVolumeLabel(EFI_HANDLE FileSystemHandle, String& Label) {
  if (FileSystemHandle == nullptr || !Label.IsEmpty()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* FileSystem = ProtocolOn<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(FileSystemHandle).ValueOr(nullptr);
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (FileSystem == nullptr || EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return EFI_INVALID_PARAMETER;
  }
  const File Closer(Root);
  UINTN Size = 0;
  Ignore(Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, nullptr));
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto Info = TRY(PoolArray<CHAR16>::Allocate(DivideRoundingUp(Size, sizeof(CHAR16))));
  TRY(Root->GetInfo(Root, &EFI_FILE_SYSTEM_VOLUME_LABEL_ID, &Size, Info.data()));
  // The information is the bare label, whose terminator a driver may leave out.
  const StringView Text(Info.data(), Info.size());
  Label = TRY(String::From(Text.substr(0, Text.find(CHAR16{0}))));
  return EFI_SUCCESS;
}

Result<DevicePath> BmExpandMediaDevicePath(const PathNode* DevicePath, const PathNode* FullPath) {
  if (Reaches<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(DevicePath) &&
      ReachesExactly(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, DevicePath)) {
    if (FullPath != nullptr) {
      return EFI_NOT_FOUND;
    }
    return BootFileOf(TRY(LocateOnPath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, DevicePath)).Handle);
  }
  const auto Disk = TRY(LocateOnPath(EFI_BLOCK_IO_PROTOCOL::Guid, DevicePath));
  Ignore(gBS->ConnectController(Disk.Handle, nullptr, nullptr, true));
  // A read tells a removable drive to look for a new medium; the data is not needed.
  if (auto* BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Disk.Handle).ValueOr(nullptr)) {
    if (auto Block = Buffer::Allocate(std::max<UINT32>(BlockIo->Media->BlockSize, 1))) {
      Ignore(
          BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Block->size(), Block->data()));
    }
  }
  const Bytes Wanted = PathBytes(DevicePath);
  CandidateWalk Walk(FullPath);
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>())) {
    if (IsFilteredVolume(Handle)) {
      continue;
    }
    const auto Start = Slice(PathBytes(DevicePathFromHandle(Handle)), 0, Wanted.size());
    if (!Start || !SameBytes(*Start, Wanted)) {
      continue;
    }
    auto Candidate = TRY(BootFileOf(Handle));
    if (Walk.Offer(Candidate)) {
      return Candidate;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {

Result<DevicePath> ExpandCachedHit(const PathNode* Instance, const PathNode* FilePath) {
  // The rest of the short-form path follows its hard-drive node.
  const auto* Tail =
      reinterpret_cast<const PathNode*>(NodeBytes(*FilePath).data() + FilePath->Length);
  const auto Candidate = TRY(Append(Instance, Tail));
  return BmGetNextLoadOptionDevicePath(Candidate.Get(), nullptr);
}

void RememberPartition(Bytes Cache, const PathNode* Path) {
  if (const auto Updated = BmCachePartitionDevicePath(Cache, Path)) {
    Ignore(SetVariable(HddpVariable, VARIABLE_NV_BS, *Updated));
  }
}

}  // namespace

Result<DevicePath> BmExpandPartitionDevicePath(const PathNode* FilePath) {
  const auto* Drive = NodeAs<HARDDRIVE_DEVICE_PATH>(*FilePath);
  if (Drive == nullptr) {
    return EFI_NOT_FOUND;
  }
  Buffer Cache = GetVariable(HddpVariable).ValueOr({});
  auto Instances = SplitPathInstances(Cache);
  if (!Cache.empty() && !Instances) {
    Ignore(DeleteVariable(HddpVariable));
    Cache = {};
  }
  if (Instances) {
    for (UINTN Index = 0; Index < Instances->size(); Index++) {
      const auto Instance = TRY(DevicePath::Join({(*Instances)[Index]}));
      if (!BmMatchPartitionDevicePathNode(Instance.Get(), *Drive) ||
          EFI_ERROR(EfiBootManagerConnectDevicePath(Instance.Get()))) {
        continue;
      }
      auto Hit = ExpandCachedHit(Instance.Get(), FilePath);
      if (!Hit) {
        continue;
      }
      if (Index != 0) {
        RememberPartition(Cache, Instance.Get());
      }
      return Hit;
    }
  }
  EfiBootManagerConnectAll();
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_BLOCK_IO_PROTOCOL>())) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (Path == nullptr || !BmMatchPartitionDevicePathNode(Path, *Drive)) {
      continue;
    }
    auto Hit = ExpandCachedHit(Path, FilePath);
    if (Hit) {
      RememberPartition(Cache, Path);
      return Hit;
    }
  }
  return EFI_NOT_FOUND;
}

Result<DevicePath> BmGetNextLoadOptionDevicePath(const PathNode* FilePath,
                                                 const PathNode* FullPath) {
  if (FilePath == nullptr || !IsDevicePathValid(FilePath)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ReachesExactly(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::Guid, FilePath) ||
      ReachesExactly(EFI_BLOCK_IO_PROTOCOL::Guid, FilePath)) {
    return BmExpandMediaDevicePath(FilePath, FullPath);
  }
  if (FilePath->Kind == HARDDRIVE_DEVICE_PATH::Kind) {
    if (FullPath != nullptr) {
      return EFI_NOT_FOUND;
    }
    return BmExpandPartitionDevicePath(FilePath);
  }
  if (FilePath->Kind == FILE_PATH_NODE) {
    return ExpandFilePath(FilePath, FullPath);
  }
  if (FilePath->Kind == URI_NODE) {
    return ExpandUriPath(FilePath, FullPath);
  }
  if (const PathNode* ShortForm = FindUsbShortForm(FilePath);
      ShortForm != nullptr && !Reaches<EFI_USB_IO_PROTOCOL>(FilePath)) {
    if (ShortForm == FilePath) {
      Ignore(BmConnectUsbShortFormDevicePath(FilePath));
    }
    return ExpandUsbPath(FilePath, FullPath, *ShortForm);
  }
  if (FullPath != nullptr) {
    return EFI_NOT_FOUND;
  }
  if (IsFvFilePath(FilePath)) {
    return AdjustFvFilePath(FilePath);
  }
  if (Reaches<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(FilePath)) {
    return DevicePath::CopyOf(FilePath);
  }
  return ExpandLoadFiles(FilePath);
}

Result<DevicePath> BmFullPathAsGiven(const PathNode* FilePath, const PathNode* FullPath) {
  if (FilePath == nullptr || !IsDevicePathValid(FilePath)) {
    return EFI_INVALID_PARAMETER;
  }
  if (FullPath != nullptr) {
    return EFI_NOT_FOUND;
  }
  return DevicePath::CopyOf(FilePath);
}

Result<Buffer> BmGetNextLoadOptionBuffer(const PathNode* FilePath, DevicePath& FullPath,
                                         PathExpander Expand) {
  const PathNode* After = FullPath.Get();
  DevicePath Previous = std::move(FullPath);
  FullPath = {};
  for (auto Next = Expand(FilePath, After); Next; Next = Expand(FilePath, Previous.Get())) {
    Previous = *std::move(Next);
    // A file of a firmware volume is loaded by the firmware itself, from its full path.
    if (Reaches<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Previous.Get())) {
      FullPath = std::move(Previous);
      return Buffer();
    }
    auto File = ReadFileOnPath(Previous.Get());
    if (File && IsEfiApplicationImage(*File)) {
      FullPath = std::move(Previous);
      return File;
    }
    if (const auto RamDisk = BmGetRamDiskDevicePath(Previous.Get())) {
      BmDestroyRamDisk(RamDisk->Get());
    }
  }
  return EFI_NOT_FOUND;
}

Result<DevicePath> BmGetRamDiskDevicePath(const PathNode* FilePath) {
  const auto Loader = TRY(LocateOnPath(EFI_LOAD_FILE_PROTOCOL::Guid, FilePath));
  for (const PathNode& Node : PathNodes(Loader.Remaining)) {
    if (Node.Kind == MEDIA_RAM_DISK_DEVICE_PATH::Kind) {
      const Bytes Whole = PathBytes(FilePath);
      const UINTN Through = NodeBytes(Node).data() + Node.Length - Whole.data();
      return DevicePath::Join({Whole.first(Through)});
    }
  }
  return EFI_NOT_FOUND;
}

void BmDestroyRamDisk(const PathNode* RamDiskPath) {
  const auto RamDisk = LocateCached<EFI_RAM_DISK_PROTOCOL>();
  const MEDIA_RAM_DISK_DEVICE_PATH* Node = nullptr;
  for (const PathNode& Each : PathNodes(RamDiskPath)) {
    Node = NodeAs<MEDIA_RAM_DISK_DEVICE_PATH>(Each) ?: Node;
  }
  if (!RamDisk || Node == nullptr || Node->EndingAddress < Node->StartingAddress) {
    return;
  }
  Ignore((*RamDisk)->Unregister(const_cast<PathNode*>(RamDiskPath)));
  const UINT64 Size = Node->EndingAddress - Node->StartingAddress + 1;
  Ignore(gBS->FreePages(Node->StartingAddress, DivideRoundingUp(Size, 4096)));
}

void EfiBootManagerConnectAll() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    // A controller need not have a device path of its own for a driver to start on it.
    for (const EFI_HANDLE Handle : HandleList::Adopt(Handles, Count)) {
      Ignore(gBS->ConnectController(Handle, nullptr, nullptr, true));
    }
  }
  if (const auto* Dxe =
          static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID))) {
    Ignore(Dxe->Dispatch());
  }
}

EFI_STATUS EfiBootManagerConnectDevicePath(const PathNode* DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Previous = nullptr;
  while (true) {
    const auto Found = LocateOnPath(EFI_DEVICE_PATH_PROTOCOL::Guid, DevicePath);
    if (!Found) {
      return Found.Status();
    }
    if (Found->Handle == Previous) {
      // No driver took the next step; one that was waiting for this controller may run now.
      const EFI_TPL Current = gBS->RaiseTPL(TPL_HIGH_LEVEL);
      gBS->RestoreTPL(Current);
      const auto* Dxe = static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
      if (Current != TPL_APPLICATION || Dxe == nullptr) {
        return EFI_NOT_FOUND;
      }
      // Dispatch fails once no driver is left to run, which ends the loop.
      TRY(Dxe->Dispatch());
    }
    Previous = Found->Handle;
    const bool AtEnd = Found->Remaining->Kind == END_ENTIRE_NODE;
    Ignore(
        gBS->ConnectController(Found->Handle, nullptr, AtEnd ? nullptr : Found->Remaining, false));
    if (AtEnd) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS BmConnectUsbShortFormDevicePath(const PathNode* DevicePath) {
  if (DevicePath == nullptr ||
      (DevicePath->Kind != USB_CLASS_NODE && DevicePath->Kind != USB_WWID_NODE)) {
    return EFI_INVALID_PARAMETER;
  }
  bool Connected = false;
  for (const EFI_HANDLE Handle : HandlesWith<EFI_PCI_IO_PROTOCOL>().ValueOr({})) {
    auto* PciIo = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    PCI_CLASS_CODE Class{};
    if (PciIo == nullptr ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(Class),
                                  &Class)) ||
        Class.BaseClass != PCI_CLASS_SERIAL_BUS || Class.SubClass != PCI_SUBCLASS_USB) {
      continue;
    }
    Connected |= !EFI_ERROR(gBS->ConnectController(Handle, nullptr, DevicePath, false));
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}
