// Entries of the S3 boot script, which a resume from sleep replays before the operating system
// runs again, so that what a driver programmed at boot comes back. They go to the firmware's
// save-state service; without one nothing is kept, and a resume has nothing to replay.
#pragma once

#include "framework/uefi/pi.h"

/// Whether the firmware keeps a boot script.
bool S3BootScriptActive();

/// A resume writes Count values of the width from Buffer to memory at Address.
EFI_STATUS S3BootScriptSaveMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count,
                                    const void* Buffer);

/// A resume reads memory at Address until its bits under Mask equal Value, Duration microseconds
/// apart and at most LoopTimes times, and goes on either way.
EFI_STATUS S3BootScriptSaveMemPoll(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, const void* Mask,
                                   const void* Value, UINT64 Duration, UINT64 LoopTimes);
