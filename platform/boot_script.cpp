// The S3 boot script, for firmware that keeps none: the memory writes and polls that the images
// save, in the order that a resume would replay them. A board's firmware keeps its script in
// memory that survives sleep; the reference machine never sleeps, so each entry goes to the log,
// where a test replays what a resume would.
#include "framework/protocol.h"
#include "framework/uefi/pi.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

/// The widths of the entries that the script keeps, in bits; 0 for those it refuses.
UINTN BitsOf(UINTN Width) {
  switch (Width) {
    case EfiBootScriptWidthUint8:
      return 8;
    case EfiBootScriptWidthUint16:
      return 16;
    case EfiBootScriptWidthUint32:
      return 32;
    case EfiBootScriptWidthUint64:
      return 64;
    default:
      return 0;
  }
}

UINT64 ValueAt(const void* Buffer, UINTN Bits, UINTN Index) {
  const auto* Bytes = static_cast<const UINT8*>(Buffer) + Index * (Bits / 8);
  UINT64 Value = 0;
  for (UINTN Byte = 0; Byte < Bits / 8; Byte++) {
    Value |= UINT64{Bytes[Byte]} << (8 * Byte);
  }
  return Value;
}

EFI_STATUS SaveMemWrite(__builtin_va_list& Arguments) {
  const UINTN Bits = BitsOf(__builtin_va_arg(Arguments, UINT32));
  const UINT64 Address = __builtin_va_arg(Arguments, UINT64);
  const UINTN Count = __builtin_va_arg(Arguments, UINTN);
  const void* Buffer = __builtin_va_arg(Arguments, const void*);
  if (Bits == 0 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Log(u"[s3] write %d %lX %lX", Bits, Address + Index * (Bits / 8), ValueAt(Buffer, Bits, Index));
  }
  return EFI_SUCCESS;
}

EFI_STATUS SaveMemPoll(__builtin_va_list& Arguments) {
  const UINTN Bits = BitsOf(__builtin_va_arg(Arguments, UINT32));
  const UINT64 Address = __builtin_va_arg(Arguments, UINT64);
  const void* Data = __builtin_va_arg(Arguments, const void*);
  const void* Mask = __builtin_va_arg(Arguments, const void*);
  const UINT64 Delay = __builtin_va_arg(Arguments, UINT64);
  if (Bits == 0 || Data == nullptr || Mask == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Log(u"[s3] poll %d %lX mask %lX value %lX reads %d", Bits, Address, ValueAt(Mask, Bits, 0),
      ValueAt(Data, Bits, 0), Delay);
  return EFI_SUCCESS;
}

EFI_STATUS Write(const EFI_S3_SAVE_STATE_PROTOCOL*, UINTN OpCode, ...) {
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, OpCode);
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (OpCode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE) {
    Status = SaveMemWrite(Arguments);
  } else if (OpCode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE) {
    Status = SaveMemPoll(Arguments);
  }
  __builtin_va_end(Arguments);
  return Status;
}

/// Entries are kept in the order saved; placing one elsewhere is not offered.
EFI_STATUS Insert(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, void**, UINTN, ...) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS Label(const EFI_S3_SAVE_STATE_PROTOCOL*, BOOLEAN, BOOLEAN, void**, const CHAR8*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS Compare(const EFI_S3_SAVE_STATE_PROTOCOL*, void*, void*, UINTN*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS StartBootScript() {
  if (IsInstalled<EFI_S3_SAVE_STATE_PROTOCOL>()) {
    return EFI_SUCCESS;
  }
  return Provide<EFI_S3_SAVE_STATE_PROTOCOL>({Write, Insert, Label, Compare});
}
