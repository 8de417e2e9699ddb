/*
 * Finds a named file in QEMU's fw_cfg directory and reads it through two I/O ports. Selecting an
 * item starts at its first byte and each read of the data port takes the next, so selections and
 * reads must keep their order.
 */
#include "emulation/fw_cfg.h"

#include "framework/hardware.h"

namespace {

constexpr UINT16 SelectorPort = 0x510;
constexpr UINT16 DataPort = 0x511;
constexpr UINT16 SignatureItem = 0x00;
constexpr UINT16 DirectoryItem = 0x19;

/// Its numbers are big-endian.
struct DirectoryEntry {
  UINT32 Size;
  UINT16 Item;
  UINT16 Reserved;
  CHAR8 Name[56];
};

void ReadNext(MutableBytes Data) {
  std::ranges::generate(Data, [] { return IoRead8(DataPort); });
}

template <Record T>
T ReadNext() {
  T Value;
  ReadNext(AsBytes(Value));
  return Value;
}

}  // namespace

Result<Buffer> ReadFwCfgFile(AsciiView Name) {
  IoWrite16(SelectorPort, SignatureItem);
  if (FieldText(ReadNext<std::array<CHAR8, 4>>()) != "QEMU") {
    return EFI_UNSUPPORTED;
  }
  IoWrite16(SelectorPort, DirectoryItem);
  for (UINT32 Left = std::byteswap(ReadNext<UINT32>()); Left > 0; Left--) {
    if (const auto Entry = ReadNext<DirectoryEntry>(); FieldText(Entry.Name) == Name) {
      // Size and Item are swapped from big-endian. Selecting the file loses the place in the
      // directory, which is fine because the search ends here.
      auto Contents = TRY(Buffer::Allocate(std::byteswap(Entry.Size)));
      IoWrite16(SelectorPort, std::byteswap(Entry.Item));
      ReadNext(Contents);
      return Contents;
    }
  }
  return EFI_NOT_FOUND;
}
