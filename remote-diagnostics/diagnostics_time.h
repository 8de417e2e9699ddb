// The clock's time as seconds since 1970, and the texts of a run's time.
#pragma once

#include "framework/text.h"
#include "framework/uefi/tables.h"

/// The clock's time zone when it keeps none.
inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

bool IsLeapYear(UINT16 Year);
/// The seconds of the whole months of Year before Month; 0 for month 0 or 1.
UINT64 SecondsBeforeMonth(UINT8 Month, UINT16 Year);

/// In UTC when the time zone is valid (within a day); else in the clock's own time.
UINT64 EfiTimeToSeconds(const EFI_TIME& Time);
/// The time of Seconds seen in TimeZone, which Time keeps; its other fields stay as they are.
void SecondsToEfiTime(UINT64 Seconds, EFI_TIME& Time, INT16 TimeZone);

/// "2024-02-29T120000Z": the time in UTC, or in the clock's own time without a valid time zone.
Result<AsciiString> FormatTimeStamp(const EFI_TIME& Time);
/// "02/29/2024 12:00:00", followed by " (GMT +8:00)" or " (Invalid Timezone)" as the zone says.
FixedString<64> FormatDisplayTime(const EFI_TIME& Time);
