// A test image in place of the setup menu: when screens may be shown, it calls the handler of the
// secure erase question as the setup hub would when the user selects the item.
#include "framework/event.h"
#include "framework/protocol.h"
#include "include/erase_service.h"
#include "include/setup_services.h"
#include "include/signals.h"

namespace {

void LaunchErase() {
  const auto Registry = Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>();
  SETUP_QUESTION_HANDLER Handler = nullptr;
  if (!Registry || EFI_ERROR(Registry->Lookup(QZ_SECURE_ERASE_QUESTION_ID, &Handler)) ||
      Handler == nullptr) {
    return;
  }
  const TplScope Screens(TPL_APPLICATION);
  SETUP_QUESTION_CALLBACK_ARGS Args{.QuestionId =
                                        static_cast<EFI_QUESTION_ID>(QZ_SECURE_ERASE_QUESTION_ID)};
  Ignore(Handler(&Args));
}

}  // namespace

EFI_STATUS EraseLauncherMain() {
  ImageState<Event>() =
      TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<LaunchErase>()));
  return EFI_SUCCESS;
}
