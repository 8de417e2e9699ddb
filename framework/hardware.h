// The hardware seam: all that the images do to the machine without the firmware's help.
// framework/x64 implements it with the real instructions, the fake firmware with models.
#pragma once

#include "framework/uefi/types.h"

UINT8 IoRead8(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
void IoWrite16(UINT16 Port, UINT16 Value);

UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
void MmioWrite8(UINT64 Address, UINT8 Value);
void MmioWrite16(UINT64 Address, UINT16 Value);
void MmioWrite32(UINT64 Address, UINT32 Value);

struct CpuidResult {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf = 0);
UINT64 ReadMsr(UINT32 Index);
void WriteMsr(UINT32 Index, UINT64 Value);
UINT64 ReadTsc();

/// One try of RDRAND; false when the processor had no value ready.
[[nodiscard]] bool RdRand64(UINT64& Value);

/// Rests until the next timer tick. For loops that wait below TPL_HIGH_LEVEL.
void CpuSleep();

[[noreturn]] void CpuDeadLoop();
