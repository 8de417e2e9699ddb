// Events and task priority levels.
#pragma once

#include "framework/time.h"

/// What an event calls.
struct Callback {
  EFI_EVENT_NOTIFY Notify;
  void* Context;
};

/// Calls Function().
template <auto Function>
Callback Call() {
  return {[](EFI_EVENT, void*) { Function(); }, nullptr};
}

/// Calls Object.Method(). The object must outlive the event.
template <auto Method, class T>
Callback Call(T& Object) {
  return {[](EFI_EVENT, void* Context) { (static_cast<T*>(Context)->*Method)(); }, &Object};
}

/// Owns an event: once it is destroyed, its callback no longer runs.
class Event {
 public:
  Event() = default;
  Event(Event&& Other) noexcept : mEvent(std::exchange(Other.mEvent, nullptr)) {}

  Event& operator=(Event&& Other) noexcept {
    std::swap(mEvent, Other.mEvent);
    return *this;
  }

  ~Event() { Close(); }

  static Result<Event> Create(UINT32 Type, EFI_TPL Tpl = 0, Callback Action = {});
  static Result<Event> Every(Duration Period, EFI_TPL Tpl, Callback Action);
  static Result<Event> InGroup(const EFI_GUID& Group, EFI_TPL Tpl, Callback Action);

  /// Runs at every later installation of Protocol, not for one that is there already.
  static Result<Event> OnInstall(const EFI_GUID& Protocol, EFI_TPL Tpl, Callback Action);

  EFI_STATUS SetTimer(EFI_TIMER_DELAY Type, Duration Time = {}) const {
    return gBS->SetTimer(mEvent, Type, Time.Ticks);
  }
  void Signal() const { Ignore(gBS->SignalEvent(mEvent)); }

  /// May be called from the event's own callback.
  void Close();

  EFI_EVENT Get() const { return mEvent; }

 private:
  EFI_EVENT mEvent = nullptr;
};

EFI_STATUS SignalEventGroup(const EFI_GUID& Group);

EFI_TPL CurrentTpl();

/// Moves to a task priority level, up or down, and back when it is destroyed.
class [[nodiscard]] TplScope : Pinned {
 public:
  explicit TplScope(EFI_TPL Level);
  ~TplScope();

 private:
  EFI_TPL mFormer;
};
