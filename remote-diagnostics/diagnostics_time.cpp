#include "remote-diagnostics/diagnostics_time.h"

#include "framework/print.h"

namespace {

constexpr UINT64 Day = 86400;
constexpr UINT8 MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsValidZone(INT16 TimeZone) { return TimeZone >= -1440 && TimeZone <= 1440; }

UINT64 YearSeconds(UINT16 Year) { return (IsLeapYear(Year) ? 366 : 365) * Day; }

UINT64 MonthSeconds(UINT8 Month, UINT16 Year) {
  return (MonthDays[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0)) * Day;
}

}  // namespace

bool IsLeapYear(UINT16 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

UINT64 SecondsBeforeMonth(UINT8 Month, UINT16 Year) {
  UINT64 Seconds = 0;
  for (UINT8 Before = 1; Before < Month && Before <= 12; Before++) {
    Seconds += MonthSeconds(Before, Year);
  }
  return Seconds;
}

UINT64 EfiTimeToSeconds(const EFI_TIME& Time) {
  UINT64 Seconds = 0;
  for (UINT16 Year = 1970; Year < Time.Year; Year++) {
    Seconds += YearSeconds(Year);
  }
  Seconds += SecondsBeforeMonth(Time.Month, Time.Year);
  Seconds += (Time.Day - UINT64{1}) * Day + Time.Hour * UINT64{3600} + Time.Minute * UINT64{60} +
             Time.Second;
  if (IsValidZone(Time.TimeZone)) {
    Seconds += static_cast<UINT64>(static_cast<INT64>(Time.TimeZone) * 60);
  }
  return Seconds;
}

void SecondsToEfiTime(UINT64 Seconds, EFI_TIME& Time, INT16 TimeZone) {
  if (IsValidZone(TimeZone)) {
    Seconds -= static_cast<UINT64>(static_cast<INT64>(TimeZone) * 60);
  }
  UINT16 Year = 1970;
  while (Year < 0xFFFF && Seconds >= YearSeconds(Year)) {
    Seconds -= YearSeconds(Year++);
  }
  UINT8 Month = 1;
  while (Month < 12 && Seconds >= MonthSeconds(Month, Year)) {
    Seconds -= MonthSeconds(Month++, Year);
  }
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = static_cast<UINT8>(Seconds / Day + 1);
  Seconds %= Day;
  Time.Hour = static_cast<UINT8>(Seconds / 3600);
  Time.Minute = static_cast<UINT8>(Seconds % 3600 / 60);
  Time.Second = static_cast<UINT8>(Seconds % 60);
  Time.TimeZone = TimeZone;
}

Result<AsciiString> FormatTimeStamp(const EFI_TIME& Time) {
  EFI_TIME Utc = Time;
  SecondsToEfiTime(EfiTimeToSeconds(Time), Utc, EFI_UNSPECIFIED_TIMEZONE);
  const auto Text = FormatFixed<25, CHAR8>(u"%04d-%02d-%02dT%02d%02d%02dZ", Utc.Year, Utc.Month,
                                           Utc.Day, Utc.Hour, Utc.Minute, Utc.Second);
  return AsciiString::From(Text.Text());
}

FixedString<64> FormatDisplayTime(const EFI_TIME& Time) {
  constexpr StringView Clock = u"%02d/%02d/%04d %02d:%02d:%02d";
  const auto Date =
      FormatFixed<64>(Clock, Time.Month, Time.Day, Time.Year, Time.Hour, Time.Minute, Time.Second);
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return Date;
  }
  if (Time.TimeZone > -1440 && Time.TimeZone < 1440) {
    // Local time is UTC minus the zone, so a zone of -480 reads GMT +8.
    const INT32 Hours = -Time.TimeZone / 60;
    const INT32 Minutes = (Time.TimeZone < 0 ? -Time.TimeZone : Time.TimeZone) % 60;
    return FormatFixed<64>(u"%s (GMT %c%d:%02d)", Date.Text(),
                           CHAR16{Time.TimeZone > 0 ? u'-' : u'+'}, Hours < 0 ? -Hours : Hours,
                           Minutes);
  }
  return FormatFixed<64>(u"%s (Invalid Timezone)", Date.Text());
}
