// The firmware management protocol of UEFI, through which a device's own driver updates it.
#pragma once

#include "framework/uefi/types.h"

struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  void* Dependencies;
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Version) == 40);

inline constexpr UINT32 IMAGE_UPDATABLE_VALID = 0x01;
inline constexpr UINT32 IMAGE_UPDATABLE_INVALID = 0x02;

using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS (*)(UINTN Completion);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  static constexpr EFI_GUID Guid = "86C77A67-0B97-4633-A187-49104D0685C7"_guid;

  EFI_STATUS (*GetImageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                             EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                             UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                             CHAR16** PackageVersionName);
  UNUSED_SLOT GetImage;
  EFI_STATUS (*SetImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex,
                         const void* Image, UINTN ImageSize, const void* VendorCode,
                         EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                         CHAR16** AbortReason);
  EFI_STATUS (*CheckImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex,
                           const void* Image, UINTN ImageSize, UINT32* ImageUpdatable);
  UNUSED_SLOT GetPackageInfo;
  UNUSED_SLOT SetPackageInfo;
};
