// The two records that every erase leaves: the variable SecureEraseLog, which the platform creates
// and the erase rewrites with its last operation, and a status code with the outcome.
#pragma once

#include "framework/text.h"
#include "framework/variable.h"
#include "include/variables.h"

inline constexpr VariableName SecureEraseLogVariable{u"SecureEraseLog", QZ_SETUP_VARIABLE_GUID};

/// The variable's layout. Bytes 77 to 79 are left as they were.
struct [[gnu::packed]] SECURE_ERASE_LOG {
  CHAR8 Serial[20];
  CHAR8 Model[40];
  CHAR8 Time[17];  ///< "MM/DD/YYYY HH:MM" and its terminator.
  UINT8 Reserved[3];
  UINT64 Status;  ///< 0 success; EFI_ABORTED for a failed or interrupted erase.
};
static_assert(sizeof(SECURE_ERASE_LOG) == 88);
static_assert(offsetof(SECURE_ERASE_LOG, Time) == 60 && offsetof(SECURE_ERASE_LOG, Status) == 80);

/// Rewrites the variable when it exists; creates nothing. A variable shorter than the record is
/// left alone.
void WriteSecureEraseLog(bool Success, AsciiView Model, AsciiView Serial);

/// The status code's extended data.
struct [[gnu::packed]] ERASE_RESULT_RECORD {
  UINT8 Outcome;  ///< EraseDone or EraseNotDone.
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Marker;  ///< Always EraseResultMarker.
  UINT8 Kind;
  CHAR8 Serial[20];
  CHAR8 Model[18];
};
static_assert(sizeof(ERASE_RESULT_RECORD) == 48);
static_assert(offsetof(ERASE_RESULT_RECORD, Serial) == 10 &&
              offsetof(ERASE_RESULT_RECORD, Model) == 30);

inline constexpr UINT8 EraseDone = 8;
inline constexpr UINT8 EraseNotDone = 9;
inline constexpr UINT8 EraseResultMarker = 0x27;
inline constexpr UINT32 EraseResultCodeType = 0x40000001;
inline constexpr UINT32 EraseResultCodeValue = 0xF0880000;

/// EFI_INVALID_PARAMETER for a kind of 9 or more.
EFI_STATUS ReportEraseResult(UINT32 Kind, bool Done, AsciiView Serial, AsciiView Model);
