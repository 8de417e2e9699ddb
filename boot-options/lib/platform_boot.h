// The platform services that a boot calls: the processor's boot service leaves, the pre-boot SMM
// notification, the secure-boot violation notice, and the steps for a disk that holds a BitLocker
// volume.
#pragma once

#include "boot-options/lib/load_options.h"
#include "boot-options/lib/path_expansion.h"
#include "framework/pcd.h"
#include "include/pcds.h"

inline constexpr UINT32 PLATFORM_BOOT_PROBE_LEAF = 0xF55F4000;
inline constexpr UINT32 PLATFORM_BOOT_SWITCH_LEAF = 0xF55FE000;
inline constexpr UINT32 PLATFORM_BOOT_IMAGE_REPORT_LEAF = 0xF55FF300;
/// What the platform answers on the probe and the switch leaves.
inline constexpr UINT32 PLATFORM_BOOT_ACKNOWLEDGE = 0x51425354;  // "TSBQ"

/// The record whose address the image report leaf carries.
struct PLATFORM_IMAGE_REPORT {
  UINT64 FileBuffer;
  UINT64 FileSize;
  UINT64 ImageBase;
  UINT64 ImageSize;
};
static_assert(sizeof(PLATFORM_IMAGE_REPORT) == 32);

inline constexpr UINTN FactoryConfigFlagsMinimumSize = 26;
inline constexpr UINTN FactoryNotificationFlag = 19;
inline constexpr UINT32 FactoryStateProtectedBoot = 2;

inline constexpr Pcd<bool> PcdFactoryNotificationAllowed{992};
inline constexpr Pcd<bool> PcdUsbHostControllersConnected{964};
inline constexpr Pcd<bool> PcdUsbConnectAfterStateTest{965};

bool ProbePlatformBootService();
EFI_STATUS SetPlatformBootService(bool On);
void ReportLoadedImageToPlatform(const void* FileBuffer, UINTN FileSize, const void* ImageBase,
                                 UINT64 ImageSize);
UINT64 SendPrebootSmmNotification();
void ShowSecureBootViolationNotice();

/// Whether a boot sector is that of a BitLocker volume.
bool IsBitLockerBootSector(Bytes Sector);

/// Whether the disk that the option boots holds a BitLocker volume. A partition's short form is
/// expanded first.
bool IsBitLockerBootTarget(const BOOT_MANAGER_LOAD_OPTION* Option,
                           PathExpander Expand = BmGetNextLoadOptionDevicePath);

EFI_STATUS ConnectUsbHostControllers();

/// The factory state to restore after the image returns, when the notification was sent.
std::optional<UINT32> RunBitLockerTargetSteps();
