#include "platform/screens/bitmap.h"

namespace {

struct [[gnu::packed]] BmpHeader {
  CHAR8 Signature[2];
  UINT32 FileSize;
  UINT32 Reserved;
  UINT32 PixelOffset;
  UINT32 InfoSize;
  INT32 Width;
  INT32 Height;  ///< Negative when the rows run from the top.
  UINT16 Planes;
  UINT16 BitsPerPixel;
  UINT32 Compression;
};

UINTN RowSize(UINTN Width) { return DivideRoundingUp(Width, 4) * 4; }

}  // namespace

Result<Bitmap> Bitmap::Parse(Bytes File) {
  const auto Header = TRY(ReadAt<BmpHeader>(File));
  if (Header.Signature[0] != 'B' || Header.Signature[1] != 'M' || Header.BitsPerPixel != 8 ||
      Header.Compression != 0 || Header.Width <= 0 || Header.Height == 0) {
    return EFI_UNSUPPORTED;
  }
  Bitmap Image;
  Image.mWidth = static_cast<UINTN>(Header.Width);
  Image.mBottomUp = Header.Height > 0;
  Image.mHeight = static_cast<UINTN>(Image.mBottomUp ? Header.Height : -INT64{Header.Height});
  const UINT64 PaletteOffset = offsetof(BmpHeader, InfoSize) + UINT64{Header.InfoSize};
  Image.mPalette = TRY(Slice(File, PaletteOffset, Header.PixelOffset - PaletteOffset));
  Image.mRows = TRY(Slice(File, Header.PixelOffset, RowSize(Image.mWidth) * Image.mHeight));
  return Image;
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Bitmap::At(UINTN X, UINTN Y) const {
  const UINT8 Colour = mRows[(mBottomUp ? mHeight - 1 - Y : Y) * RowSize(mWidth) + X];
  return ReadAt<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(mPalette,
                                               Colour * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL))
      .ValueOr({});
}
