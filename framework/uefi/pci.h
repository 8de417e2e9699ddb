// Access to one PCI function.
#pragma once

#include "framework/uefi/types.h"

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32
};

inline constexpr UINT32 PCI_CLASSCODE_OFFSET = 0x09;

inline constexpr UINT8 PCI_CLASS_MASS_STORAGE = 0x01;
inline constexpr UINT8 PCI_SUBCLASS_IDE = 0x01;
inline constexpr UINT8 PCI_SUBCLASS_RAID = 0x04;
inline constexpr UINT8 PCI_SUBCLASS_SATA = 0x06;
inline constexpr UINT8 PCI_SUBCLASS_NVM = 0x08;
inline constexpr UINT8 PCI_SUBCLASS_UFS = 0x09;

inline constexpr UINT8 PCI_CLASS_SYSTEM_PERIPHERAL = 0x08;
inline constexpr UINT8 PCI_SUBCLASS_SD_HOST = 0x05;

inline constexpr UINT8 PCI_CLASS_SERIAL_BUS = 0x0C;
inline constexpr UINT8 PCI_SUBCLASS_USB = 0x03;

struct PCI_CLASS_CODE {
  UINT8 ProgrammingInterface;
  UINT8 SubClass;
  UINT8 BaseClass;
};

struct EFI_PCI_IO_PROTOCOL {
  static constexpr EFI_GUID Guid = "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"_guid;

  struct CONFIG_ACCESS {
    EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                       UINTN Count, void* Buffer);
    EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                        UINTN Count, const void* Buffer);
  };

  UNUSED_SLOT PollMem;
  UNUSED_SLOT PollIo;
  UNUSED_SLOT Mem[2];
  UNUSED_SLOT Io[2];
  CONFIG_ACCESS Pci;
  UNUSED_SLOT CopyMem;
  UNUSED_SLOT Map;
  UNUSED_SLOT Unmap;
  UNUSED_SLOT AllocateBuffer;
  UNUSED_SLOT FreeBuffer;
  UNUSED_SLOT Flush;
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                            UINTN* Function);
  EFI_STATUS (*Attributes)(EFI_PCI_IO_PROTOCOL* This, UINT32 Operation, UINT64 Attributes,
                           UINT64* Result);
  EFI_STATUS (*GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                 void** Resources);
  UNUSED_SLOT SetBarAttributes;
  UINT64 RomSize;
  void* RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
