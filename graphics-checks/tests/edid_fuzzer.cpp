// A panel's EDID of any shape, with every fix-up that the platform may ask for.
#include "graphics-checks/panel_edid.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  // The copy is a span of 256 bytes whose every access is checked.
  static QZ_GRAPHICS_NVS_AREA Area;
  Area = {};
  const Bytes Edid(Data, Size);
  CopyPanelEdid(Area, Edid);
  Assert(Area.EdidSize <= PANEL_EDID_SIZE);
  GFX_INIT_SETUP Setup{};
  NotePanelFacts(Area, Setup, ReadPanelFacts(Area.PanelEdid));
  EDID_CHANGES Changes;
  ClearDescriptorPadding(Area.PanelEdid, Changes);
  DropLowRefreshTimings(Area.PanelEdid, Changes);
  AddHdrMetadata(Area, Size % 2 == 0, Changes);
  PANEL_LUMINANCE Luminance;
  BuildPanelLuminanceTables(Area, Luminance);
  RepairEdidChecksums(Area.PanelEdid, Changes);
  if (Changes.BaseBlock) {
    UINT8 Sum = 0;
    for (UINTN Index = 0; Index < 128; Index++) {
      Sum = static_cast<UINT8>(Sum + Area.PanelEdid[Index]);
    }
    Assert(Sum == 0);
  }
  return 0;
}
