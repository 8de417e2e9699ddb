#include "common/cmos.h"

#include "framework/hardware.h"

constexpr UINT16 IndexPort = 0x70;
constexpr UINT16 DataPort = 0x71;
constexpr UINT8 StatusRegisterA = 0x0A;
constexpr UINT8 UpdateInProgress = 0x80;

UINT8 ReadRtcCmosRegister(UINT8 Register) {
  if (Register < StatusRegisterA) {
    IoWrite8(IndexPort, StatusRegisterA);
    while ((IoRead8(DataPort) & UpdateInProgress) != 0) {
    }
  }
  IoWrite8(IndexPort, Register);
  return IoRead8(DataPort);
}

void WriteRtcCmosRegister(UINT8 Register, UINT8 Value) {
  IoWrite8(IndexPort, Register);
  IoWrite8(DataPort, Value);
}

void UpdateCmosChecksum(UINT8 First, UINT8 Last) {
  UINT16 Sum = 0;
  for (UINT8 Register = First; Register < Last; Register++) {
    Sum += ReadRtcCmosRegister(Register);
  }
  WriteRtcCmosRegister(Last, static_cast<UINT8>(Sum >> 8));
  WriteRtcCmosRegister(Last + 1, static_cast<UINT8>(Sum));
}
