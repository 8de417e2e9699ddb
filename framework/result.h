// Failures travel as an EFI_STATUS, or as a Result when there is a value to go with success.
#pragma once

#include "framework/standard.h"
#include "framework/uefi/types.h"

/// Stops on a programming error. Never used on outside input.
constexpr void Assert(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

/// A value, or the status that says why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(EFI_STATUS Failure) : mStatus(Failure) { Assert(EFI_ERROR(Failure)); }

  template <std::convertible_to<T> U = T>
  Result(U&& Value) : mValue(std::forward<U>(Value)) {}

  explicit operator bool() const { return mValue.has_value(); }
  EFI_STATUS Status() const { return mStatus; }

  T& operator*() & { return mValue.value(); }
  const T& operator*() const& { return mValue.value(); }
  T operator*() && { return std::move(mValue.value()); }

  /// Reaches the value's members, or those of what it points to.
  auto operator->(this auto& Self) {
    if constexpr (std::is_pointer_v<T>) {
      return *Self;
    } else {
      return &*Self;
    }
  }

  T ValueOr(T Fallback) && { return mValue ? std::move(*mValue) : std::move(Fallback); }
  T ValueOr(T Fallback) const& { return mValue ? *mValue : std::move(Fallback); }

 private:
  std::optional<T> mValue;
  EFI_STATUS mStatus = EFI_SUCCESS;
};

/// Marks an outcome as dropped on purpose.
template <class T>
constexpr void Ignore(const T&) {}

namespace Detail {

constexpr EFI_STATUS StatusOf(EFI_STATUS Status) { return Status; }
constexpr bool Failed(EFI_STATUS Status) { return EFI_ERROR(Status); }
constexpr void ValueOf(EFI_STATUS) {}

template <class T>
EFI_STATUS StatusOf(const Result<T>& Outcome) {
  return Outcome.Status();
}

// A Result holds a value exactly when its status is a success. Asking for the value itself lets
// the compiler drop the second check that taking the value makes.
template <class T>
bool Failed(const Result<T>& Outcome) {
  return !Outcome;
}

template <class T>
T ValueOf(Result<T>&& Outcome) {
  return *std::move(Outcome);
}

}  // namespace Detail

/// Returns from the calling function when a status or a Result is a failure; else gives its value.
#define TRY(...) TRY_NUMBERED(__COUNTER__, __VA_ARGS__)
#define TRY_NUMBERED(Number, ...) TRY_NAMED(Number, __VA_ARGS__)
#define TRY_NAMED(Number, ...)                 \
  ({                                           \
    auto Tried##Number = (__VA_ARGS__);        \
    if (Detail::Failed(Tried##Number)) {       \
      return Detail::StatusOf(Tried##Number);  \
    }                                          \
    Detail::ValueOf(std::move(Tried##Number)); \
  })
