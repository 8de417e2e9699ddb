#include "framework/image.h"

#include "framework/hardware.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE* gST;
EFI_BOOT_SERVICES* gBS;
EFI_RUNTIME_SERVICES* gRT;
EFI_GUID gModuleGuid;

static Detail::StateSlot* gYoungestState;

void AttachImage(EFI_HANDLE Handle, EFI_SYSTEM_TABLE& SystemTable, const EFI_GUID& ModuleGuid) {
  gImageHandle = Handle;
  gST = &SystemTable;
  gBS = SystemTable.BootServices;
  gRT = SystemTable.RuntimeServices;
  gModuleGuid = ModuleGuid;
}

EFI_STATUS RunImage(ImageKind Kind, EFI_STATUS (*Entry)()) {
  const EFI_STATUS Status = Entry();
  if (Kind == ImageKind::Application || EFI_ERROR(Status)) {
    EndImageState(StateEnd::Destroy);
  }
  return Status;
}

void Detail::AddStateSlot(StateSlot& Slot) {
  Slot.Live = true;
  Slot.Older = std::exchange(gYoungestState, &Slot);
}

void EndImageState(StateEnd How) {
  while (gYoungestState != nullptr) {
    Detail::StateSlot& Slot = *std::exchange(gYoungestState, gYoungestState->Older);
    if (How == StateEnd::Destroy) {
      Slot.Destroy();
    }
    Slot.Live = false;
  }
}

void* FindConfigurationTable(const EFI_GUID& Guid) {
  for (const auto& Table : std::span(gST->ConfigurationTable, gST->NumberOfTableEntries)) {
    if (Table.VendorGuid == Guid) {
      return Table.VendorTable;
    }
  }
  return nullptr;
}

void ResetSystem(EFI_RESET_TYPE Type) {
  gRT->ResetSystem(Type, EFI_SUCCESS, 0, nullptr);
  CpuDeadLoop();
}
