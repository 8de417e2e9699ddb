// Arbitrary bytes go to the device path check. Whatever it accepts is then used as the images use a
// path from outside: walked, searched, copied, compared and printed. A read beyond the input shows
// under the address sanitizer, and a broken promise of the check stops the run.
#include "framework/device_path.h"
#include "framework/print.h"
#include "tests/fake/firmware.h"

namespace {

/// The file name of a file path node, read as a consumer reads it: up to its terminator, which the
/// check promised lies within the node.
StringBuilder& AppendFileName(StringBuilder& Text, const PathNode& Node) {
  const Bytes Name = NodeBytes(Node).subspan(sizeof(PathNode));
  for (UINTN Offset = 0;; Offset += sizeof(CHAR16)) {
    const auto Character = ReadAt<CHAR16>(Name, Offset);
    Assert(static_cast<bool>(Character));
    if (*Character == 0) {
      return Text;
    }
    Text.Append(*Character);
  }
}

void Describe(const PathNode* Path) {
  StringBuilder Text;
  for (const PathNode& Node : PathNodes(Path)) {
    const UINT16 Length =
        Node.Length;  // Format takes references, which a packed field may not bind.
    AppendFormat(Text, u"/%02x.%02X[%d]", Node.Kind.Type, Node.Kind.SubType, Length);
    if (Node.Kind == FILE_PATH_NODE) {
      AppendFileName(Text, Node);
    } else if (const auto* Pci = NodeAs<PCI_DEVICE_PATH>(Node)) {
      AppendFormat(Text, u"Pci(%x,%x)", Pci->Device, Pci->Function);
    } else if (const auto* File = NodeAs<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(Node)) {
      const EFI_GUID Name = File->FvFileName;
      AppendFormat(Text, u"FvFile(%g)", Name);
    }
  }
  Ignore(Text.Finish());
}

void Use(Bytes Input, const PathNode* Path) {
  const Bytes Nodes = PathBytes(Path);
  Assert(Nodes.data() == Input.data() &&
         FitsWithin(0, Nodes.size() + sizeof(EndNode), Input.size()));
  Assert(IsDevicePathValid(Path));
  Describe(Path);
  Ignore(FindNode<PCI_DEVICE_PATH>(Path));
  Ignore(HasNode(Path, USB_NODE));

  const auto Copy = DevicePath::CopyOf(Path);
  Assert(static_cast<bool>(Copy));
  Assert(SameBytes(PathBytes(Copy->Get()), Nodes));
  Assert(PathStartsWith(Path, Copy->Get()) && PathStartsWith(Copy->Get(), Path));
  const auto File = DevicePath::OfFile(Path, u"\\EFI\\BOOT\\BOOTX64.EFI");
  Assert(File && IsDevicePathValid(File->Get()) && PathStartsWith(File->Get(), Path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  const Bytes Input(Data, Size);
  if (const auto Path = CheckDevicePath(Input)) {
    Use(Input, *Path);
  }
  return 0;
}
