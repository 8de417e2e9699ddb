#include "framework/device_path.h"

static bool IsNodeValid(const PathNode& Node) {
  if (Node.Length < sizeof(PathNode)) {
    return false;
  }
  if (Node.Kind == END_ENTIRE_NODE) {
    return Node.Length == sizeof(PathNode);
  }
  // A file name is whole characters, so that its terminator is one of them.
  return Node.Kind != FILE_PATH_NODE ||
         (Node.Length >= sizeof(PathNode) + sizeof(CHAR16) && Node.Length % sizeof(CHAR16) == 0 &&
          IsAllZero(NodeBytes(Node).last(sizeof(CHAR16))));
}

Bytes PathBytes(const PathNode* Path) {
  UINTN Size = 0;
  for (const PathNode& Node : PathNodes(Path)) {
    Size += Node.Length;
  }
  return {reinterpret_cast<const UINT8*>(Path), Size};
}

Result<const PathNode*> CheckDevicePath(Bytes Data) {
  ByteReader Reader(Data);
  while (const auto Header = ReadAt<PathNode>(Reader.Rest())) {
    const auto* Node = reinterpret_cast<const PathNode*>(Reader.Rest().data());
    if (EFI_ERROR(Reader.Skip(Header->Length)) || !IsNodeValid(*Node)) {
      break;
    }
    if (Node->Kind == END_ENTIRE_NODE) {
      return reinterpret_cast<const PathNode*>(Data.data());
    }
  }
  return EFI_INVALID_PARAMETER;
}

bool IsDevicePathValid(const PathNode* Path) {
  const Bytes Nodes = PathBytes(Path);
  return Path != nullptr && CheckDevicePath({Nodes.data(), Nodes.size() + sizeof(EndNode)});
}

bool PathStartsWith(const PathNode* Path, const PathNode* Prefix) {
  const Bytes Wanted = PathBytes(Prefix);
  const auto Start = Slice(PathBytes(Path), 0, Wanted.size());
  return Start && SameBytes(*Start, Wanted);
}

bool HasNode(const PathNode* Path, DEVICE_PATH_KIND Kind) {
  return std::ranges::any_of(PathNodes(Path),
                             [Kind](const PathNode& Node) { return Node.Kind == Kind; });
}

Result<DevicePath> DevicePath::Join(std::initializer_list<Bytes> Runs) {
  UINTN Size = sizeof(EndNode);
  for (const Bytes Run : Runs) {
    Size += Run.size();
  }
  DevicePath Path;
  Path.mData = TRY(Buffer::Allocate(Size));
  ByteWriter Writer(Path.mData);
  for (const Bytes Run : Runs) {
    Writer.Append(Run);
  }
  Writer.Write(EndNode);
  return Path;
}

Result<DevicePath> DevicePath::OfFile(const PathNode* Device, StringView FileName) {
  constexpr CHAR16 Terminator = 0;
  const UINTN Length = sizeof(PathNode) + AsBytes(FileName).size() + sizeof(Terminator);
  if (!std::in_range<UINT16>(Length)) {
    return EFI_INVALID_PARAMETER;
  }
  const PathNode Header{FILE_PATH_NODE, static_cast<UINT16>(Length)};
  return Join({PathBytes(Device), AsBytes(Header), AsBytes(FileName), AsBytes(Terminator)});
}

DevicePath DevicePath::Adopt(PathNode* Path) {
  DevicePath Owner;
  Owner.mData =
      Buffer::Adopt(reinterpret_cast<UINT8*>(Path), PathBytes(Path).size() + sizeof(EndNode));
  return Owner;
}

const PathNode* DevicePathFromHandle(EFI_HANDLE Handle) {
  return ProtocolOn<PathNode>(Handle).ValueOr(nullptr);
}

Result<DevicePath> PathInOwnVolume(const EFI_GUID& FileGuid) {
  const auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File{.FvFileName = FileGuid};
  return DevicePath::Join({PathBytes(DevicePathFromHandle(Image->DeviceHandle)), AsBytes(File)});
}
