// Manufacturing mode, and the state that a factory's line controller would follow.
#include "include/machine_description.h"
#include "include/platform_services.h"
#include "platform/log.h"
#include "platform/services.h"

static BOOLEAN IsActive() { return MachineDescription().Flag("manufacturing_mode"); }

static EFI_STATUS GetState(UINT32* State) {
  *State = ImageState<FACTORY_STATE_BLOCK>().State;
  return EFI_SUCCESS;
}

static EFI_STATUS SetState(const FACTORY_STATE_BLOCK* Block) {
  ImageState<FACTORY_STATE_BLOCK>() = *Block;
  Log(u"[factory] state %d", Block->State);
  return EFI_SUCCESS;
}

EFI_STATUS StartFactoryServices() {
  TRY(Provide<QZ_MANUFACTURING_MODE_PROTOCOL>({IsActive}));
  return Provide<QZ_FACTORY_EVENT_PROTOCOL>({GetState, SetState});
}
