#include "framework/variable.h"

Result<Buffer> GetVariable(const VariableName& Variable, UINT32* Attributes) {
  return ReadSized([&](UINTN* Size, void* Data) {
    return gRT->GetVariable(Variable.Name, &Variable.Vendor, Attributes, Size, Data);
  });
}

EFI_STATUS SetVariable(const VariableName& Variable, UINT32 Attributes, Bytes Data) {
  return gRT->SetVariable(Variable.Name, &Variable.Vendor, Attributes, Data.size(), Data.data());
}

EFI_STATUS DeleteVariable(const VariableName& Variable) { return SetVariable(Variable, 0, {}); }
