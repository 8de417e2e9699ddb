// Reading settings.
#pragma once

#include "include/variables.h"

/// The variable's data. Four zero bytes follow it in memory, so a text in it can be used as a
/// string.
Result<Buffer> GetVariableZeroTerminated(const VariableName& Variable);

/// The same; EFI_BAD_BUFFER_SIZE when it is shorter than MinimumSize.
Result<Buffer> GetVariableWithMinimumSize(const VariableName& Variable, UINTN MinimumSize);

/// The record at the start of a variable; EFI_BAD_BUFFER_SIZE when the variable is shorter.
template <Record T>
Result<T> GetVariableRecord(const VariableName& Variable) {
  return ReadAt<T>(TRY(GetVariableZeroTerminated(Variable)));
}
