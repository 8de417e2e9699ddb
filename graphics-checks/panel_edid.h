// The panel's EDID as the operating system gets it: the copy in the graphics NVS area, corrected,
// with HDR static metadata when the platform asks for it, and the luminance tables of its
// manufacturer descriptors. Pure functions of the copy, so that they fuzz without firmware.
#pragma once

#include "framework/bytes.h"
#include "include/graphics_checks.h"

using EdidCopy = std::span<UINT8, PANEL_EDID_SIZE>;

/// Which checksums the fix-ups have made wrong.
struct EDID_CHANGES {
  bool BaseBlock = false;
  bool DisplayIdSection = false;
  bool ExtensionBlock = false;
};

/// Copies at most 256 bytes of the panel's EDID into the area; EdidSize says how many.
void CopyPanelEdid(QZ_GRAPHICS_NVS_AREA& Area, Bytes Edid);

struct PANEL_FACTS {
  UINT32 Id;      ///< EDID bytes 8 to 11: manufacturer and product.
  UINT8 Panel4K;  ///< 1, 0, or 0xFF when no detailed timing has a pixel clock.
  bool Hdr;       ///< A CTA-861 revision 3 extension with an HDR static metadata block.
};

PANEL_FACTS ReadPanelFacts(Bytes Edid);

/// Records the facts in the area and in GfxInitSetup.
void NotePanelFacts(QZ_GRAPHICS_NVS_AREA& Area, GFX_INIT_SETUP& Setup, const PANEL_FACTS& Facts);

/// Spaces that pad a tag-2 descriptor 4 become 0.
void ClearDescriptorPadding(EdidCopy Edid, EDID_CHANGES& Changes);

/// Zeroes the detailed timings of 39 to 41 Hz, which discrete controllers cannot drive.
void DropLowRefreshTimings(EdidCopy Edid, EDID_CHANGES& Changes);

/// CTA-861.3 luminance codes of the panel's HDR static metadata.
struct HDR_CODES {
  UINT8 MaxCode;
  UINT8 MinCode;
};

HDR_CODES PanelHdrCodes(Bytes Edid);

/// Adds a CTA-861 extension with HDR metadata to an EDID without extensions, or appends the HDR
/// block to the CTA block of a DisplayID 2.0 extension (unless KeepDisplayId).
void AddHdrMetadata(QZ_GRAPHICS_NVS_AREA& Area, bool KeepDisplayId, EDID_CHANGES& Changes);

void RepairEdidChecksums(EdidCopy Edid, const EDID_CHANGES& Changes);

/// log2(X / 65536) in 16.16 fixed point; 0xFFFF for 0.
UINT32 Log2Fixed(UINT64 X);

/// About 1000 × (High / Low)^(1/5); 0 when Low is 0.
UINT32 FifthRootRatio(UINT32 High, UINT32 Low);

/// What descriptor 4 gives, with the built-in values until it gives something.
struct PANEL_LUMINANCE {
  UINT8 CodeValues[LUMINANCE_POINTS] = {13, 20, 26, 34, 45, 60, 77, 98, 125, 160, 253};
  UINT16 Points[LUMINANCE_POINTS] = {15, 20, 30, 40, 50, 60, 70, 100, 130, 160, 246};
  UINT32 Qv = 153700;
  UINT32 Pv = 180000;
  UINT16 Max = 246;
};

/// The 11 code values and luminance points of an 18-byte luminance descriptor; nothing when its
/// anchors or its Max would divide by zero.
std::optional<PANEL_LUMINANCE> ComputeLuminancePoints(Bytes Descriptor);

/// The luminance tables of descriptors 4 and 3 in the area. Luminance keeps what descriptor 4
/// gave last.
void BuildPanelLuminanceTables(QZ_GRAPHICS_NVS_AREA& Area, PANEL_LUMINANCE& Luminance);
