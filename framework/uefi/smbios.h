// The firmware's SMBIOS tables, record by record.
#pragma once

#include "framework/uefi/types.h"

struct [[gnu::packed]] EFI_SMBIOS_TABLE_HEADER {
  UINT8 Type;
  UINT8 Length;  ///< Of the formatted area, header included; the strings follow it.
  UINT16 Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);

inline constexpr UINT16 SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

struct EFI_SMBIOS_PROTOCOL {
  static constexpr EFI_GUID Guid = "03583FF6-CB36-4940-947E-B9B39F4AFAF7"_guid;

  UNUSED_SLOT Add;
  UNUSED_SLOT UpdateString;
  UNUSED_SLOT Remove;
  /// Type null walks every type; *Handle 0xFFFE starts the walk.
  EFI_STATUS (*GetNext)(const EFI_SMBIOS_PROTOCOL* This, UINT16* SmbiosHandle, const UINT8* Type,
                        EFI_SMBIOS_TABLE_HEADER** Record, EFI_HANDLE* ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
