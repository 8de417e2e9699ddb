// The dynamic PCDs through which the images and the platform exchange switches.
// A machine description sets them by these names.
#pragma once

#include "framework/pcd.h"

inline constexpr EFI_GUID QZ_PLATFORM_PCD_TOKEN_SPACE_GUID =
    "AE20B3FA-9CB0-4172-950C-6B3A52688761"_guid;
inline constexpr EFI_GUID QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID =
    "4149D50B-F7F8-4793-9639-A2E3381D623B"_guid;
inline constexpr EFI_GUID QZ_DISPLAY_PCD_TOKEN_SPACE_GUID =
    "66F1A197-36A3-4DDF-9B1B-0DD3FB9A28CB"_guid;
inline constexpr EFI_GUID QZ_MEMORY_INFO_PCD_TOKEN_SPACE_GUID =
    "53AD6E6D-43EC-493E-986D-A0FE2D965740"_guid;
inline constexpr EFI_GUID QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID =
    "C652E7AA-ECA6-41CB-BC2E-761BB4890B21"_guid;
inline constexpr EFI_GUID QZ_PASSWORD_PCD_TOKEN_SPACE_GUID =
    "B22175E1-E4FC-41D6-953B-9FE1A96EDEC1"_guid;
inline constexpr EFI_GUID QZ_POST_ERROR_PCD_TOKEN_SPACE_GUID =
    "0245AA0C-3E94-4720-8FCD-5439CF2EEDAA"_guid;
inline constexpr EFI_GUID QZ_TESSARIL_PCD_TOKEN_SPACE_GUID =
    "2A707BBE-D91A-4AC3-8191-97111F61A748"_guid;

// Network interface selection

/// The handle of the chosen interface; 0 when there is none.
inline constexpr Pcd<UINT64> PcdSelectedNic{0xF0000001, &QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<bool> PcdNicSelectionInteractive{0xF0000002,
                                                      &QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<UINT64> PcdNoWirelessFallback{0xF0000003,
                                                   &QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<bool> PcdWirelessConnected{0xF0000004,
                                                &QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID};

// Start-up errors

/// TRUE while the error screens are shown.
inline constexpr Pcd<bool> PcdErrorScreenActive{0x20000022, &QZ_DISPLAY_PCD_TOKEN_SPACE_GUID};
/// Either one keeps an uncontained error from resetting the machine.
inline constexpr Pcd<bool> PcdNoResetOnUncontainedError{0x40000006,
                                                        &QZ_PLATFORM_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<bool> PcdPostErrorNoReset{0x20000024, &QZ_POST_ERROR_PCD_TOKEN_SPACE_GUID};
/// Whether the factory line's settings apply; known by its token alone.
inline constexpr Pcd<bool> PcdFactoryLine{992};

// The machine

/// Set in a start that changed what the platform keeps of the machine: by the graphics checks
/// when the panel is not the one recorded, by the partition guard when it created its backup.
/// While it is set the drive lock asks for no password.
inline constexpr Pcd<bool> PcdConfigurationChanged{0x40000002, &QZ_PLATFORM_PCD_TOKEN_SPACE_GUID};

// Drive password lock

/// Whether the drive lock may ask for a drive's password at boot.
inline constexpr Pcd<bool> PcdDrivePasswordPrompt{0x30012, &QZ_TESSARIL_PCD_TOKEN_SPACE_GUID};

// Remote diagnostics

/// TRUE while the diagnostics send their logs; known by its token alone.
inline constexpr Pcd<bool> PcdDiagnosticsUploading{1053};
