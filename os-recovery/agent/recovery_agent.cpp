// A stand-in for the operating system's recovery agent, which a recovery boots from its RAM disk:
// it shows the hand-over variables that it finds, where its RAM disk lies and the video mode that
// it was booted in, on the console and on a screen of the platform's, waits a minute for a key so
// that the disk can be looked at, and returns. A password is shown only as its length.
#include "common/screen_lists.h"
#include "framework/console.h"
#include "framework/device_path.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "framework/time.h"
#include "framework/uefi/boot.h"
#include "framework/variable.h"
#include "include/recovery.h"

namespace {

enum class Shown : UINT8 { Text, Secret, Number };

struct HandOver {
  const CHAR16* Name;
  Shown How;
};

constexpr HandOver Variables[] = {
    {u"OsRecoveryOSImageSrc", Shown::Text},    {u"OsRecoveryUsername", Shown::Text},
    {u"OsRecoveryPassword", Shown::Secret},    {u"OsRecoveryImageSign", Shown::Number},
    {u"OsRecoveryManaged", Shown::Number},     {u"OsRecoveryTriggerFlags", Shown::Number},
    {u"OsRecoveryConfigFlags", Shown::Number},
};

Result<String> Describe(const HandOver& Variable) {
  UINT32 Attributes = 0;
  const auto Data = GetVariable({Variable.Name, QZ_OS_RECOVERY_AGENT_VARIABLE_GUID}, &Attributes);
  if (!Data) {
    return Format(u"[agent] %s: none", Variable.Name);
  }
  const CHAR16* Kept = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? u" (stored)" : u"";
  switch (Variable.How) {
    case Shown::Text:
      return Format(u"[agent] %s: %a%s", Variable.Name, AsAscii(*Data).substr(0, Data->size() - 1),
                    Kept);
    case Shown::Secret:
      return Format(u"[agent] %s: %d characters%s", Variable.Name, Data->size() - 1, Kept);
    case Shown::Number: {
      UINT64 Value = 0;
      std::memcpy(&Value, Data->data(), std::min<UINTN>(Data->size(), sizeof(Value)));
      return Format(u"[agent] %s: %d bytes, starting %lx%s", Variable.Name, Data->size(), Value,
                    Kept);
    }
  }
  return EFI_INVALID_PARAMETER;
}

Result<String> DescribeRamDisk() {
  const auto* Image = TRY(ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle));
  const PathNode* Path = DevicePathFromHandle(Image->DeviceHandle);
  const auto* Disk = Path != nullptr ? FindNode<MEDIA_RAM_DISK_DEVICE_PATH>(Path) : nullptr;
  if (Disk == nullptr) {
    return String::From(u"[agent] RAM disk: none");
  }
  return Format(u"[agent] RAM disk: %lx %lx", Disk->StartingAddress,
                Disk->EndingAddress - Disk->StartingAddress + 1);
}

Result<String> DescribeVideoMode() {
  const auto Graphics = gST->ConsoleOutHandle != nullptr
                            ? ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(gST->ConsoleOutHandle)
                            : Result<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(EFI_NOT_FOUND);
  // The mode as the list of modes gives it, by which the boot chose it.
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  if (!Graphics || (*Graphics)->Mode == nullptr ||
      EFI_ERROR((*Graphics)->QueryMode(*Graphics, (*Graphics)->Mode->Mode, &Size, &Info)) ||
      Info == nullptr) {
    return String::From(u"[agent] video mode: none");
  }
  auto Shown =
      Format(u"[agent] video mode: %d x %d", Info->HorizontalResolution, Info->VerticalResolution);
  FreePool(Info);
  return Shown;
}

EFI_STATUS Show(ScreenLines& Lines, Result<String> Line) {
  const String Text = TRY(std::move(Line));
  ConsoleWrite(Text.CStr());
  ConsoleWrite(u"\r\n");
  return Lines.Add(Text.Text());
}

}  // namespace

EFI_STATUS RecoveryAgentMain() {
  ScreenLines Lines;
  ConsoleWrite(u"[agent] started\r\n");
  for (const HandOver& Variable : Variables) {
    TRY(Show(Lines, Describe(Variable)));
  }
  TRY(Show(Lines, DescribeRamDisk()));
  TRY(Show(Lines, DescribeVideoMode()));
  TRY(Show(Lines, String::From(u"[agent] press a key")));
  Ignore(ShowLines(u"Recovery agent", Lines));
  Ignore(WaitUntil(Minutes(1), [] { return PollKey().has_value(); }));
  ConsoleWrite(u"[agent] done\r\n");
  return EFI_SUCCESS;
}
