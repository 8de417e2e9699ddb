// Dynamic PCDs. Without a PCD service they read as zero and cannot be set.
#pragma once

#include "framework/protocol.h"
#include "framework/uefi/pi.h"

/// A PCD whose value is a T: bool, an unsigned integer, or (read only) a pointer.
template <class T>
struct Pcd {
  UINTN Token;
  const EFI_GUID* TokenSpace = nullptr;  ///< Null for a PCD that is known by its token alone.
};

namespace Detail {

template <class T, class... Key>
T GetPcdThrough(const PCD_GETTERS<Key...>& Getters, std::type_identity_t<Key>... Name) {
  if constexpr (std::same_as<T, bool>) {
    return Getters.GetBool(Name...) != 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<T>(Getters.GetPtr(Name...));
  } else if constexpr (sizeof(T) == 1) {
    return Getters.Get8(Name...);
  } else if constexpr (sizeof(T) == 2) {
    return Getters.Get16(Name...);
  } else if constexpr (sizeof(T) == 4) {
    return Getters.Get32(Name...);
  } else {
    return Getters.Get64(Name...);
  }
}

template <class T, class... Key>
EFI_STATUS SetPcdThrough(const PCD_SETTERS<Key...>& Setters, T Value,
                         std::type_identity_t<Key>... Name) {
  if constexpr (std::same_as<T, bool>) {
    return Setters.SetBool(Name..., Value);
  } else if constexpr (sizeof(T) == 1) {
    return Setters.Set8(Name..., Value);
  } else if constexpr (sizeof(T) == 2) {
    return Setters.Set16(Name..., Value);
  } else if constexpr (sizeof(T) == 4) {
    return Setters.Set32(Name..., Value);
  } else {
    return Setters.Set64(Name..., Value);
  }
}

}  // namespace Detail

template <class T>
T GetPcd(Pcd<T> Name) {
  if (Name.TokenSpace == nullptr) {
    const auto Service = Locate<PCD_PROTOCOL>();
    return Service ? Detail::GetPcdThrough<T>(Service->Get, Name.Token) : T{};
  }
  const auto Service = Locate<EFI_PCD_PROTOCOL>();
  return Service ? Detail::GetPcdThrough<T>(Service->Get, Name.TokenSpace, Name.Token) : T{};
}

template <class T>
EFI_STATUS SetPcd(Pcd<T> Name, std::type_identity_t<T> Value) {
  if (Name.TokenSpace == nullptr) {
    return Detail::SetPcdThrough(TRY(Locate<PCD_PROTOCOL>())->Set, Value, Name.Token);
  }
  return Detail::SetPcdThrough(TRY(Locate<EFI_PCD_PROTOCOL>())->Set, Value, Name.TokenSpace,
                               Name.Token);
}
