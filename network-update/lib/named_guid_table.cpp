#include "network-update/lib/named_guid_table.h"

#include "common/status_gate.h"
#include "framework/protocol.h"
#include "framework/text.h"
#include "framework/uefi/pi.h"

namespace {

/// The entry's copies, or an entry without any when one of them cannot be made: the table never
/// points at memory that was not set.
void FillEntry(QZ_NAMED_GUID_ENTRY& Entry, const NamedVariable& Variable) {
  auto Guid = AllocateZeroPool(1, sizeof(EFI_GUID));
  const UINTN NameSize = (ViewOf(Variable.Name).size() + 1) * sizeof(CHAR16);
  auto Name = AllocateZeroPool(1, NameSize);
  if (!Guid || !Name) {
    FreePool(Guid.ValueOr(nullptr));
    FreePool(Name.ValueOr(nullptr));
    return;
  }
  std::memcpy(*Guid, &Variable.Guid, sizeof(EFI_GUID));
  std::memcpy(*Name, Variable.Name, NameSize);
  Entry.Guid = static_cast<EFI_GUID*>(*Guid);
  Entry.Name = static_cast<CHAR16*>(*Name);
}

}  // namespace

EFI_STATUS InstallNamedGuidTable(std::span<const NamedVariable> Variables) {
  if (!IsStatusCodeReportingEnabled()) {
    return EFI_SUCCESS;
  }
  if (IsInstalled<EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL>()) {
    return EFI_ACCESS_DENIED;
  }
  // The table belongs to the platform from now on and is never freed here.
  auto* Table = static_cast<QZ_NAMED_GUID_TABLE*>(
      AllocateZeroPool(1, sizeof(QZ_NAMED_GUID_TABLE)).ValueOr(nullptr));
  if (Table != nullptr) {
    auto* Entries = static_cast<QZ_NAMED_GUID_ENTRY*>(
        AllocateZeroPool(Variables.size(), sizeof(QZ_NAMED_GUID_ENTRY)).ValueOr(nullptr));
    if (Entries != nullptr) {
      Table->Count = Variables.size();
      Table->Entries = Entries;
      for (UINTN Index = 0; Index < Variables.size(); Index++) {
        FillEntry(Entries[Index], Variables[Index]);
      }
    }
  }
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &QZ_NAMED_GUID_TABLE::Guid, EFI_NATIVE_INTERFACE,
                                       Table);
}
