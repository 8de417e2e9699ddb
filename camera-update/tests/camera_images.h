// Camera firmware images for the tests, built the way the image families lay themselves out.
#pragma once

#include <vector>

#include "framework/bytes.h"

namespace CameraImages {

using ByteString = std::vector<UINT8>;

/// Bytes that never form the markers the parsers look for.
inline ByteString Pattern(UINTN Size, UINT8 Seed) {
  ByteString Data(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>((Index * 13 + Seed + (Index >> 9)) | 0x10);
  }
  return Data;
}

/// A device descriptor of 1BCF:2B8A with this version, as firmware embeds it.
inline void PutDescriptor(ByteString& Image, UINTN Offset, UINT16 Version) {
  const UINT8 Descriptor[] = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02,           0x01,
                              0x40, 0xCF, 0x1B, 0x8A, 0x2B, UINT8(Version), UINT8(Version >> 8)};
  std::copy(std::begin(Descriptor), std::end(Descriptor), Image.begin() + Offset);
}

/// The last 16 bytes of an image that states its identity outright: 1BCF:2B8A with this version.
inline void PutUfdTrailer(ByteString& Image, UINT16 Version) {
  const UINT8 Trailer[16] = {
      UINT8(Version), UINT8(Version >> 8), 0x8A, 0x2B, 0xCF, 0x1B, 0, 0, 'U', 'F', 'D', 0x10};
  std::copy(std::begin(Trailer), std::end(Trailer), Image.end() - 16);
}

/// A kind 'k' image: "CY" at 256, its identity in the first embedded device descriptor, and a
/// first byte that survives the programming marker.
inline ByteString KindKImage(UINTN Size, UINT16 Version, UINT8 Seed = 1) {
  ByteString Image = Pattern(Size, Seed);
  Image[0] = 0x89;
  Image[1] = 0x00;
  Image[250] = 0;
  Image[256] = 'C';
  Image[257] = 'Y';
  PutDescriptor(Image, 0x400, Version);
  return Image;
}

}  // namespace CameraImages
