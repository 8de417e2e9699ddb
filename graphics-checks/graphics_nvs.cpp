// The page that hands the panel's corrected EDID, its luminance tables and a few graphics facts to
// the operating system, and the EDID step that fills it.
#include "common/variables.h"
#include "framework/device_path.h"
#include "framework/status_code.h"
#include "framework/variable.h"
#include "graphics-checks/graphics_state.h"
#include "include/post_errors.h"

namespace {

constexpr UINT32 NvsTag = 'Q' | 'Z' << 8 | 'G' << 16 | 'F' << 24;

/// The first handle with an EDID whose path names the internal flat panel. A handle without a
/// path ends the search.
const EFI_EDID_DISCOVERED_PROTOCOL* FindPanelEdid() {
  auto Handles = HandlesWith<EFI_EDID_DISCOVERED_PROTOCOL>();
  if (!Handles) {
    return nullptr;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (Path == nullptr) {
      return nullptr;
    }
    for (const PathNode& Node : PathNodes(Path)) {
      const auto* Output = NodeAs<ACPI_ADR_DEVICE_PATH>(Node);
      if (Output != nullptr && DisplayTypeOf(Output->ADR) == DISPLAY_TYPE_INTERNAL_PANEL) {
        const auto Edid = ProtocolOn<EFI_EDID_DISCOVERED_PROTOCOL>(Handle);
        return Edid ? *Edid : nullptr;
      }
    }
  }
  return nullptr;
}

void RecordPanelFacts(QZ_GRAPHICS_NVS_AREA& Area) {
  auto Setup = GetVariableRecord<GFX_INIT_SETUP>(GfxInitSetupVariable);
  if (!Setup) {
    return;
  }
  const PANEL_FACTS Facts = ReadPanelFacts(Area.PanelEdid);
  if (Facts.Id != Setup->PanelId) {
    Ignore(SetPcd(PcdConfigurationChanged, true));
  }
  NotePanelFacts(Area, *Setup, Facts);
  Ignore(SetVariable(GfxInitSetupVariable, VARIABLE_NV_BS_RT, AsBytes(*Setup)));
}

bool WantsHdrMetadata(const VIDEO_DEVICE_TABLE& Table) {
  if (!GetPcd(PcdAddHdrMetadata)) {
    return false;
  }
  const auto Primary = FindPrimaryDisplayRecord(Table);
  if (!Primary) {
    return false;
  }
  const UINT16 Vendor = Table.Records[*Primary].VendorId;
  return Vendor == PCI_VENDOR_INTEL || Vendor == PCI_VENDOR_NVIDIA ||
         (Vendor == PCI_VENDOR_AMD && Table.IntelHost == 0 && Table.OtherHost == 1);
}

void FixPanelEdid(QZ_GRAPHICS_NVS_AREA& Area, const VIDEO_DEVICE_TABLE& Table) {
  GraphicsCheck& State = Graphics();
  EDID_CHANGES Changes;
  RecordPanelFacts(Area);
  ClearDescriptorPadding(Area.PanelEdid, Changes);
  const auto Primary = FindPrimaryDisplayRecord(Table);
  if (Primary && (Table.Records[*Primary].VendorId == PCI_VENDOR_AMD ||
                  Table.Records[*Primary].VendorId == PCI_VENDOR_NVIDIA)) {
    DropLowRefreshTimings(Area.PanelEdid, Changes);
  }
  Area.HdrRequested = GetPcd(PcdAddHdrMetadata) ? 1 : 0;
  if (WantsHdrMetadata(Table)) {
    AddHdrMetadata(Area, GetPcd(PcdKeepDisplayId), Changes);
  }
  Area.PanelSetting = GetPcd(PcdPanelSetting);
  if (!State.ReadySignalled) {
    State.ReadySignalled = !EFI_ERROR(InstallSignal<QZ_GRAPHICS_READY_SIGNAL_PROTOCOL>());
  }
  BuildPanelLuminanceTables(Area, State.Luminance);
  RepairEdidChecksums(Area.PanelEdid, Changes);
}

}  // namespace

void CreateGraphicsNvsArea() {
  GraphicsCheck& State = Graphics();
  if (State.NvsArea != nullptr) {
    return;
  }
  ReportStepStart(StepNvsArea);
  const auto Registry = Locate<QZ_NVS_AREA_REGISTRY_PROTOCOL>();
  if (!Registry) {
    return;
  }
  if (auto Page = Pages::Allocate(EFI_PAGE_SIZE, EfiACPIMemoryNVS, Pages::Below4GiB)) {
    State.NvsPages = std::move(*Page);
    State.NvsArea = new (State.NvsPages.Memory().data()) QZ_GRAPHICS_NVS_AREA{};
    if (!EFI_ERROR(Install(*State.NvsArea).Status())) {
      Ignore((*Registry)->Register(*Registry, NvsTag, static_cast<UINT32>(State.NvsPages.Address()),
                                   sizeof(QZ_GRAPHICS_NVS_AREA)));
    }
  }
  ReportStepEnd(StepNvsArea);
}

void ProcessPanelEdid() {
  GraphicsCheck& State = Graphics();
  ReportStepStart(StepPanelEdid);
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  const auto Area = Locate<QZ_GRAPHICS_NVS_AREA>();
  const EFI_EDID_DISCOVERED_PROTOCOL* Panel = nullptr;
  if (Area && Table != nullptr && (!State.HasBootModeHob || State.BootMode == BOOT_MODE_UEFI) &&
      !State.PanelProcessed) {
    Panel = FindPanelEdid();
  }
  if (Panel != nullptr) {
    State.PanelProcessed = true;
    const UINTN Size = Panel->Edid != nullptr ? Panel->SizeOfEdid : 0;
    CopyPanelEdid(**Area, Bytes(Panel->Edid, Size));
    FixPanelEdid(**Area, *Table);
  }
  ReportStepEnd(StepPanelEdid);
}
