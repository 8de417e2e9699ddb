// Waiting for a key. Works below TPL_HIGH_LEVEL, since screens are shown from callbacks too.
#pragma once

#include "framework/console.h"
#include "framework/time.h"

/// Nothing when Limit passes first.
inline std::optional<EFI_INPUT_KEY> WaitForKey(std::optional<Duration> Limit = {}) {
  std::optional<EFI_INPUT_KEY> Key;
  Ignore(WaitUntil(Limit.value_or(Duration{~0ULL}), [&] { return (Key = PollKey()).has_value(); }));
  return Key;
}
