#include "framework/s3_boot_script.h"

#include "framework/bytes.h"
#include "framework/protocol.h"

namespace {

/// The save-state service reads every 100 ns: ten reads make a microsecond.
constexpr UINT64 PollsPerMicrosecond = 10;

}  // namespace

bool S3BootScriptActive() { return IsInstalled<EFI_S3_SAVE_STATE_PROTOCOL>(); }

EFI_STATUS S3BootScriptSaveMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count,
                                    const void* Buffer) {
  const auto* Script = TRY(Locate<EFI_S3_SAVE_STATE_PROTOCOL>());
  return Script->Write(Script, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Width, Address, Count, Buffer);
}

EFI_STATUS S3BootScriptSaveMemPoll(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, const void* Mask,
                                   const void* Value, UINT64 Duration, UINT64 LoopTimes) {
  const auto* Script = TRY(Locate<EFI_S3_SAVE_STATE_PROTOCOL>());
  const UINT64 Delay =
      TRY(CheckedMultiply(TRY(CheckedMultiply(Duration, LoopTimes)), PollsPerMicrosecond));
  return Script->Write(Script, EFI_BOOT_SCRIPT_MEM_POLL_OPCODE, Width, Address, Value, Mask, Delay);
}
