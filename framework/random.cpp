#include "framework/random.h"

#include "framework/hardware.h"
#include "framework/memory.h"

static EFI_STATUS GetRandom64(UINT64& Value) {
  constexpr int Tries = 10;
  for (int Try = 0; Try < Tries; Try++) {
    if (RdRand64(Value)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

EFI_STATUS GetRandomBytes(MutableBytes Destination) {
  Secret<std::array<UINT64, 2>> Pair{};
  while (!Destination.empty()) {
    TRY(GetRandom64(Pair[0]));
    TRY(GetRandom64(Pair[1]));
    Destination = Destination.subspan(CopyMemBounded(Destination, AsBytes(Pair)));
  }
  return EFI_SUCCESS;
}
