// Reads the images that screens show: uncompressed BMP files with 8 bits a pixel.
#pragma once

#include "framework/bytes.h"
#include "framework/uefi/console.h"

class Bitmap {
 public:
  /// The result points into File.
  static Result<Bitmap> Parse(Bytes File);

  UINTN Width() const { return mWidth; }
  UINTN Height() const { return mHeight; }

  /// Y counts from the top. Black for a colour that the palette lacks.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL At(UINTN X, UINTN Y) const;

 private:
  UINTN mWidth = 0;
  UINTN mHeight = 0;
  bool mBottomUp = true;
  Bytes mPalette;
  Bytes mRows;
};
