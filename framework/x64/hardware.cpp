#include "framework/hardware.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void IoWrite8(UINT16 Port, UINT8 Value) { asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
void IoWrite16(UINT16 Port, UINT16 Value) {
  asm volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

UINT8 MmioRead8(UINT64 Address) { return *reinterpret_cast<volatile UINT8*>(Address); }
UINT16 MmioRead16(UINT64 Address) { return *reinterpret_cast<volatile UINT16*>(Address); }
UINT32 MmioRead32(UINT64 Address) { return *reinterpret_cast<volatile UINT32*>(Address); }
void MmioWrite8(UINT64 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(Address) = Value;
}
void MmioWrite16(UINT64 Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
}
void MmioWrite32(UINT64 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
}

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CpuidResult Out;
  asm volatile("cpuid"
               : "=a"(Out.Eax), "=b"(Out.Ebx), "=c"(Out.Ecx), "=d"(Out.Edx)
               : "a"(Leaf), "c"(SubLeaf));
  return Out;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  asm volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (UINT64{High} << 32) | Low;
}

void WriteMsr(UINT32 Index, UINT64 Value) {
  asm volatile("wrmsr"
               :
               : "c"(Index), "a"(static_cast<UINT32>(Value)),
                 "d"(static_cast<UINT32>(Value >> 32)));
}

UINT64 ReadTsc() { return __builtin_ia32_rdtsc(); }

bool RdRand64(UINT64& Value) {
  // The instruction faults on a processor that lacks it.
  constexpr UINT32 FeatureLeaf = 1;
  constexpr UINT32 RdRandFeature = 1U << 30;
  if ((Cpuid(FeatureLeaf).Ecx & RdRandFeature) == 0) {
    return false;
  }
  bool Ready;
  asm volatile("rdrand %0" : "=r"(Value), "=@ccc"(Ready));
  return Ready;
}

void CpuSleep() { asm volatile("hlt" : : : "memory"); }

void CpuDeadLoop() {
  while (true) {
    CpuSleep();
  }
}
