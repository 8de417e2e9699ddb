// Signals: protocols without an interface, whose installation is the event.
#pragma once

#include "framework/uefi/types.h"

struct QZ_FEATURE_START_PROTOCOL {
  static constexpr EFI_GUID Guid = "DBC9FD21-FAD8-45B0-9E78-27158867CC93"_guid;
};

/// Screens may be shown from now on.
struct QZ_BOOT_UI_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = "2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0"_guid;
};

struct QZ_SETUP_CALLBACKS_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = "8199DE6A-AB2B-4F6A-AFC0-A1974F8A51CB"_guid;
};

struct QZ_SETUP_INFO_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = "769ECFD6-AA42-4DE4-841C-E774B79D55BD"_guid;
};

/// Pulsed before a service that shows screens of its own takes over the display.
struct QZ_UI_BUSY_BEGIN_PROTOCOL {
  static constexpr EFI_GUID Guid = "1758F41C-DCBB-48E7-A7F4-2A1220FDE40B"_guid;
};

/// Pulsed when that service has returned.
struct QZ_UI_BUSY_END_PROTOCOL {
  static constexpr EFI_GUID Guid = "448A14E2-8428-4D18-ABB9-460DB0282663"_guid;
};
