// The platform's log: lines of UTF-8 on a serial port that no console uses.
// Scripts and tests follow the machine through it; docs/architecture.md describes its lines.
#pragma once

#include "framework/print.h"

inline constexpr UINT16 LogPort = 0x3E8;

void LogLine(StringView Pattern, std::initializer_list<FormatArgument> Arguments);

/// Does not allocate, and works at any task priority level.
template <class... Arguments>
void Log(StringView Pattern, const Arguments&... Values) {
  LogLine(Pattern, {FormatArgument(Values)...});
}
