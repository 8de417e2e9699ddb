// The platform's part of the boot: the phase signals and the start screen.
//
// It needs the consoles and the application task priority level, and must come before Ready To
// Boot. The firmware's boot manager offers exactly that to a SysPrep#### application, so
// PlatformDxe registers BootFlowApp as one, and BootFlowApp calls back through this protocol.
#pragma once

#include "framework/uefi/types.h"

struct PLATFORM_BOOT_FLOW_PROTOCOL {
  static constexpr EFI_GUID Guid = "6619E459-4671-4870-A4C0-52CF5966987D"_guid;

  EFI_STATUS (*Run)();
};
