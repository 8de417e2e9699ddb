// The services and signals that the graphics checks exchange with the platform: the display
// outputs and their EDIDs, the dock bit, board ids, and the phases of graphics start-up.
#pragma once

#include "framework/uefi/device_path.h"
#include "include/pcds.h"

/// The EDID of the display that an output drives now.
struct EFI_EDID_ACTIVE_PROTOCOL {
  static constexpr EFI_GUID Guid = "BD8C1056-9F36-44EC-92A8-A6337F817986"_guid;

  UINT32 SizeOfEdid;
  UINT8* Edid;
};

/// A display output node: an ACPI _ADR whose bits 11:8 give the kind of display.
struct [[gnu::packed]] ACPI_ADR_DEVICE_PATH {
  static constexpr DEVICE_PATH_KIND Kind{ACPI_DEVICE_PATH, 0x03};
  EFI_DEVICE_PATH_PROTOCOL Header{Kind, 8};
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

inline constexpr UINT32 DISPLAY_TYPE_EXTERNAL_DIGITAL = 3;
inline constexpr UINT32 DISPLAY_TYPE_INTERNAL_PANEL = 4;

constexpr UINT32 DisplayTypeOf(UINT32 Adr) { return (Adr >> 8) & 0xF; }

/// The panel output of the Intel integrated controller, and of AMD and NVIDIA controllers.
inline constexpr UINT32 INTEL_PANEL_OUTPUT = 0x80011400;
inline constexpr UINT32 DISCRETE_PANEL_OUTPUT = 0x80010400;

/// The embedded controller's queries. Slot 1 reads one register.
struct QZ_EC_QUERY_PROTOCOL {
  static constexpr EFI_GUID Guid = "F5908F42-5944-42E4-906F-7D9C7059FB21"_guid;

  UNUSED_SLOT Slot0;
  EFI_STATUS (*Query)(UINT8 Register, UINT8* Value);
};

/// Register 10: bit 7 clear while a dock or an external display is attached.
inline constexpr UINT8 EC_DOCK_REGISTER = 10;
inline constexpr UINT8 EC_UNDOCKED_BIT = 7;

/// The board's ids, read as UINT16 words: word 1 the subsystem vendor, words 10 to 12 the
/// subsystem ids of its three display positions.
struct QZ_BOARD_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "544FA3A0-47E0-48F9-8B70-CC527388DC17"_guid;

  UINT16 Words[16];
};

/// The platform's record of the boot; byte 24 is 1 for a UEFI boot and 0 for a legacy boot.
inline constexpr EFI_GUID QZ_PLATFORM_SETUP_HOB_GUID = "481411D6-C758-46CA-BAB1-4993BA072CFF"_guid;
inline constexpr UINTN PLATFORM_SETUP_HOB_BOOT_MODE = 24;
inline constexpr UINTN PLATFORM_SETUP_HOB_SIZE = 32;

/// Told of a graphics failure; the driver calls slot 0 with (3, 3).
struct QZ_GRAPHICS_PROGRESS_PROTOCOL {
  static constexpr EFI_GUID Guid = "08DD58BA-19DC-4422-B1B9-4FED8E9E2DB6"_guid;

  void (*Signal)(UINTN Phase, UINTN State);
};

using GRAPHICS_EVENT_CALLBACK = void (*)(UINT32 Event);

struct QZ_GRAPHICS_EVENT_REGISTRY_PROTOCOL {
  static constexpr EFI_GUID Guid = "9DA34AE0-EAF9-4BBF-8EC3-FD60226C44BE"_guid;

  EFI_STATUS (*Register)(QZ_GRAPHICS_EVENT_REGISTRY_PROTOCOL* This,
                         GRAPHICS_EVENT_CALLBACK Callback);
};

// Signals of graphics start-up.

/// Pulsed when the video device table is complete.
struct QZ_VIDEO_INVENTORY_DONE_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "1155D1A7-A3D5-4A5B-B596-6DF823C6D611"_guid;
};

/// Installed once the panel's EDID has been processed.
struct QZ_GRAPHICS_READY_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "9B1F0472-BEE2-4DA4-851C-5E6D1893D4C6"_guid;
};

/// Pulsed when the integrated controller's output driver has started.
struct QZ_GFX_DRIVER_DISPATCH_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "D952FC50-8DE4-4956-A8C3-3FA5DA95DDB3"_guid;
};

struct QZ_CONOUT_SELECTED_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "97D59F89-7B5B-477D-9FC4-72B3065B5A51"_guid;
};

struct QZ_PCI_FIXUP_DONE_SIGNAL_PROTOCOL {
  static constexpr EFI_GUID Guid = "31047C5F-3337-4C2C-9EFA-D7DAEA21F66C"_guid;
};

/// Installed while the integrated controller's external outputs are in use.
struct QZ_EXTERNAL_DISPLAY_MARKER_PROTOCOL {
  static constexpr EFI_GUID Guid = "E697C546-9BC9-4006-80E5-42EF42260F83"_guid;
};

inline constexpr EFI_GUID QZ_DOCK_OUTPUT_LIST_GUID = "18B95167-2ED8-447D-A65D-D0E5E6F5D989"_guid;

/// The outputs that the platform's graphics driver drives while docked.
struct [[gnu::packed]] DOCK_OUTPUT_LIST {
  UINT32 Reserved0;
  UINT32 Outputs[6];
  UINT8 Reserved28[24];
  UINT32 Flag52;
  UINT8 Reserved56[12];
};
static_assert(sizeof(DOCK_OUTPUT_LIST) == 68 && offsetof(DOCK_OUTPUT_LIST, Flag52) == 52);

struct QZ_DOCK_DISPLAY_STATE_PROTOCOL {
  static constexpr EFI_GUID Guid = "913732DD-BC06-4B0C-8D56-8D7489D7CE1E"_guid;

  EFI_STATUS (*GetDockOutputs)(UINTN, UINTN, UINTN, UINTN, void** Current, const EFI_GUID** Id,
                               DOCK_OUTPUT_LIST** List, UINTN* Size);
  EFI_STATUS (*DockOutputDone)(UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINT32 Flag);
};

inline constexpr EFI_GUID QZ_GRAPHICS_INVENTORY_SMM_GUID =
    "3B95B732-3D94-406A-8846-7D8838CE51EE"_guid;

// The platform's graphics switches.

/// The dock state, for the platform.
inline constexpr Pcd<bool> PcdGraphicsDocked{0x30000009, &QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<bool> PcdGraphicsHybridSetting{0x30000006, &QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID};
/// With PcdDiscreteDockWatch 1: watch the docks of a discrete controller beside an Intel one.
inline constexpr Pcd<bool> PcdGraphicsDiscreteDock{0x30000002, &QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID};
inline constexpr Pcd<bool> PcdNoAmdIntegratedDriver{972};
inline constexpr Pcd<bool> PcdAddHdrMetadata{973};
inline constexpr Pcd<UINT8> PcdPanelSetting{974};
inline constexpr Pcd<UINT8> PcdDiscreteDockWatch{976};
/// Selects the Intel watch that waits for the external display marker.
inline constexpr Pcd<bool> PcdIntelDockMarker{977};
inline constexpr Pcd<bool> PcdNoNvidiaIntegratedDriver{978};
inline constexpr Pcd<bool> PcdKeepDisplayId{981};
inline constexpr Pcd<UINT64> PcdIntegratedRomImage{0x41A};
inline constexpr Pcd<UINT64> PcdIntegratedRomSize{0x41B};
