// Callables and scopes, without allocation.
#pragma once

#include "framework/standard.h"

/// A base for what must stay where it is: the firmware or a callback holds its address.
class Pinned {
 public:
  Pinned() = default;
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
};

/// Runs an action when its scope ends.
template <class Action>
class [[nodiscard]] OnExit : Pinned {
 public:
  explicit OnExit(Action Run) : mRun(std::move(Run)) {}
  ~OnExit() { mRun(); }

 private:
  Action mRun;
};

template <class Signature>
class FunctionRef;

/// A parameter that takes any callable. It does not own it, so it must not outlive the call.
template <class Return, class... Arguments>
class FunctionRef<Return(Arguments...)> {
 public:
  template <class Callable>
    requires std::is_invocable_r_v<Return, const Callable&, Arguments...>
  FunctionRef(const Callable& Target [[clang::lifetimebound]])
      : mTarget(&Target), mCall([](const void* Erased, Arguments... Values) -> Return {
          return (*static_cast<const Callable*>(Erased))(std::forward<Arguments>(Values)...);
        }) {}

  Return operator()(Arguments... Values) const {
    return mCall(mTarget, std::forward<Arguments>(Values)...);
  }

 private:
  const void* mTarget;
  Return (*mCall)(const void*, Arguments...);
};
