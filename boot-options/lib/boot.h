// Booting one load option: the platform's filter, its services around the load, the pre-boot SMM
// notification and the options handed to the image. The outcome is left in the record's Status.
#pragma once

#include "boot-options/lib/load_options.h"
#include "boot-options/lib/path_expansion.h"
#include "framework/pcd.h"
#include "include/pcds.h"

inline constexpr UINT32 BootProgressReadyToBoot = 0x03051001;
inline constexpr UINT32 BootProgressLoadImage = 0x03058000;
inline constexpr UINT32 BootProgressStartImage = 0x03058001;
inline constexpr UINT32 BootErrorLoadFailed = 0x1002;
inline constexpr UINT32 BootErrorStartFailed = 0x1003;
inline constexpr UINT32 BootErrorClassBase = 0x03050000;
inline constexpr UINT32 BootErrorSetVariable = 0x03058002;
inline constexpr UINTN BootWatchdogSeconds = 300;

inline constexpr Pcd<bool> PcdMemoryTypeInformationUpdate{999};
inline constexpr Pcd<bool> PcdMemoryTypeInformationReset{2, &QZ_MEMORY_INFO_PCD_TOKEN_SPACE_GUID};

inline constexpr VariableName MemoryTypeInformationVariable{u"MemoryTypeInformation",
                                                            EFI_MEMORY_TYPE_INFORMATION_GUID};

/// The short options that some images expect at their full size.
inline constexpr UINT16 ShortOptionMarkers[] = {0x00F0, 0x0F11};
inline constexpr UINTN ExtendedShortOptionsSize = 34;

/// Readies the console for a network option, boots, and clears the screen.
EFI_STATUS BootLoadOptionWithConsolePrepare(BOOT_MANAGER_LOAD_OPTION& Option,
                                            PathExpander Expand = BmGetNextLoadOptionDevicePath);

/// Expand gives the full paths that the option's path may stand for.
void EfiBootManagerBoot(BOOT_MANAGER_LOAD_OPTION* Option,
                        PathExpander Expand = BmGetNextLoadOptionDevicePath);

/// The next page count of one memory type from its previous and current use.
UINT32 NextMemoryTypePages(UINT32 Previous, UINT32 Current, bool DefaultSettings);

void BmSetMemoryTypeInformationVariable(bool Boot);

EFI_STATUS BmSetVariableAndReportStatusCodeOnError(const VariableName& Variable, UINT32 Attributes,
                                                   Bytes Data);
void BmReportLoadFailure(UINT32 ErrorCode, EFI_STATUS Status);
void ExtendShortLoadOptions(EFI_LOADED_IMAGE_PROTOCOL* LoadedImage);
