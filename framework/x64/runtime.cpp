// What the compiler and the C++ library's headers expect of a C library.
//
// Images have no global constructors (the build refuses them) and no operator new.
#include <cstring>

#include "framework/uefi/types.h"

extern "C" {

// Whole words first: an emulator repeats a string instruction one element at a time.
void* memcpy(void* Destination, const void* Source, size_t Count) {
  void* To = Destination;
  size_t Words = Count / 8;
  size_t Rest = Count % 8;
  asm volatile("rep movsq" : "+D"(To), "+S"(Source), "+c"(Words) : : "memory");
  asm volatile("rep movsb" : "+D"(To), "+S"(Source), "+c"(Rest) : : "memory");
  return Destination;
}

void* memset(void* Destination, int Value, size_t Count) {
  void* To = Destination;
  const UINT64 Pattern = 0x0101010101010101ULL * static_cast<UINT8>(Value);
  size_t Words = Count / 8;
  size_t Rest = Count % 8;
  asm volatile("rep stosq" : "+D"(To), "+c"(Words) : "a"(Pattern) : "memory");
  asm volatile("rep stosb" : "+D"(To), "+c"(Rest) : "a"(Pattern) : "memory");
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Count) {
  if (reinterpret_cast<UINTN>(Destination) - reinterpret_cast<UINTN>(Source) >= Count) {
    return memcpy(Destination, Source, Count);
  }
  while (Count-- != 0) {
    static_cast<UINT8*>(Destination)[Count] = static_cast<const UINT8*>(Source)[Count];
  }
  return Destination;
}

int memcmp(const void* Left, const void* Right, size_t Count) {
  for (size_t Index = 0; Index < Count; Index++) {
    const int Difference =
        static_cast<const UINT8*>(Left)[Index] - static_cast<const UINT8*>(Right)[Index];
    if (Difference != 0) {
      return Difference;
    }
  }
  return 0;
}

void* memchr(const void* Data, int Value, size_t Count) {
  for (const auto* Byte = static_cast<const UINT8*>(Data); Count-- != 0; Byte++) {
    if (*Byte == static_cast<UINT8>(Value)) {
      return const_cast<UINT8*>(Byte);
    }
  }
  return nullptr;
}

size_t strlen(const char* Text) {
  size_t Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

void __cxa_pure_virtual() { __builtin_trap(); }
}

// Virtual destructors refer to it; objects in the pool are destroyed through PoolPtr instead.
void operator delete(void*, size_t) noexcept { __builtin_trap(); }
