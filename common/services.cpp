#include "common/services.h"

#include "framework/list.h"
#include "include/screens.h"

void BeginUiScope() {
  if (const auto Scope = LocateCached<QZ_UI_SCOPE_PROTOCOL>()) {
    Scope->Begin(&gModuleGuid);
  }
}

void EndUiScope() {
  if (const auto Scope = LocateCached<QZ_UI_SCOPE_PROTOCOL>()) {
    Scope->End(&gModuleGuid);
  }
}

bool IsManufacturingMode() {
  const auto Mode = Locate<QZ_MANUFACTURING_MODE_PROTOCOL>();
  return Mode && Mode->IsActive();
}

void SetFactoryState(UINT32 State) {
  if (const auto Factory = LocateCached<QZ_FACTORY_EVENT_PROTOCOL>()) {
    const FACTORY_STATE_BLOCK Block{.State = State};
    Ignore(Factory->SetState(&Block));
  }
}

EFI_STATUS InstallSharedListProtocol() {
  if (IsInstalled<QZ_SHARED_LIST_PROTOCOL>()) {
    return EFI_SUCCESS;
  }
  // In the pool and never freed: the record outlives an application that installs it.
  auto List = TRY(MakePool<QZ_SHARED_LIST_PROTOCOL>());
  InitializeListHead(List->Head);
  TRY(Install(*List));
  Ignore(List.release());
  return EFI_SUCCESS;
}
