// What the graphics checks share with the platform and the operating system: the video device
// table, the graphics NVS area and the GfxInitSetup variable.
#pragma once

#include "framework/uefi/device_path.h"
#include "framework/uefi/pci.h"
#include "include/pcds.h"
#include "include/variables.h"

/// TRUE: the controller checks give way to per-controller time-out reports, and the error texts
/// change with them.
inline constexpr Pcd<bool> PcdGraphicsTimeoutMode{0x30000008, &QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID};

inline constexpr UINTN VIDEO_DEVICE_RECORDS = 5;

inline constexpr UINT8 SLOT_ON_BUS_0 = 0;
inline constexpr UINT8 SLOT_BEHIND_BRIDGE = 0xFF;
inline constexpr UINT8 SLOT_TOO_DEEP = 0xEF;  ///< Five or more PCI nodes: its ROM is withdrawn.

inline constexpr UINT16 PCI_VENDOR_INTEL = 0x8086;
inline constexpr UINT16 PCI_VENDOR_AMD = 0x1002;
inline constexpr UINT16 PCI_VENDOR_NVIDIA = 0x10DE;

/// One display controller. The platform fills Name, AddInCard, SlotIndex 1 to 5, Primary and
/// NeedsDriverCheck after the table is published.
struct [[gnu::packed]] VIDEO_DEVICE_RECORD {
  UINT8 Present;
  UINT8 Primary;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT16 SubsystemVendorId;
  UINT32 SubsystemIds;
  UINT8 SubsystemIdRegister;
  EFI_HANDLE Handle;
  UINT64 RomImage;
  UINT64 RomSize;
  UINT8 SlotIndex;
  UINT8 AddInCard;
  UINT8 Reserved1[8];  ///< 0xFF, then seven 0.
  UINT8 RootPortDevice;
  UINT8 RootPortFunction;
  UINT64 RootPortConfig;
  UINT64 DeviceConfig;
  EFI_PCI_IO_PROTOCOL* PciIo;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  const EFI_DEVICE_PATH_PROTOCOL* OutputPath;
  CHAR16* Name;
  UINT8 HasLegacyImage;
  UINT64 LegacyImageSize;
  UINT8 HasEfiImage;
  UINT64 EfiImageSize;
  UINT8 HasBothImages;
  UINT8 LtrSupported;
  UINT8 LtrEnabled;
  UINT8 Reserved2;  ///< 0xFF.
  UINT8 NeedsDriverCheck;
};
static_assert(sizeof(VIDEO_DEVICE_RECORD) == 123);
static_assert(offsetof(VIDEO_DEVICE_RECORD, SubsystemVendorId) == 9);
static_assert(offsetof(VIDEO_DEVICE_RECORD, Handle) == 16);
static_assert(offsetof(VIDEO_DEVICE_RECORD, SlotIndex) == 40);
static_assert(offsetof(VIDEO_DEVICE_RECORD, RootPortDevice) == 50);
static_assert(offsetof(VIDEO_DEVICE_RECORD, PciIo) == 68);
static_assert(offsetof(VIDEO_DEVICE_RECORD, Name) == 92);
static_assert(offsetof(VIDEO_DEVICE_RECORD, HasLegacyImage) == 100);
static_assert(offsetof(VIDEO_DEVICE_RECORD, HasEfiImage) == 109);
static_assert(offsetof(VIDEO_DEVICE_RECORD, HasBothImages) == 118);
static_assert(offsetof(VIDEO_DEVICE_RECORD, NeedsDriverCheck) == 122);

/// The interface of QZ_VIDEO_DEVICE_TABLE_PROTOCOL, in the driver's static data.
struct [[gnu::packed]] VIDEO_DEVICE_TABLE {
  static constexpr EFI_GUID Guid = "A9CCB7D9-BF43-4A6D-9F78-A75B526B6653"_guid;

  UINT8 IntelHost;
  UINT8 OtherHost;  ///< Any other host bridge vendor, taken as an AMD host.
  UINT8 Count;
  VIDEO_DEVICE_RECORD Records[VIDEO_DEVICE_RECORDS];
};
static_assert(sizeof(VIDEO_DEVICE_TABLE) == 618 && offsetof(VIDEO_DEVICE_TABLE, Records) == 3);

inline constexpr UINTN PANEL_EDID_SIZE = 256;  ///< The base block and one extension.
inline constexpr UINTN LUMINANCE_POINTS = 11;
inline constexpr UINTN LUMINANCE_STEPS = 21;  ///< The points with their midpoints.

/// One page of ACPI NVS memory that the operating system's ACPI code reads; the interface of
/// QZ_GRAPHICS_NVS_AREA_PROTOCOL. Bytes that no field names stay 0.
struct [[gnu::packed]] QZ_GRAPHICS_NVS_AREA {
  static constexpr EFI_GUID Guid = "B76A4528-DD59-47B3-8177-BBE9FDB59B07"_guid;

  UINT8 PanelEdid[PANEL_EDID_SIZE];
  UINT32 PanelId;
  UINT8 ImageWidthCm;
  UINT8 ImageHeightCm;
  UINT16 Constant106;  ///< 5387.
  UINT8 BrightnessSteps[11];
  UINT16 Constant113;  ///< 12900.
  UINT8 PercentSteps[25];
  UINT8 CodeValues21[LUMINANCE_STEPS];
  UINT8 Reserved143[4];
  UINT16 Luminance21[LUMINANCE_STEPS];
  UINT8 Reserved171[8];
  UINT16 Slope;  ///< Sign and magnitude: bit 15 set for a negative slope.
  UINT16 Intercept;
  UINT8 InputFlags;
  UINT8 PanelCodeValues[LUMINANCE_POINTS];
  UINT16 PanelCurve[LUMINANCE_POINTS];
  UINT8 Reserved19F[0x1B2 - 0x19F];
  UINT8 PrimaryIsDiscrete;
  UINT8 Reserved1B3;
  UINT16 EdidSize;
  UINT8 EdidFlags;
  UINT8 EdidFixFlags;
  UINT8 Reserved1B8[0x26C - 0x1B8];
  UINT8 PanelIdMissing;
  UINT8 Reserved26D;
  UINT8 HybridSetting;  ///< A platform switch, on an Intel host.
  UINT8 Reserved26F[0x286 - 0x26F];
  UINT8 HdrMetadataAdded;
  UINT8 HdrRequested;
  UINT8 ExtensionCount;
  UINT8 PanelSetting;
  UINT8 ExternalWaitTries;
  UINT8 Reserved28B[0x2A1 - 0x28B];
};
static_assert(sizeof(QZ_GRAPHICS_NVS_AREA) == 673);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PanelId) == 0x100);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, BrightnessSteps) == 0x108);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, Constant113) == 0x113);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PercentSteps) == 0x115);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, CodeValues21) == 0x12E);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, Luminance21) == 0x147);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, Slope) == 0x179);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, InputFlags) == 0x17D);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PanelCodeValues) == 0x17E);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PanelCurve) == 0x189);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PrimaryIsDiscrete) == 0x1B2);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, EdidSize) == 0x1B4);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, EdidFixFlags) == 0x1B7);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, PanelIdMissing) == 0x26C);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, HybridSetting) == 0x26E);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, HdrMetadataAdded) == 0x286);
static_assert(offsetof(QZ_GRAPHICS_NVS_AREA, ExternalWaitTries) == 0x28A);

inline constexpr UINT8 EDID_FLAG_NO_EXTENSION = 1 << 0;
inline constexpr UINT8 EDID_FLAG_HDR_METADATA = 1 << 1;
inline constexpr UINT8 EDID_FLAG_NO_PANEL_ID = 1 << 2;

inline constexpr UINT8 EDID_FIX_4K_PANEL = 1 << 0;
inline constexpr UINT8 EDID_FIX_CTA_ADDED = 1 << 3;
inline constexpr UINT8 EDID_FIX_CTA_LENGTH = 1 << 4;
inline constexpr UINT8 EDID_FIX_HDR_APPENDED = 1 << 5;

/// The setup variable GfxInitSetup (NV|BS|RT); every writer writes all of it.
struct [[gnu::packed]] GFX_INIT_SETUP {
  UINT32 DisplayResourceSize;  ///< 0xFFFFFFFF asks for a new count.
  UINT8 Panel4K;               ///< 0xFF when the panel has no detailed timing.
  UINT32 PanelId;
  UINT8 PanelIdFlag;
  UINT8 VideoMemorySize;
  UINT8 SetupHidden[2];
  UINT8 Unused13;
  UINT8 PanelHdr;
  UINT8 Unused15[6];
};
static_assert(sizeof(GFX_INIT_SETUP) == 21);
static_assert(offsetof(GFX_INIT_SETUP, PanelId) == 5 && offsetof(GFX_INIT_SETUP, PanelHdr) == 14);

inline constexpr VariableName GfxInitSetupVariable{u"GfxInitSetup", QZ_SETUP_VARIABLE_GUID};
inline constexpr UINT32 DISPLAY_RESOURCES_UNKNOWN = 0xFFFFFFFF;
