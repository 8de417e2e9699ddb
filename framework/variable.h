// UEFI variables.
#pragma once

#include "framework/memory.h"

inline constexpr UINT32 VARIABLE_BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 VARIABLE_BS_RT = VARIABLE_BS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr UINT32 VARIABLE_NV_BS = EFI_VARIABLE_NON_VOLATILE | VARIABLE_BS;
inline constexpr UINT32 VARIABLE_NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | VARIABLE_BS_RT;

struct VariableName {
  const CHAR16* Name;
  EFI_GUID Vendor;
};

inline constexpr VariableName PlatformLangVariable{u"PlatformLang", EFI_GLOBAL_VARIABLE};

Result<Buffer> GetVariable(const VariableName& Variable, UINT32* Attributes = nullptr);
EFI_STATUS SetVariable(const VariableName& Variable, UINT32 Attributes, Bytes Data);

/// Deletes the variable whatever its attributes are.
EFI_STATUS DeleteVariable(const VariableName& Variable);
