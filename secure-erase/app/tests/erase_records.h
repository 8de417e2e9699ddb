// What an erase left behind for the platform: the log variable and the result status code.
#pragma once

#include <cstring>
#include <optional>

#include "include/variables.h"
#include "secure-erase/lib/erase_log.h"
#include "tests/fake/firmware.h"
#include "tests/fake/variables.h"

namespace EraseRecords {

/// The log variable, when it holds a whole record.
inline std::optional<SECURE_ERASE_LOG> StoredLog() {
  const auto Stored = Fake::Machine().Store().Read(u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID);
  if (!Stored || Stored->Data.size() < sizeof(SECURE_ERASE_LOG)) {
    return std::nullopt;
  }
  SECURE_ERASE_LOG Log;
  std::memcpy(&Log, Stored->Data.data(), sizeof(Log));
  return Log;
}

/// The outcome byte of the last result status code, or 0 when none was reported.
inline UINT8 LastOutcome() {
  const auto& Codes = Fake::Machine().StatusCodes();
  for (auto Code = Codes.rbegin(); Code != Codes.rend(); ++Code) {
    if (Code->Value == EraseResultCodeValue && Code->Data.size() == sizeof(ERASE_RESULT_RECORD)) {
      return Code->Data[0];
    }
  }
  return 0;
}

}  // namespace EraseRecords
