// The platform's small services. Each may be absent.
#pragma once

#include "framework/protocol.h"
#include "include/platform_services.h"

void BeginUiScope();
void EndUiScope();

/// Brackets the image's screens.
class [[nodiscard]] UiScope : Pinned {
 public:
  UiScope() { BeginUiScope(); }
  ~UiScope() { EndUiScope(); }
};

bool IsManufacturingMode();
void SetFactoryState(UINT32 State);

inline Result<QZ_EMBEDDED_STORAGE_PCI_PROTOCOL*> GetEmbeddedStoragePciProtocol() {
  return LocateCached<QZ_EMBEDDED_STORAGE_PCI_PROTOCOL>();
}

inline Result<QZ_PREBOOT_NOTIFY_PROTOCOL*> GetPrebootNotifyProtocol() {
  return LocateCached<QZ_PREBOOT_NOTIFY_PROTOCOL>();
}

/// Gives the crypto service and keeps it. Every user asks here, so one that arrives late is found.
inline Result<QZ_IMAGE_CRYPTO_PROTOCOL*> CacheImageCryptoProtocol() {
  return LocateCached<QZ_IMAGE_CRYPTO_PROTOCOL>();
}

/// Leaves exactly one shared list record in the system. Called first by an entry point.
EFI_STATUS InstallSharedListProtocol();
