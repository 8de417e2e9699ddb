// The families differ in where they keep the identity; the tests run in the order that tells
// families apart, first that holds wins.
#include "camera-update/camera_image.h"

namespace {

std::optional<UINT8> ByteAt(Bytes Image, UINT64 Offset) {
  if (Offset >= Image.size()) {
    return std::nullopt;
  }
  return Image[Offset];
}

bool ByteIs(Bytes Image, UINT64 Offset, UINT8 Value) { return ByteAt(Image, Offset) == Value; }

bool HasAt(Bytes Image, UINT64 Offset, std::initializer_list<UINT8> Expected) {
  const auto Found = Slice(Image, Offset, Expected.size());
  return Found && std::ranges::equal(*Found, Expected);
}

bool HasAt(Bytes Image, UINT64 Offset, std::string_view Letters) {
  const auto Found = Slice(Image, Offset, Letters.size());
  return Found && std::ranges::equal(*Found, Letters, {}, {}, [](char C) { return UINT8(C); });
}

Result<UINT16> ReadBigEndian16(Bytes Image, UINT64 Offset) {
  return std::byteswap(TRY(ReadAt<UINT16>(Image, Offset)));
}

/// The identity's three little-endian fields at First, First + 2 and First + 4.
Result<CAMERA_IMAGE_INFO> IdentityAt(Bytes Image, UINT64 First) {
  return CAMERA_IMAGE_INFO{.VendorId = TRY(ReadAt<UINT16>(Image, First)),
                           .ProductId = TRY(ReadAt<UINT16>(Image, TRY(CheckedAdd(First, 2)))),
                           .Version = TRY(ReadAt<UINT16>(Image, TRY(CheckedAdd(First, 4))))};
}

enum class DescriptorKind { Usb2, Usb3 };

/// The device descriptors that an image embeds: the 8 bytes up to bMaxPacketSize0, then the
/// identity.
bool IsDescriptor(Bytes Image, UINT64 Offset, DescriptorKind Kind) {
  if (Kind == DescriptorKind::Usb3) {
    return HasAt(Image, Offset, {0x12, 0x01, 0x00, 0x03, 0xEF, 0x02, 0x01, 0x09});
  }
  return HasAt(Image, Offset, {0x12, 0x01}) &&
         HasAt(Image, Offset + 3, {0x02, 0xEF, 0x02, 0x01, 0x40}) && Image[Offset + 2] <= 1;
}

/// The identity of the Hit-th (from 1) descriptor that starts in [From, To) and whose identity
/// lies within the image; nothing when there are fewer.
std::optional<CAMERA_IMAGE_INFO> FindDescriptor(Bytes Image, UINT64 From, UINT64 To,
                                                DescriptorKind Kind, UINTN Hit) {
  for (UINT64 Offset = From; Offset < std::min<UINT64>(To, Image.size()); Offset++) {
    if (IsDescriptor(Image, Offset, Kind)) {
      if (const auto Identity = IdentityAt(Image, Offset + 8); Identity && --Hit == 0) {
        return *Identity;
      }
    }
  }
  return std::nullopt;
}

/// Two pointer bytes in a table, at the index that the family gives, lead to the identity record.
Result<CAMERA_IMAGE_INFO> TableWalk(Bytes Image, UINT8 Index) {
  const UINT64 Table = UINT64{TRY(ReadAt<UINT8>(Image, 4))} * 256;
  const UINT64 Entry = Table + TRY(ReadAt<UINT8>(Image, 5)) + Index;
  const UINT8 High = TRY(ReadAt<UINT8>(Image, Entry));
  const UINT8 Low = TRY(ReadAt<UINT8>(Image, Entry + 1));
  return IdentityAt(Image, UINT64{High} * 256 + Low + 10);
}

Result<CAMERA_IMAGE_INFO> LinkedRecord(Bytes Image) {
  const UINT16 Table = TRY(ReadBigEndian16(Image, 4));
  const UINT16 Record = TRY(ReadBigEndian16(Image, UINT64{Table} + 22));
  const UINT16 Flags = TRY(ReadBigEndian16(Image, Table));
  const UINT8 Layout = TRY(ReadAt<UINT8>(Image, UINT64{Flags} + 1));
  return IdentityAt(Image, UINT64{Record} + ((Layout & 1) != 0 ? 10 : 30));
}

Result<CAMERA_IMAGE_INFO> UsbThreeOrTable(Bytes Image) {
  if (const auto Found = FindDescriptor(Image, 4096, 20480, DescriptorKind::Usb3, 1)) {
    return *Found;
  }
  return TableWalk(Image, 26);
}

/// Kind 'k': a single image, or a boot part at 0x7000 followed by a bank image at 0x8000.
Result<CAMERA_IMAGE_INFO> KindKIdentity(Bytes Image) {
  CAMERA_IMAGE_INFO Info;
  UINT64 Base = 0;
  if (HasAt(Image, 256, "CY") && HasAt(Image, 0x7000, "CY") && HasAt(Image, 0x8100, "DZ")) {
    Info = TRY(IdentityAt(Image, 0x7028));
    Base = 0x8000;
  }
  if (HasAt(Image, Base + 0x2000, "TONY")) {
    if (Base != 0) {
      return Info;
    }
    const auto Stated = IdentityAt(Image, 0x2088);
    if (Stated && Stated->VendorId != 0 && Stated->ProductId != 0 && Stated->Version != 0) {
      return *Stated;
    }
  }
  const UINTN Hit = ByteIs(Image, Base + 250, 0) ? 1 : 2;
  return FindDescriptor(Image, Base, Base + 20480, DescriptorKind::Usb2, Hit).value_or(Info);
}

/// Kind 'q': the identity follows the letters TONY of the block that the header points to.
Result<CAMERA_IMAGE_INFO> KindQIdentity(Bytes Image) {
  const UINT8 Secure = TRY(GetSecureImageKind(Image.first(std::min<UINTN>(Image.size(), 0x10000))));
  const UINT64 Base = Secure == 3 ? 0x3000 : 0;
  const UINT64 Block = TRY(ReadBigEndian32(Image, 296, Base)) & 0xFFFFF;
  if (HasAt(Image, Block, "TONY")) {
    return IdentityAt(Image, Block + 136);
  }
  const UINTN Hit = ByteIs(Image, Base + 250, 1) ? 1 : 2;
  return FindDescriptor(Image, 0, 0x10000, DescriptorKind::Usb2, Hit).value_or(CAMERA_IMAGE_INFO{});
}

UINT8 XorOf(Bytes Image, UINTN Count) {
  UINT8 Sum = 0x78;
  for (const UINT8 Byte : Image.first(Count)) {
    Sum ^= Byte;
  }
  return Sum;
}

bool IsBlankOrZero(std::optional<UINT8> Byte) { return Byte == 0x00 || Byte == 0xFF; }

}  // namespace

CameraImageKind GetImageKind(Bytes Image) {
  if (HasAt(Image, 256, {0x95, 0x27})) {
    return 'q';
  }
  if (HasAt(Image, 0, {0x95, 0x28}) && IsBlankOrZero(ByteAt(Image, 256)) &&
      IsBlankOrZero(ByteAt(Image, 257))) {
    const auto Family = ByteAt(Image, 10);
    return Family == 0x3E ? 't' : Family == 0x41 ? 's' : UnknownImageKind;
  }
  // A boot block before a secure header, with a check byte over its start.
  if (HasAt(Image, 2, {0x41, 0xFF}) && HasAt(Image, 4096, {0x95, 0x28})) {
    return ByteIs(Image, 63, XorOf(Image, 58)) ? 's' : UnknownImageKind;
  }
  if (HasAt(Image, 2, {0x3E, 0xFF}) && HasAt(Image, 4096, {0x95, 0x28})) {
    return ByteIs(Image, 63, XorOf(Image, 62)) ? 't' : UnknownImageKind;
  }
  const auto Model = ByteAt(Image, 1);
  if (ByteIs(Image, 0, 0x89) && (Model == 25 || Model == 26 || Model == 27)) {
    return HasAt(Image, 62, "IT") ? 'm' : Model == 27 ? 'n' : Model == 26 ? 'o' : 'l';
  }
  if (HasAt(Image, 11, "2630")) {
    return 'j';
  }
  const auto Head = Slice(Image, 0, 4);
  const auto Gap = Slice(Image, 6, 5);
  if (Head && Gap && std::ranges::none_of(*Head, [](UINT8 B) { return B == 0xFF; }) &&
      std::ranges::all_of(*Gap, [](UINT8 B) { return B == 0xFF; })) {
    return 'j';
  }
  if (ByteIs(Image, 0, 0x89)) {
    if (Model == 23 || Model == 24) {
      return 'g';
    }
    if (Model == 22) {
      return ByteIs(Image, 26497, 18) ? 'e' : 'h';
    }
    if (Model == 38) {
      return 'i';
    }
  }
  if (ByteIs(Image, 0x8000, 18)) {
    return 'c';
  }
  if (ByteIs(Image, 46849, 18)) {
    return 'd';
  }
  if (ByteIs(Image, 26497, 18)) {
    return 'e';
  }
  if (HasAt(Image, 256, "CY") || HasAt(Image, 256, "DZ") ||
      (HasAt(Image, 256, {0, 0}) && HasAt(Image, 0x6100, "CY"))) {
    return 'k';
  }
  return UnknownImageKind;
}

Result<CAMERA_IMAGE_INFO> GetImageInfoFromMarkers(Bytes Image) {
  const CameraImageKind Kind = GetImageKind(Image);
  switch (Kind) {
    case UnknownImageKind:
      return EFI_UNSUPPORTED;
    case 'd':
      return IdentityAt(Image, 46858);
    case 'j':
      return UsbThreeOrTable(Image);
    case 'i':
      return TableWalk(Image, 26);
    case 'g':
      return TableWalk(Image, 22);
    case 'l':
    case 'n':
    case 'o':
      return LinkedRecord(Image);
    case 'm':
      return CAMERA_IMAGE_INFO{.VendorId = 0x004C, .ProductId = 0x0040, .Version = 0x0042};
    default:
      break;
  }
  if (HasAt(Image, 0, {0x89, 0x16})) {
    return Kind == 'e' ? IdentityAt(Image, 26506) : TableWalk(Image, 22);
  }
  switch (Kind) {
    case 'f':
      return EFI_UNSUPPORTED;
    case 'k':
      return KindKIdentity(Image);
    case 'q':
      return KindQIdentity(Image);
    default:
      return EFI_LOAD_ERROR;
  }
}

Result<CAMERA_IMAGE_INFO> ParseCameraImage(Bytes Image) {
  if (Image.size() >= sizeof(UFD_TRAILER)) {
    const auto Trailer = *ReadAt<UFD_TRAILER>(Image, Image.size() - sizeof(UFD_TRAILER));
    if (std::ranges::equal(Trailer.Signature, std::string_view("UFD"), {}, {},
                           [](char C) { return UINT8(C); }) &&
        Trailer.Revision == 0x10) {
      return CAMERA_IMAGE_INFO{
          .VendorId = Trailer.VendorId, .ProductId = Trailer.ProductId, .Version = Trailer.Version};
    }
  }
  return GetImageInfoFromMarkers(Image);
}

UINT16 BootModeProductId(CameraImageKind Kind) {
  switch (Kind) {
    case 'd':
      return 0x0B09;
    case 'e':
      return 0x0B01;
    case 'f':
      return 0x2089;
    case 'g':
      return 0x0B13;
    case 'h':
      return 0x2082;
    case 'i':
      return 0x0B10;
    case 'k':
      return 0x0B12;
    case 'l':
    case 'm':
    case 'n':
    case 'o':
      return 0x0B17;
    case 'p':
      return 0x0B18;
    case 'q':
      return 0x0B19;
    default:
      return 0;
  }
}

Result<UINT8> GetSecureImageKind(Bytes Image) {
  constexpr UINTN SmallImage = 0x3000;
  if (HasAt(Image, 0, {0x95, 0x28})) {
    if (Image.size() > SmallImage) {
      return UINT8{3};
    }
    if (const auto Active = ByteAt(Image, offsetof(SECURE_IMAGE_HEADER, ActiveBank))) {
      return static_cast<UINT8>(*Active == 0xFF ? 2 : 3);
    }
  }
  if (HasAt(Image, 256, {0x95, 0x27})) {
    if (const auto Length = ReadBigEndian32(Image, 292)) {
      return static_cast<UINT8>(*Length == 0 ? 1 : 0);
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS SwapSecureHeader(SECURE_IMAGE_HEADER& Header) {
  if (Header.BankCount > std::size(Header.Banks)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Header.Magic = std::byteswap(Header.Magic);
  Header.HeaderVersion = std::byteswap(Header.HeaderVersion);
  for (SECURE_IMAGE_BANK& Bank : std::span(Header.Banks).first(Header.BankCount)) {
    Bank.FirmwareVersion = std::byteswap(Bank.FirmwareVersion);
    Bank.FlashStart = std::byteswap(Bank.FlashStart);
    Bank.Flags = std::byteswap(Bank.Flags);
  }
  return EFI_SUCCESS;
}

Result<UINT64> GetActiveBankVersion(Bytes Image) {
  const auto Kind = GetSecureImageKind(Image);
  if (!Kind || *Kind != 3) {
    return UINT64{0};
  }
  auto Header = TRY(ReadAt<SECURE_IMAGE_HEADER>(Image));
  TRY(SwapSecureHeader(Header));
  const UINT8 Active = Header.ActiveBank == NoActiveBank ? 0 : Header.ActiveBank;
  if (Active >= Header.BankCount) {
    return EFI_VOLUME_CORRUPTED;
  }
  return UINT64{Header.Banks[Active].FirmwareVersion};
}

Result<UINT32> ReadBigEndian32(Bytes Data, UINT64 Offset, UINT64 Base) {
  return std::byteswap(TRY(ReadAt<UINT32>(Data, TRY(CheckedAdd(Offset, Base)))));
}
