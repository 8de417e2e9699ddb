// QR Code Model 2 symbols at error correction level L, and the 8-bit BMP that the error screen
// draws. The encoder is a pure function of its text, so it is tested and fuzzed without firmware.
#pragma once

#include "framework/memory.h"

/// Byte 0 is the symbol's size in modules; then the modules row by row, one bit each, least
/// significant bit first, 1 dark. Version 40 needs this many bytes.
inline constexpr UINTN QrSymbolBufferSize = 3918;
inline constexpr UINTN QrQuietZone = 4;
/// The image is made no higher than this where the module shape allows.
inline constexpr UINTN QrImageTargetHeight = 250;
inline constexpr UINTN QrBitmapPixelOffset = 1078;

enum class QrMode : UINT8 { Numeric, Alphanumeric, Byte };

/// The one segment that carries the whole text.
QrMode ChooseQrMode(Bytes Text);

/// The smallest version (1 to 40) that holds Text at level L, or EFI_DEVICE_ERROR.
Result<UINT8> ChooseQrVersion(Bytes Text);

/// Encodes Text into Symbol, using Work as scratch space; both hold QrSymbolBufferSize bytes.
/// EFI_DEVICE_ERROR when the text fits no version.
EFI_STATUS EncodeQrSymbol(Bytes Text, MutableBytes Symbol, MutableBytes Work);

/// Whether the module at column X, row Y of an encoded symbol is dark.
bool IsQrModuleDark(Bytes Symbol, UINTN X, UINTN Y);

/// The format information word of level L with a mask, and the version information word.
UINT16 QrFormatBits(UINT8 Mask);
UINT32 QrVersionBits(UINT8 Version);

struct QR_MODULE_SHAPE {
  UINTN Width = 1;
  UINTN Height = 1;
};

/// The symbol inside a quiet zone, each module Width x Height pixels, scaled towards
/// QrImageTargetHeight, as a bottom-up 8-bit BMP with a two-colour palette.
Result<Buffer> RenderQrBitmap(Bytes Symbol, QR_MODULE_SHAPE Shape);

/// The pixel shape of one module before scaling: 3 x 4 on a panel whose pixels are clearly taller
/// than wide, else 1 x 1. Asks the first screen that has an EDID.
QR_MODULE_SHAPE GetModulePixelShape();

/// Text as a BMP image of its QR code, for the screen's module shape.
/// EFI_INVALID_PARAMETER for QrSymbolBufferSize characters or more.
Result<Buffer> QrEncodeToBitmap(std::string_view Text);
