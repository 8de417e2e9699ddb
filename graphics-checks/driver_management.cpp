// Which drivers manage a controller, learnt from who holds its protocols BY_DRIVER, and the names
// that those drivers give.
#include "framework/uefi/driver_model.h"
#include "graphics-checks/graphics_state.h"

namespace {

/// Calls Visit(Agent) for each BY_DRIVER opening of one of the protocols on Handle by a driver
/// for Controller.
template <class Visitor>
bool VisitDriverOpenings(EFI_HANDLE Handle, EFI_HANDLE Controller, Visitor&& Visit) {
  EFI_GUID** Guids = nullptr;
  UINTN GuidCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &GuidCount))) {
    return false;
  }
  const PoolArray<EFI_GUID*> OwnedGuids = PoolArray<EFI_GUID*>::Adopt(Guids, GuidCount);
  bool Found = false;
  for (const EFI_GUID* Guid : OwnedGuids) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Guid, &Entries, &Count))) {
      continue;
    }
    const auto Owned = PoolArray<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(Entries, Count);
    for (const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Entry : Owned) {
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          Entry.ControllerHandle == Controller) {
        Found = true;
        Visit(Entry.AgentHandle);
      }
    }
  }
  return Found;
}

COMPONENT_NAME_INTERFACE* NamesOf(EFI_HANDLE Agent) {
  if (const auto Names = ProtocolOn<EFI_COMPONENT_NAME2_PROTOCOL>(Agent)) {
    return *Names;
  }
  const auto Names = ProtocolOn<EFI_COMPONENT_NAME_PROTOCOL>(Agent);
  return Names ? *Names : nullptr;
}

/// Over every handle's protocols: the last name that an agent of the primary controller gives.
Result<String> PrimaryName(bool OfController) {
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  const auto Primary = Table != nullptr ? FindPrimaryDisplayRecord(*Table) : std::nullopt;
  if (!Primary) {
    return EFI_NOT_FOUND;
  }
  const EFI_HANDLE Controller = Table->Records[*Primary].Handle;
  std::optional<String> Last;
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  TRY(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  for (const EFI_HANDLE Handle : HandleList::Adopt(Handles, Count)) {
    VisitDriverOpenings(Handle, Controller, [&](EFI_HANDLE Agent) {
      COMPONENT_NAME_INTERFACE* Names = NamesOf(Agent);
      const CHAR16* Name = nullptr;
      if (Names == nullptr) {
        return;
      }
      const EFI_STATUS Status = OfController
                                    ? Names->GetControllerName(Names, Controller, nullptr,
                                                               Names->SupportedLanguages, &Name)
                                    : Names->GetDriverName(Names, Names->SupportedLanguages, &Name);
      if (!EFI_ERROR(Status) && Name != nullptr) {
        if (auto Copy = String::From(StringView(Name))) {
          Last = std::move(*Copy);
        }
      }
    });
  }
  if (!Last) {
    return EFI_NOT_FOUND;
  }
  return std::move(*Last);
}

}  // namespace

bool IsManagedByDriver(EFI_HANDLE Controller) {
  return VisitDriverOpenings(Controller, Controller, [](EFI_HANDLE) {});
}

EFI_DRIVER_BINDING_PROTOCOL* GetManagingDriverBinding(EFI_HANDLE Controller) {
  EFI_DRIVER_BINDING_PROTOCOL* Binding = nullptr;
  VisitDriverOpenings(Controller, Controller, [&](EFI_HANDLE Agent) {
    if (const auto Found = ProtocolOn<EFI_DRIVER_BINDING_PROTOCOL>(Agent)) {
      Binding = *Found;
    }
  });
  return Binding;
}

Result<String> GetPrimaryDriverName() { return PrimaryName(false); }
Result<String> GetPrimaryControllerName() { return PrimaryName(true); }
