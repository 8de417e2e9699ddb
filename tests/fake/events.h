// Events, timers and task priority levels, on a virtual clock that moves only when the machine
// waits: a two-minute poll takes no real time.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>

#include "framework/uefi/tables.h"
#include "tests/fake/firmware.h"

namespace Fake {

class Events {
 public:
  EFI_TPL RaiseTpl(EFI_TPL New);
  void RestoreTpl(EFI_TPL Old);
  EFI_TPL Tpl() const { return mTpl; }

  EFI_STATUS Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* Context,
                    const EFI_GUID* Group, EFI_EVENT* Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 Time);
  EFI_STATUS Signal(EFI_EVENT Event);
  EFI_STATUS Close(EFI_EVENT Event);
  EFI_STATUS Check(EFI_EVENT Event);
  EFI_STATUS Wait(UINTN Count, EFI_EVENT* List, UINTN* Index);
  void SignalGroup(const EFI_GUID& Group);

  Ticks Now() const { return mNow; }
  /// Moves the clock on, firing the timers that fall due on the way.
  void Advance(Ticks Time);
  /// What a halted processor does: the clock moves to the next timer, or a little on.
  void Idle();

  bool Exists(EFI_EVENT Event) const { return mEvents.contains(Event); }
  UINTN Count() const { return mEvents.size(); }

  /// Makes a test fail when a notification function returns at another level than it ran at.
  void RequireNotifiesKeepTpl() { mNotifiesKeepTpl = true; }

  /// Ends every event: the boot is over.
  void Clear();

  /// How long the machine may wait with nothing to happen before the test fails.
  static constexpr Ticks PatienceLimit = 3600 * TicksPerSecond;

 private:
  struct Record {
    UINT32 Type;
    EFI_TPL NotifyTpl;
    EFI_EVENT_NOTIFY Notify;
    void* Context;
    std::optional<EFI_GUID> Group;
    bool Signaled = false;
    bool Queued = false;
    Ticks Due = 0;
    Ticks Period = 0;
  };

  Record* Find(EFI_EVENT Event);
  void SignalOne(EFI_EVENT Event, Record& Target);
  void Queue(EFI_EVENT Event, Record& Target);
  void Dispatch();
  std::optional<Ticks> NextDue() const;

  std::map<EFI_EVENT, std::unique_ptr<Record>> mEvents;
  std::list<EFI_EVENT> mQueue;
  EFI_TPL mTpl = TPL_APPLICATION;
  Ticks mNow = 0;
  Ticks mIdleSince = 0;
  bool mNotifiesKeepTpl = false;
};

}  // namespace Fake
