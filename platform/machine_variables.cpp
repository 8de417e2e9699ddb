// Creates the variables that the machine description lists.
#include "framework/variable.h"
#include "include/machine_description.h"
#include "include/modules.h"
#include "platform/services.h"

/// A digest of the stored variables that were created. They are created again only when the list
/// changes, so a request that a feature has served and deleted stays deleted.
constexpr VariableName CreatedVariable{u"MachineVariablesCreated", PLATFORM_FILE_GUID};

static EFI_STATUS Create(const MachineDescription& Entry, bool StoredToo) {
  const auto Attributes = static_cast<UINT32>(Entry.Number("attributes", VARIABLE_NV_BS_RT));
  if (!StoredToo && (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
    return EFI_SUCCESS;
  }
  const auto Name = TRY(String::From(Entry.Text("name")));
  const VariableName Variable{Name.CStr(), TRY(Entry.Guid("vendor"))};
  Ignore(DeleteVariable(Variable));  // It may exist with other attributes.
  return SetVariable(Variable, Attributes, TRY(Entry.Data("data")));
}

EFI_STATUS CreateMachineVariables() {
  const MachineDescription Machine;
  const Bytes Digest = AsBytes(Machine.Text("variables_digest"));
  const bool Changed = !SameBytes(GetVariable(CreatedVariable).ValueOr({}), Digest);
  TRY(Machine.ForEach(
      "variable", [&](const MachineDescription& Entry, UINTN) { return Create(Entry, Changed); }));
  return Changed ? SetVariable(CreatedVariable, VARIABLE_NV_BS, Digest) : EFI_SUCCESS;
}
