// Starts the driver in the running machine of a test, as the firmware starts it.
#pragma once

#include "include/network_update.h"
#include "remote-diagnostics/diagnostics.h"
#include "tests/fake/test.h"

/// The driver's entry. The table of named variables that it offers belongs to the platform for the
/// rest of the boot, so the test does not count it as left allocated.
inline EFI_STATUS StartDiagnosticsDriver(Fake::Firmware& Machine) {
  const EFI_STATUS Status = RemoteDiagnosticsEntry();
  if (const auto* Table = static_cast<const QZ_NAMED_GUID_TABLE*>(
          Machine.Handles().Find(QZ_NAMED_GUID_TABLE::Guid))) {
    Machine.Pool().Retain(Table);
    Machine.Pool().Retain(Table->Entries);
    for (UINT64 Index = 0; Index < Table->Count; Index++) {
      Machine.Pool().Retain(Table->Entries[Index].Guid);
      Machine.Pool().Retain(Table->Entries[Index].Name);
    }
  }
  return Status;
}
