#include "framework/protocol.h"

Result<HandleList> HandlesWith(const EFI_GUID& Guid) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  TRY(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles));
  return HandleList::Adopt(Handles, Count);
}

Result<EFI_HANDLE> Install(const EFI_GUID& Guid, void* Interface, EFI_HANDLE Handle) {
  TRY(gBS->InstallMultipleProtocolInterfaces(&Handle, &Guid, Interface, nullptr));
  return Handle;
}

Result<Installation> Installation::Of(const EFI_GUID& Guid, void* Interface, EFI_HANDLE Handle) {
  Installation Owner;
  Owner.mInstalled = {TRY(Install(Guid, Interface, Handle)), Guid, Interface};
  return Owner;
}

void Installation::Uninstall() {
  if (const auto Former = std::exchange(mInstalled, {}); Former.Handle != nullptr) {
    Ignore(gBS->UninstallMultipleProtocolInterfaces(Former.Handle, &Former.Guid, Former.Interface,
                                                    nullptr));
  }
}
