// What a Sunplus camera firmware image says about itself: its family, the USB identity that it
// will announce, and its secure header. Pure functions of the image's bytes; every offset is
// checked against the image's size.
#pragma once

#include "framework/bytes.h"

/// Image kinds share their letters with the chip kinds of the controllers that run them.
using CameraImageKind = UINT8;
constexpr CameraImageKind UnknownImageKind = 'u';

struct CAMERA_IMAGE_INFO {
  UINT16 VendorId = 0;
  UINT16 ProductId = 0;
  UINT16 Version = 0;

  bool operator==(const CAMERA_IMAGE_INFO&) const = default;
};

#pragma pack(push, 1)

/// The last 16 bytes of an image that states its identity outright.
struct UFD_TRAILER {
  UINT16 Version;
  UINT16 ProductId;
  UINT16 VendorId;
  UINT8 Reserved1[2];
  UINT8 Signature[3];  // "UFD"
  UINT8 Revision;      // 0x10
  UINT8 Reserved2[4];
};
static_assert(sizeof(UFD_TRAILER) == 16);
static_assert(offsetof(UFD_TRAILER, Signature) == 8 && offsetof(UFD_TRAILER, Revision) == 11);

/// A firmware bank of the secure header, big-endian in flash and in images.
struct SECURE_IMAGE_BANK {
  UINT32 FirmwareVersion;
  UINT32 FlashStart;
  UINT32 Flags;  // a nonzero low byte: the bank may be used
  UINT8 Digest[32];
};
static_assert(sizeof(SECURE_IMAGE_BANK) == 44);

/// The first 100 bytes of an image, or of flash sector 0, that start with 0x95 0x28.
struct SECURE_IMAGE_HEADER {
  UINT16 Magic;
  UINT32 HeaderVersion;
  UINT8 BankCount;
  UINT8 ActiveBank;  // 0xFF: none
  UINT8 Reserved[4];
  SECURE_IMAGE_BANK Banks[2];
};
static_assert(sizeof(SECURE_IMAGE_HEADER) == 100);
static_assert(offsetof(SECURE_IMAGE_HEADER, BankCount) == 6);
static_assert(offsetof(SECURE_IMAGE_HEADER, ActiveBank) == 7);
static_assert(offsetof(SECURE_IMAGE_HEADER, Banks) == 12);

#pragma pack(pop)

constexpr UINT8 NoActiveBank = 0xFF;

CameraImageKind GetImageKind(Bytes Image);

/// The identity from the places that the image's family keeps it in. EFI_UNSUPPORTED or
/// EFI_LOAD_ERROR for families without one; EFI_BAD_BUFFER_SIZE when the image is cut short.
Result<CAMERA_IMAGE_INFO> GetImageInfoFromMarkers(Bytes Image);

/// The identity from the UFD trailer when the image has one, else from the markers.
Result<CAMERA_IMAGE_INFO> ParseCameraImage(Bytes Image);

/// The product id that a controller running the family's boot code announces under vendor
/// BootModeVendorId; 0 when there is none.
constexpr UINT16 BootModeVendorId = 0x1BCF;
UINT16 BootModeProductId(CameraImageKind Kind);

/// 0 to 3, as the secure header and the length field say; EFI_UNSUPPORTED without either.
Result<UINT8> GetSecureImageKind(Bytes Image);

/// Converts a header between flash order and host order; twice restores it. EFI_VOLUME_CORRUPTED
/// for a bank count that the header has no room for, which is left untouched.
EFI_STATUS SwapSecureHeader(SECURE_IMAGE_HEADER& Header);

/// The version of the active bank (bank 0 when none is) of an image of secure kind 3; 0 for the
/// other images. EFI_VOLUME_CORRUPTED when the header names a bank it does not have.
Result<UINT64> GetActiveBankVersion(Bytes Image);

/// The big-endian UINT32 at Offset + Base.
Result<UINT32> ReadBigEndian32(Bytes Data, UINT64 Offset, UINT64 Base = 0);
