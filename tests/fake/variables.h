// The variable store, with the attribute rules of the UEFI specification. Non-volatile variables
// outlive a reset; the others do not.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/uefi/tables.h"
#include "tests/fake/firmware.h"

namespace Fake {

class Variables {
 public:
  EFI_STATUS Get(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, UINTN* Size,
                 void* Data);
  EFI_STATUS GetNextName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Vendor);
  EFI_STATUS Set(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINTN Size,
                 const void* Data);

  /// For tests: direct access, without the rules.
  void Put(std::u16string_view Name, const EFI_GUID& Vendor, UINT32 Attributes,
           std::vector<UINT8> Data);
  std::optional<VariableRecord> Read(std::u16string_view Name, const EFI_GUID& Vendor) const;
  void Erase(std::u16string_view Name, const EFI_GUID& Vendor);

  /// The Number-th write from now on fails with EFI_DEVICE_ERROR (1 is the next one).
  void FailWrite(UINTN Number) { mFailAt = Number == 0 ? 0 : mWrites + Number; }
  UINTN Writes() const { return mWrites; }

  /// A reset: the volatile variables are gone.
  void Reset();

  static constexpr UINTN LargestVariable = 64 * 1024;

 private:
  using Key = std::pair<std::u16string, EFI_GUID>;
  std::map<Key, VariableRecord> mStore;
  UINTN mWrites = 0;
  UINTN mFailAt = 0;
};

}  // namespace Fake
