// Package lists and their strings.
#pragma once

#include "framework/text.h"
#include "framework/uefi/hii.h"

inline constexpr const CHAR8* EnglishLanguage = "en-US";

/// Owns a package list in the HII database.
class [[nodiscard]] HiiPackageList {
 public:
  HiiPackageList() = default;
  HiiPackageList(HiiPackageList&& Other) noexcept
      : mHandle(std::exchange(Other.mHandle, nullptr)) {}

  HiiPackageList& operator=(HiiPackageList&& Other) noexcept {
    std::swap(mHandle, Other.mHandle);
    return *this;
  }

  ~HiiPackageList();

  EFI_HII_HANDLE Handle() const { return mHandle; }

  /// Leaves the list registered for the rest of the boot.
  EFI_HII_HANDLE Release() { return std::exchange(mHandle, nullptr); }

 private:
  friend Result<HiiPackageList> HiiAddPackages(const EFI_GUID&, EFI_HANDLE,
                                               std::initializer_list<Bytes>);

  EFI_HII_HANDLE mHandle = nullptr;
};

/// Each element of Packages is a run of whole packages, as the build tools make them.
Result<HiiPackageList> HiiAddPackages(const EFI_GUID& ListGuid, EFI_HANDLE Device,
                                      std::initializer_list<Bytes> Packages);

/// The handles of all package lists.
Result<PoolArray<EFI_HII_HANDLE>> HiiGetHiiHandles();

/// A package list with its header.
Result<Buffer> HiiExportPackageList(EFI_HII_HANDLE Handle);

/// The first package list with this GUID.
Result<EFI_HII_HANDLE> HiiFindPackageList(const EFI_GUID& ListGuid);

/// A string in the list's best match for Language, or for the platform language when that is null.
Result<String> HiiGetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id,
                            const CHAR8* Language = nullptr);

/// Sets a string in every language of the list and returns its id. Id 0 makes a new string.
Result<EFI_STRING_ID> HiiSetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16* Text);
