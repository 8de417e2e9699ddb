// What a boot calls on the platform: the volume-label filter, the console for a network boot, and
// the pre-boot notification with its SMM handler.
#include "include/boot_options.h"
#include "include/platform_services.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

// Room for the labels of every volume that a recovery image brings.
constexpr UINTN MostFilteredLabels = 16;

struct BootServices {
  Vector<String> FilteredLabels;
  UINT64 Boots = 0;
};

EFI_STATUS RegisterLabel(const CHAR16* Label, UINTN Length) {
  auto& Labels = ImageState<BootServices>().FilteredLabels;
  if (Label == nullptr || Length < 2) {
    return EFI_INVALID_PARAMETER;
  }
  // The label ends at its terminator, which must lie within Length.
  const StringView Text(
      Label, static_cast<UINTN>(std::ranges::find(Label, Label + Length, u'\0') - Label));
  if (Text.empty() || Text.size() == Length) {
    return EFI_INVALID_PARAMETER;
  }
  if (Labels.size() >= MostFilteredLabels) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Labels.Append(TRY(String::From(Text)));
}

BOOLEAN IsLabelFiltered(const CHAR16* Label) {
  const auto& Labels = ImageState<BootServices>().FilteredLabels;
  return Label != nullptr && std::ranges::any_of(Labels, [&](const String& Each) {
           return Each.Text() == ViewOf(Label);
         });
}

/// A network boot prints as text; the first text mode is the one that every console has.
EFI_STATUS PrepareNetworkConsole() {
  Log(u"[console] network boot");
  Ignore(gST->ConOut->EnableCursor(gST->ConOut, false));
  return gST->ConOut->SetMode(gST->ConOut, 0);
}

/// The token counts the boots of this power-on, so SMM can tell one notification from the next.
UINT64 NextBootToken() { return ++ImageState<BootServices>().Boots; }

UINT64 NotifyValue(UINT64 Token) { return Token; }

EFI_STATUS AnswerPrebootNotification(MutableBytes Message) {
  const auto Request = TRY(ReadAt<PREBOOT_SMM_MESSAGE>(Message));
  Log(u"[smm] pre-boot %d", Request.Value);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartBootServices() {
  TRY(Provide<QZ_VOLUME_LABEL_FILTER_PROTOCOL>({RegisterLabel, IsLabelFiltered}));
  TRY(Provide<QZ_CONSOLE_PREPARE_PROTOCOL>({PrepareNetworkConsole}));
  TRY(Provide<QZ_PREBOOT_NOTIFY_PROTOCOL>(
      {.GetToken = NextBootToken, .GetNotifyValue = NotifyValue}));
  TRY(RegisterSmmHandler(QZ_PREBOOT_SMM_NOTIFY_GUID, AnswerPrebootNotification));
  TRY(StartFileBrowser());
  return StartNoticeDialog();
}
