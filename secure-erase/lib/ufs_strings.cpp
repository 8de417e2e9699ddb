#include "secure-erase/lib/ufs_strings.h"

#include "framework/device_path.h"
#include "framework/uefi/storage.h"

namespace {

constexpr UINT8 DeviceDescriptor = 0x00;
constexpr UINT8 StringDescriptor = 0x05;
constexpr UINT32 DeviceDescriptorSize = 66;
constexpr UINT32 StringDescriptorSize = 254;
/// Where the device descriptor keeps the index of each string.
constexpr UINTN StringIndexOffsets[] = {0x14, 0x15, 0x16};
constexpr UINTN StringHeaderSize = 2;
/// A string descriptor holds at most this many characters.
constexpr UINTN LongestString = (StringDescriptorSize - StringHeaderSize) / sizeof(CHAR16);

/// The device config service of the controller above the handle; null when it is installed
/// without an interface.
Result<EFI_UFS_DEVICE_CONFIG_PROTOCOL*> DeviceConfigOf(EFI_HANDLE Handle) {
  const PathNode* Path = DevicePathFromHandle(Handle);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Controller = nullptr;
  TRY(gBS->LocateDevicePath(&EFI_UFS_DEVICE_CONFIG_PROTOCOL::Guid, &Path, &Controller));
  void* Interface = nullptr;
  TRY(gBS->HandleProtocol(Controller, &EFI_UFS_DEVICE_CONFIG_PROTOCOL::Guid, &Interface));
  return static_cast<EFI_UFS_DEVICE_CONFIG_PROTOCOL*>(Interface);
}

EFI_STATUS ReadDescriptor(EFI_UFS_DEVICE_CONFIG_PROTOCOL& Config, UINT8 Id, UINT8 Index,
                          MutableBytes& Data) {
  UINT32 Size = static_cast<UINT32>(Data.size());
  TRY(Config.RwUfsDescriptor(&Config, /*Read=*/1, Id, Index, /*Selector=*/0, Data.data(), &Size));
  Data = Data.first(std::min<UINTN>(Size, Data.size()));
  return EFI_SUCCESS;
}

/// The characters of a string descriptor: its length byte, a type byte, then big-endian UTF-16.
EFI_STATUS DecodeString(Bytes Descriptor, std::span<CHAR16> Text) {
  if (Descriptor.size() < StringHeaderSize || Descriptor[0] < StringHeaderSize) {
    return EFI_DEVICE_ERROR;
  }
  ByteReader Reader(
      TRY(Slice(Descriptor, StringHeaderSize,
                std::min<UINTN>(Descriptor[0], Descriptor.size()) - StringHeaderSize)));
  UINTN Length = 0;
  while (Length + 1 < Text.size()) {
    auto Character = Reader.ReadBigEndian<UINT16>();
    if (!Character) {
      break;
    }
    Text[Length++] = *Character;
  }
  while (Length > 0 && Text[Length - 1] == u' ') {
    Length--;
  }
  std::ranges::fill(Text.subspan(Length), 0);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadUfsDescriptorString(EFI_HANDLE Handle, UINTN Which, std::span<CHAR16> Text) {
  if (Handle == nullptr || Text.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Config = TRY(DeviceConfigOf(Handle));
  if (Config == nullptr) {
    return EFI_SUCCESS;
  }
  UINT8 Device[DeviceDescriptorSize] = {};
  MutableBytes DeviceData(Device);
  TRY(ReadDescriptor(*Config, DeviceDescriptor, 0, DeviceData));
  const UINTN Offset = StringIndexOffsets[Which < std::size(StringIndexOffsets) ? Which : 0];
  const UINT8 Index = TRY(ReadAt<UINT8>(DeviceData, Offset));

  UINT8 String[StringDescriptorSize] = {};
  MutableBytes StringData(String);
  TRY(ReadDescriptor(*Config, StringDescriptor, Index, StringData));
  return DecodeString(StringData, Text);
}

EFI_STATUS ReadUfsDescriptorAsciiString(EFI_HANDLE Handle, UINTN Which, std::span<CHAR8> Text) {
  if (Text.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // Room for the longest string, so that only the caller's buffer decides where a text is cut.
  std::array<CHAR16, LongestString + 1> Work{};
  TRY(ReadUfsDescriptorString(Handle, Which, Work));
  const auto Wide = FieldText(Work);
  const UINTN Length = std::min(Wide.size(), Text.size() - 1);
  std::ranges::transform(Wide.substr(0, Length), Text.begin(), ConvertCharacter<CHAR8, CHAR16>);
  std::ranges::fill(Text.subspan(Length), 0);
  return EFI_SUCCESS;
}
