// Device paths. One from outside (a variable, a disk) must pass CheckDevicePath before any other
// use.
#pragma once

#include "framework/protocol.h"
#include "framework/text.h"

using PathNode = EFI_DEVICE_PATH_PROTOCOL;

inline constexpr PathNode EndNode{END_ENTIRE_NODE, sizeof(PathNode)};

inline Bytes NodeBytes(const PathNode& Node) {
  return {reinterpret_cast<const UINT8*>(&Node), Node.Length};
}

/// The nodes of a path, without its end node. A node shorter than its header ends the walk too.
class PathNodes {
 public:
  struct Iterator {
    using difference_type = std::ptrdiff_t;
    using value_type = PathNode;

    const PathNode* Node;

    const PathNode& operator*() const { return *Node; }

    Iterator& operator++() {
      Node = reinterpret_cast<const PathNode*>(NodeBytes(*Node).data() + Node->Length);
      return *this;
    }

    void operator++(int) { ++*this; }

    bool operator==(std::default_sentinel_t) const {
      return Node == nullptr || Node->Kind == END_ENTIRE_NODE || Node->Length < sizeof(PathNode);
    }
  };

  /// A null path has no nodes.
  explicit PathNodes(const PathNode* Path) : mPath(Path) {}

  Iterator begin() const { return {mPath}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  const PathNode* mPath;
};

/// The bytes of a path without its end node.
Bytes PathBytes(const PathNode* Path);

/// The path at the start of Data, when its nodes and its end node lie within Data and every file
/// name has a terminator; else EFI_INVALID_PARAMETER.
Result<const PathNode*> CheckDevicePath(Bytes Data);

/// The same test for a path in memory whose size is not known.
bool IsDevicePathValid(const PathNode* Path);

/// Whether Path begins with all the nodes of Prefix.
bool PathStartsWith(const PathNode* Path, const PathNode* Prefix);

bool HasNode(const PathNode* Path, DEVICE_PATH_KIND Kind);

/// Node as a T, or null when it is of another kind or too short.
template <class T>
const T* NodeAs(const PathNode& Node) {
  return Node.Kind == T::Kind && Node.Length >= sizeof(T) ? reinterpret_cast<const T*>(&Node)
                                                          : nullptr;
}

/// The first T of a path, or null.
template <class T>
const T* FindNode(const PathNode* Path) {
  for (const PathNode& Node : PathNodes(Path)) {
    if (const T* Found = NodeAs<T>(Node)) {
      return Found;
    }
  }
  return nullptr;
}

/// A path in the pool.
class DevicePath {
 public:
  DevicePath() = default;

  /// Joins runs of nodes, such as PathBytes(Parent) and AsBytes(Node), and adds the end node.
  static Result<DevicePath> Join(std::initializer_list<Bytes> Runs);
  static Result<DevicePath> CopyOf(const PathNode* Path) { return Join({PathBytes(Path)}); }

  /// The path of a file on the device at Device.
  static Result<DevicePath> OfFile(const PathNode* Device, StringView FileName);

  /// Takes over a pool path that another image handed out. It may be null.
  static DevicePath Adopt(PathNode* Path);

  /// Hands the path to another image, which frees it.
  [[nodiscard]] PathNode* Release() { return reinterpret_cast<PathNode*>(mData.Release()); }

  /// Null for a default-constructed path.
  const PathNode* Get() const { return reinterpret_cast<const PathNode*>(mData.data()); }
  PathNode* Get() { return reinterpret_cast<PathNode*>(mData.data()); }

  /// With the end node.
  Bytes Data() const { return mData; }

 private:
  Buffer mData;
};

/// Null when the handle has none.
const PathNode* DevicePathFromHandle(EFI_HANDLE Handle);

/// The handle with protocol P whose path is the longest prefix of Path.
template <Protocol P>
Result<EFI_HANDLE> HandleOnPath(const PathNode* Path) {
  EFI_HANDLE Handle = nullptr;
  TRY(gBS->LocateDevicePath(&P::Guid, &Path, &Handle));
  return Handle;
}

template <Protocol P>
Result<P*> ProtocolOnPath(const PathNode* Path) {
  return ProtocolOn<P>(TRY(HandleOnPath<P>(Path)));
}

/// The path of a file in the firmware volume that this image was loaded from.
Result<DevicePath> PathInOwnVolume(const EFI_GUID& FileGuid);
