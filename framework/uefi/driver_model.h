// Protocols of the UEFI driver model.
#pragma once

#include "framework/uefi/device_path.h"

/// The layout that both component name protocols share; they differ in their language codes.
struct COMPONENT_NAME_INTERFACE {
  EFI_STATUS (*GetDriverName)(COMPONENT_NAME_INTERFACE* This, const CHAR8* Language,
                              const CHAR16** Name);
  EFI_STATUS (*GetControllerName)(COMPONENT_NAME_INTERFACE* This, EFI_HANDLE Controller,
                                  EFI_HANDLE Child, const CHAR8* Language, const CHAR16** Name);
  const CHAR8* SupportedLanguages;
};

struct EFI_COMPONENT_NAME_PROTOCOL : COMPONENT_NAME_INTERFACE {
  static constexpr EFI_GUID Guid = "107A772C-D5E1-11D4-9A46-0090273FC14D"_guid;
};

struct EFI_COMPONENT_NAME2_PROTOCOL : COMPONENT_NAME_INTERFACE {
  static constexpr EFI_GUID Guid = "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"_guid;
};

/// The layout that every service binding protocol shares.
struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_STATUS (*CreateChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* Child);
  EFI_STATUS (*DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE Child);
};

struct EFI_DRIVER_BINDING_PROTOCOL {
  static constexpr EFI_GUID Guid = "18A031AB-B443-4D1A-A5C0-0C09261E9F71"_guid;

  EFI_STATUS (*Supported)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                          const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS (*Start)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                      const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS (*Stop)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                     UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
