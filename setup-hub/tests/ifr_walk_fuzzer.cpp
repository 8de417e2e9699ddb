// Form packages of any shape: the walk visits only whole opcodes inside the stream, and the
// stores that it collects have names from within the bytes.
#include "setup-hub/lib/ifr.h"
#include "tests/fake/firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  // Inside the machine, where the pool is.
  Ignore(Machine.Run([&] {
    const Bytes Input(Data, Size);
    const auto Stream = FormPackageStream(Input);
    const Bytes Opcodes = Stream ? *Stream : Input;
    Ignore(WalkIfr(Opcodes, [&](const IfrOpcode& Opcode) {
      Assert(Opcode.Data.size() >= sizeof(EFI_IFR_OP_HEADER));
      Assert(Opcode.Data.data() >= Opcodes.data() &&
             Opcode.Data.data() + Opcode.Data.size() <= Opcodes.data() + Opcodes.size());
      Assert(Opcode.Data[0] == Opcode.Code);
      return EFI_SUCCESS;
    }));
    if (const auto Stores = CollectBufferStores(Opcodes)) {
      for (const IfrBufferStore& Store : *Stores) {
        Assert(Store.Name.Text().size() < Opcodes.size());
      }
    }
  }));
  return 0;
}
