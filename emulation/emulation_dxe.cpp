// Publishes the machine description, and attaches the device models that it asks for.
#include "emulation/fw_cfg.h"
#include "include/machine_description.h"

namespace {

struct Emulation {
  Buffer Text;
  MACHINE_DESCRIPTION_PROTOCOL Description{};
};

}  // namespace

EFI_STATUS EmulationMain() {
  Emulation& State = ImageState<Emulation>();
  State.Text = TRY(ReadFwCfgFile("opt/preboot/machine"));
  State.Description = {AsAscii(State.Text).data(), State.Text.size()};
  return Install(State.Description).Status();
}
