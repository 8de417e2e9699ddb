// The battery-backed registers of the real-time clock.
#pragma once

#include "framework/uefi/types.h"

/// The clock's registers, each in BCD.
enum : UINT8 {
  RtcSeconds = 0x00,
  RtcMinutes = 0x02,
  RtcHours = 0x04,
  RtcDay = 0x07,
  RtcMonth = 0x08,
  RtcYear = 0x09,
};

/// The platform's checksum covers the registers from the first of these up to the second.
inline constexpr UINT8 CmosChecksummedStart = 0x40;
inline constexpr UINT8 CmosChecksumRegister = 0x6E;

/// Waits for a running update of the clock before it reads one of the clock's registers.
UINT8 ReadRtcCmosRegister(UINT8 Register);
void WriteRtcCmosRegister(UINT8 Register, UINT8 Value);

/// Stores the 16-bit sum of registers First to Last - 1 in Last (high byte) and Last + 1.
void UpdateCmosChecksum(UINT8 First = CmosChecksummedStart, UINT8 Last = CmosChecksumRegister);
