#include "common/variables.h"

Result<Buffer> GetVariableZeroTerminated(const VariableName& Variable) {
  constexpr UINTN SmallestBuffer = 512;
  constexpr UINTN TerminatorSize = sizeof(UINT32);

  UINTN Size = 0;
  const EFI_STATUS Probe =
      gRT->GetVariable(Variable.Name, &Variable.Vendor, nullptr, &Size, nullptr);
  if (Probe != EFI_BUFFER_TOO_SMALL) {
    TRY(Probe);
  }
  auto Data =
      TRY(Buffer::Allocate(std::max(SmallestBuffer, TRY(CheckedAdd(Size, TerminatorSize)))));
  TRY(gRT->GetVariable(Variable.Name, &Variable.Vendor, nullptr, &Size, Data.data()));
  Data.Truncate(Size);
  return Data;
}

Result<Buffer> GetVariableWithMinimumSize(const VariableName& Variable, UINTN MinimumSize) {
  auto Data = TRY(GetVariableZeroTerminated(Variable));
  if (Data.size() < MinimumSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Data;
}
