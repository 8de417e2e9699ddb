#include "tests/fake/variables.h"

#include <cstring>

namespace Fake {

namespace {

constexpr UINT32 KnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// The authenticated writes, which this store does not offer.
constexpr UINT32 AuthenticatedWrites = 0x10 | 0x20;

std::u16string_view NameOf(const CHAR16* Name) {
  return Name != nullptr ? std::u16string_view(Name) : std::u16string_view();
}

}  // namespace

EFI_STATUS Variables::Get(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                          UINTN* Size, void* Data) {
  if (Name == nullptr || Vendor == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Found = mStore.find({std::u16string(Name), *Vendor});
  if (Found == mStore.end()) {
    return EFI_NOT_FOUND;
  }
  const VariableRecord& Record = Found->second;
  if (*Size < Record.Data.size()) {
    *Size = Record.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !Record.Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  *Size = Record.Data.size();
  if (!Record.Data.empty()) {
    std::memcpy(Data, Record.Data.data(), Record.Data.size());
  }
  if (Attributes != nullptr) {
    *Attributes = Record.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Variables::GetNextName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Vendor) {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = mStore.begin();
  if (Name[0] != 0) {
    const auto Current = mStore.find({std::u16string(Name), *Vendor});
    if (Current == mStore.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = std::next(Current);
  }
  if (Next == mStore.end()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = (Next->first.first.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, Next->first.first.c_str(), Needed);
  *Vendor = Next->first.second;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS Variables::Set(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINTN Size,
                          const void* Data) {
  if (NameOf(Name).empty() || Vendor == nullptr || (Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Attributes & AuthenticatedWrites) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & ~KnownAttributes) != 0 || ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
                                               !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size > LargestVariable) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (++mWrites == mFailAt) {
    TraceFault();
    return EFI_DEVICE_ERROR;
  }
  const Key Wanted{std::u16string(Name), *Vendor};
  const auto Found = mStore.find(Wanted);
  const bool Append = Attributes & EFI_VARIABLE_APPEND_WRITE;
  const UINT32 Kept = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const auto* Bytes = static_cast<const UINT8*>(Data);

  const bool Deletes = Kept == 0 || (Size == 0 && !Append);
  if (Deletes) {
    if (Found == mStore.end()) {
      return EFI_NOT_FOUND;
    }
    if (Kept != 0 && Kept != Found->second.Attributes) {
      return EFI_INVALID_PARAMETER;
    }
    mStore.erase(Found);
    return EFI_SUCCESS;
  }
  if (Found != mStore.end() && Found->second.Attributes != Kept) {
    return EFI_INVALID_PARAMETER;
  }
  if (Append && Found != mStore.end()) {
    if (Found->second.Data.size() + Size > LargestVariable) {
      return EFI_OUT_OF_RESOURCES;
    }
    Found->second.Data.insert(Found->second.Data.end(), Bytes, Bytes + Size);
    return EFI_SUCCESS;
  }
  mStore[Wanted] = {Kept, std::vector<UINT8>(Bytes, Bytes + Size)};
  return EFI_SUCCESS;
}

void Variables::Put(std::u16string_view Name, const EFI_GUID& Vendor, UINT32 Attributes,
                    std::vector<UINT8> Data) {
  mStore[{std::u16string(Name), Vendor}] = {Attributes, std::move(Data)};
}

std::optional<VariableRecord> Variables::Read(std::u16string_view Name,
                                              const EFI_GUID& Vendor) const {
  const auto Found = mStore.find({std::u16string(Name), Vendor});
  if (Found == mStore.end()) {
    return std::nullopt;
  }
  return Found->second;
}

void Variables::Erase(std::u16string_view Name, const EFI_GUID& Vendor) {
  mStore.erase({std::u16string(Name), Vendor});
}

void Variables::Reset() {
  std::erase_if(mStore, [](const auto& Entry) {
    return (Entry.second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  });
}

}  // namespace Fake
