// Compiled into every image of the host build: what the fake firmware needs to end its state.
#include "framework/image.h"

extern "C" [[gnu::visibility("default")]] void PrebootEndImageState(bool Destroy) {
  EndImageState(Destroy ? StateEnd::Destroy : StateEnd::Abandon);
}
