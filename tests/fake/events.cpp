/*
 * Simulates events, timers and priority levels on a virtual clock. Signals and due timers put
 * events on one queue, and Dispatch alone calls notification functions, choosing those above the
 * current level. Lowering the level with RestoreTpl releases what was held back. Wait polls its
 * list and calls Idle between rounds, which lets the scripted user act or moves the clock, so time
 * passes without real delay.
 */
#include "tests/fake/events.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Fake {

namespace {

constexpr UINT32 KnownTypes = EVT_TIMER | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
// A processor that halts wakes at the next timer tick at the latest.
constexpr Ticks TimerTick = 10 * TicksPerMillisecond;

bool ValidTpl(EFI_TPL Tpl) { return Tpl > TPL_APPLICATION && Tpl <= TPL_HIGH_LEVEL; }

}  // namespace

EFI_TPL Events::RaiseTpl(EFI_TPL New) {
  EXPECT_GE(New, mTpl) << "RaiseTPL to a lower level";
  EXPECT_LE(New, TPL_HIGH_LEVEL);
  return std::exchange(mTpl, New);
}

void Events::RestoreTpl(EFI_TPL Old) {
  EXPECT_LE(Old, mTpl) << "RestoreTPL to a higher level";
  mTpl = Old;
  Dispatch();
}

// The handle is the record's address, but it is looked up as a key and not dereferenced, so a
// closed or made-up handle gives null.
Events::Record* Events::Find(EFI_EVENT Event) {
  const auto Found = mEvents.find(Event);
  return Found == mEvents.end() ? nullptr : Found->second.get();
}

EFI_STATUS Events::Create(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, void* Context,
                          const EFI_GUID* Group, EFI_EVENT* Event) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "CreateEvent");
  const bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  // A plain event needs no function or valid level; one that notifies needs both, and it cannot be
  // a wait and a signal event at once.
  if (Event == nullptr || (Type & ~KnownTypes) != 0 ||
      (Type & EVT_NOTIFY_WAIT && Type & EVT_NOTIFY_SIGNAL) ||
      (Notifies && (Notify == nullptr || !ValidTpl(NotifyTpl)))) {
    return EFI_INVALID_PARAMETER;
  }
  auto Made = std::make_unique<Record>(Record{Type, NotifyTpl, Notify, Context});
  if (Group != nullptr) {
    Made->Group = *Group;
  }
  *Event = reinterpret_cast<EFI_EVENT>(Made.get());
  mEvents[*Event] = std::move(Made);
  return EFI_SUCCESS;
}

EFI_STATUS Events::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 Time) {
  Record* Target = Find(Event);
  if (Target == nullptr || (Target->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero in Due means unarmed, so a Time of 0 is raised to 1 tick and fires at the next advance.
  Target->Due = Type == TimerCancel ? 0 : mNow + std::max<Ticks>(Time, 1);
  Target->Period = Type == TimerPeriodic ? std::max<Ticks>(Time, 1) : 0;
  return EFI_SUCCESS;
}

void Events::Queue(EFI_EVENT Event, Record& Target) {
  if (!Target.Queued) {
    Target.Queued = true;
    mQueue.push_back(Event);
  }
}

void Events::SignalOne(EFI_EVENT Event, Record& Target) {
  if (Target.Signaled) {
    return;
  }
  Target.Signaled = true;
  if (Target.Type & EVT_NOTIFY_SIGNAL) {
    Queue(Event, Target);
  }
}

EFI_STATUS Events::Signal(EFI_EVENT Event) {
  Record* Target = Find(Event);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Target->Group) {
    SignalGroup(*Target->Group);
  } else {
    SignalOne(Event, *Target);
    Dispatch();
  }
  return EFI_SUCCESS;
}

void Events::SignalGroup(const EFI_GUID& Group) {
  // SignalOne only queues, so no notification can create or close events while the map is being
  // walked.
  for (auto& [Event, Target] : mEvents) {
    if (Target->Group == Group) {
      SignalOne(Event, *Target);
    }
  }
  Dispatch();
}

EFI_STATUS Events::Close(EFI_EVENT Event) {
  if (Find(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Dispatch looks up each queued handle with at(), which throws for a missing one, so the queue
  // must lose the event too.
  mQueue.remove(Event);
  mEvents.erase(Event);
  return EFI_SUCCESS;
}

// Runs the queued notifications above the current level, highest level first, oldest first.
void Events::Dispatch() {
  while (true) {
    auto Next = mQueue.end();
    for (auto Entry = mQueue.begin(); Entry != mQueue.end(); ++Entry) {
      const EFI_TPL Level = mEvents.at(*Entry)->NotifyTpl;
      // The strict comparison keeps the oldest of equals: with levels 8, 16, 16 queued and the
      // current level 4, the first 16 wins.
      if (Level > mTpl && (Next == mQueue.end() || Level > mEvents.at(*Next)->NotifyTpl)) {
        Next = Entry;
      }
    }
    if (Next == mQueue.end()) {
      return;
    }
    const EFI_EVENT Event = *Next;
    mQueue.erase(Next);
    Record& Target = *mEvents.at(Event);
    // Both flags are cleared before the call so that the function can signal its own event again.
    Target.Queued = false;
    if (Target.Type & EVT_NOTIFY_SIGNAL) {
      Target.Signaled = false;
    }
    // Copied because Target may dangle once the function returns.
    const EFI_TPL Level = Target.NotifyTpl;
    const EFI_TPL Former = std::exchange(mTpl, Level);
    Target.Notify(Event, Target.Context);  // May close the event.
    if (mNotifiesKeepTpl) {
      EXPECT_EQ(mTpl, Level) << "a notification returned at another task priority level";
    }
    mTpl = Former;
  }
}

EFI_STATUS Events::Check(EFI_EVENT Event) {
  Record* Target = Find(Event);
  if (Target == nullptr || Target->Type & EVT_NOTIFY_SIGNAL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Target->Signaled && Target->Type & EVT_NOTIFY_WAIT) {
    Queue(Event, *Target);
    Dispatch();
    // The notification may have closed the event, so the old pointer cannot be used; a closed
    // event reads as not ready.
    Target = Find(Event);
  }
  if (Target != nullptr && Target->Signaled) {
    Target->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Events::Wait(UINTN Count, EFI_EVENT* List, UINTN* Index) {
  if (mTpl != TPL_APPLICATION) {
    ADD_FAILURE() << "WaitForEvent above TPL_APPLICATION";
    return EFI_UNSUPPORTED;
  }
  if (Count == 0 || List == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  while (true) {
    for (UINTN Entry = 0; Entry < Count; Entry++) {
      if (const EFI_STATUS Status = Check(List[Entry]); Status != EFI_NOT_READY) {
        *Index = Entry;
        return Status;
      }
    }
    Idle();
  }
}

std::optional<Ticks> Events::NextDue() const {
  std::optional<Ticks> Soonest;
  for (const auto& [Event, Target] : mEvents) {
    if (Target->Due != 0 && (!Soonest || Target->Due < *Soonest)) {
      Soonest = Target->Due;
    }
  }
  return Soonest;
}

void Events::Advance(Ticks Time) {
  const Ticks End = mNow + Time;
  while (const auto Due = NextDue()) {
    if (*Due > End) {
      break;
    }
    // A notification can itself advance the clock, past End even, so the clock is only ever
    // raised.
    mNow = std::max(mNow, *Due);
    for (auto& [Event, Target] : mEvents) {
      if (Target->Due != 0 && Target->Due <= mNow) {
        // Rearmed from the due time, not from the clock, so periods do not drift: period 100 from
        // 0, advanced by 250, fires at 100 and 200 and is next due at 300.
        Target->Due = Target->Period != 0 ? Target->Due + Target->Period : 0;
        SignalOne(Event, *Target);
      }
    }
    Dispatch();
  }
  mNow = std::max(mNow, End);
}

void Events::Idle() {
  if (Machine().Person().Act()) {
    mIdleSince = mNow;
    return;
  }
  // Only an act of the user, or Clear, restarts this count; timers that keep firing do not.
  if (mNow - mIdleSince > PatienceLimit) {
    ADD_FAILURE() << "the machine waits for something that never comes\n"
                  << Machine().Person().Describe();
    Machine().Stop(Ending::Halted);
  }
  const auto Due = NextDue();
  // A timer due in 25 ms is reached in steps of 10, 10 and 5 ms, so the user gets a turn between
  // them.
  Advance(Due && *Due > mNow ? std::min(*Due - mNow, TimerTick) : TimerTick);
}

void Events::Clear() {
  mEvents.clear();
  mQueue.clear();
  mTpl = TPL_APPLICATION;
  // The clock runs on into the next boot, which therefore needs its own start for the patience
  // limit.
  mIdleSince = mNow;
}

}  // namespace Fake
