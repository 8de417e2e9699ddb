#include "os-recovery/lib/notify.h"

EFI_STATUS RegisterProtocolNotifyCallback(const EFI_GUID& Protocol, EFI_TPL Tpl, Callback Action) {
  EFI_EVENT Waiter = nullptr;
  TRY(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Action.Notify, Action.Context, &Waiter));
  void* Registration = nullptr;
  const EFI_STATUS Status = gBS->RegisterProtocolNotify(&Protocol, Waiter, &Registration);
  if (EFI_ERROR(Status)) {
    Ignore(gBS->CloseEvent(Waiter));
  }
  return Status;
}
