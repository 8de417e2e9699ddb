#include "framework/event.h"

Result<Event> Event::Create(UINT32 Type, EFI_TPL Tpl, Callback Action) {
  Event Created;
  TRY(gBS->CreateEvent(Type, Tpl, Action.Notify, Action.Context, &Created.mEvent));
  return Created;
}

Result<Event> Event::Every(Duration Period, EFI_TPL Tpl, Callback Action) {
  auto Timer = TRY(Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, Tpl, Action));
  TRY(Timer.SetTimer(TimerPeriodic, Period));
  return Timer;
}

Result<Event> Event::InGroup(const EFI_GUID& Group, EFI_TPL Tpl, Callback Action) {
  Event Member;
  TRY(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, Action.Notify, Action.Context, &Group,
                         &Member.mEvent));
  return Member;
}

Result<Event> Event::OnInstall(const EFI_GUID& Protocol, EFI_TPL Tpl, Callback Action) {
  auto Waiter = TRY(Create(EVT_NOTIFY_SIGNAL, Tpl, Action));
  void* Registration = nullptr;
  TRY(gBS->RegisterProtocolNotify(&Protocol, Waiter.mEvent, &Registration));
  return Waiter;
}

void Event::Close() {
  if (mEvent != nullptr) {
    Ignore(gBS->CloseEvent(std::exchange(mEvent, nullptr)));
  }
}

EFI_STATUS SignalEventGroup(const EFI_GUID& Group) {
  TRY(Event::InGroup(Group, TPL_CALLBACK, Call<[] {}>())).Signal();
  return EFI_SUCCESS;
}

// Raising to the top tells the level, and any level can be reached from there by restoring.
static EFI_TPL MoveToTpl(EFI_TPL Level) {
  const EFI_TPL Former = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  if (Level < TPL_HIGH_LEVEL) {
    gBS->RestoreTPL(Level);
  }
  return Former;
}

EFI_TPL CurrentTpl() {
  const EFI_TPL Level = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Level);
  return Level;
}

TplScope::TplScope(EFI_TPL Level) : mFormer(MoveToTpl(Level)) {}

TplScope::~TplScope() { MoveToTpl(mFormer); }
