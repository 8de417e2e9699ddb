// Docks and external displays during start-up. The embedded controller reports a dock or an
// external display in one bit; a 50 ms timer watches it and moves the boot picture to the display
// that the user sees: the external one when docked, the panel when not. The three watches (the
// Intel integrated controller, an AMD and an NVIDIA controller) share their steps and differ in how
// they bring up an output; each keeps its own progress codes.
#include "framework/device_path.h"
#include "framework/hardware.h"
#include "framework/status_code.h"
#include "framework/time.h"
#include "graphics-checks/graphics_state.h"

namespace {

constexpr Duration WatchPeriod = Milliseconds(50);
constexpr Duration WaitStep = Milliseconds(100);
/// A dock without an external display must not keep the start-up waiting: after this many steps of
/// 100 ms the wait gives up and the panel stays the target.
constexpr UINTN MostWaitSteps = 50;
constexpr UINTN MostExternalTries = 100;
constexpr UINT64 DockLatch = 0xFED818FE;
constexpr UINT32 LogoWidth = 1024;
constexpr UINT32 LogoHeight = 768;
constexpr UINTN LogoBytes = UINTN{LogoWidth} * LogoHeight * 4;

constexpr UINT32 ProgressStateChange = 0xF0F0E000;
constexpr UINT32 ProgressSwitchDone = 0xF0F0EF00;
constexpr UINT32 ProgressMarkerSwitchDone = 0xF0F0F000;
constexpr UINT32 ProgressTrace = 0xF0F00000;
constexpr UINT32 ProgressPanelChosen = 0xF0F00400;

enum class Variant : UINT8 { Intel, IntelMarker, Amd, Nvidia };

/// Which saved state a variant keeps.
UINTN StateIndex(Variant Kind) {
  return Kind == Variant::Amd ? 1 : Kind == Variant::Nvidia ? 2 : 0;
}

struct DockWatch {
  QZ_EC_QUERY_PROTOCOL* Ec = nullptr;
  bool Docked[3] = {};
  Event Timer;
  Variant Kind = Variant::Intel;
  EFI_HANDLE Controller = nullptr;
  bool InSwitch = false;
  Installation Marker;
  QZ_DOCK_DISPLAY_STATE_PROTOCOL DockService{};
};

DockWatch& Dock() { return ImageState<DockWatch>(); }

void Trace(UINT32 Value) { ReportGraphicsProgress(Value); }

/// The dock bit; nothing when the embedded controller cannot be asked.
std::optional<bool> QueryDocked() {
  DockWatch& Watch = Dock();
  if (Watch.Ec == nullptr) {
    const auto Ec = Locate<QZ_EC_QUERY_PROTOCOL>();
    Watch.Ec = Ec ? *Ec : nullptr;
  }
  UINT8 Value = 0;
  if (Watch.Ec == nullptr || Watch.Ec->Query == nullptr ||
      EFI_ERROR(Watch.Ec->Query(EC_DOCK_REGISTER, &Value))) {
    return std::nullopt;
  }
  return !HasBit(Value, EC_UNDOCKED_BIT);
}

/// The new state when the bit changed since the variant last looked.
std::optional<bool> DockChange(Variant Kind) {
  const std::optional<bool> Docked = QueryDocked();
  bool& Saved = Dock().Docked[StateIndex(Kind)];
  if (!Docked || *Docked == Saved) {
    return std::nullopt;
  }
  Saved = *Docked;
  Ignore(MmioRead8(DockLatch));
  return Docked;
}

void SetDockedPcd(bool Docked) {
  const TplScope Notify(TPL_NOTIFY);
  Ignore(SetPcd(PcdGraphicsDocked, Docked));
}

/// The waits and the connect and disconnect work of a switch run at the application level, so that
/// the graphics drivers' own events can run meanwhile. The timer has stopped or is kept out by the
/// switch in progress, so its callbacks do not nest. The way down passes the notify level, where
/// the dock state is handed over in one piece. The level found comes back when the scope ends, on
/// every path, or earlier through Restore.
class ApplicationLevel : Pinned {
 public:
  template <class Handover>
  explicit ApplicationLevel(Handover AtNotify) : mFormer(gBS->RaiseTPL(TPL_NOTIFY)) {
    AtNotify();
    gBS->RestoreTPL(TPL_APPLICATION);
  }
  ~ApplicationLevel() { Restore(); }

  void Restore() {
    if (std::exchange(mLowered, false)) {
      Ignore(gBS->RaiseTPL(mFormer));
    }
  }

 private:
  EFI_TPL mFormer;
  bool mLowered = true;
};

// --- Outputs -------------------------------------------------------------------------------------

struct ACTIVE_OUTPUT {
  EFI_HANDLE Handle = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
  UINT32 Id = 0;
};

struct ActiveSearch {
  bool AnyEdid = false;
  std::optional<ACTIVE_OUTPUT> Output;
};

UINT32 LastOutputId(const PathNode* Path) {
  UINT32 Id = 0;
  for (const PathNode& Node : PathNodes(Path)) {
    if (const auto* Output = NodeAs<ACPI_ADR_DEVICE_PATH>(Node)) {
      Id = Output->ADR;
    }
  }
  return Id;
}

/// The first output with an active EDID, a graphics output and a path. Skip names one to pass
/// over, for the wait for a new output.
ActiveSearch FindActiveOutput(bool (*Accept)(const ACTIVE_OUTPUT&, const ACTIVE_OUTPUT&) = nullptr,
                              const ACTIVE_OUTPUT& Former = {}) {
  ActiveSearch Search;
  auto Handles = HandlesWith<EFI_EDID_ACTIVE_PROTOCOL>();
  if (!Handles) {
    return Search;
  }
  Search.AnyEdid = true;
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Gop = ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle);
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (!Gop || Path == nullptr) {
      continue;
    }
    const ACTIVE_OUTPUT Output{Handle, *Gop, LastOutputId(Path)};
    if (Accept == nullptr || Accept(Output, Former)) {
      Search.Output = Output;
      return Search;
    }
  }
  return Search;
}

/// The output nodes of the displays whose EDID was read, in handle order.
Vector<UINT32> DiscoveredOutputs() {
  Vector<UINT32> Found;
  auto Handles = HandlesWith<EFI_EDID_DISCOVERED_PROTOCOL>();
  if (!Handles) {
    return Found;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    for (const PathNode& Node : PathNodes(DevicePathFromHandle(Handle))) {
      if (const auto* Output = NodeAs<ACPI_ADR_DEVICE_PATH>(Node)) {
        Trace(ProgressTrace + (Output->ADR & 0xFFF));
        Ignore(Found.Append(Output->ADR));
      }
    }
  }
  return Found;
}

UINTN CountDiscoveredHandles() {
  const auto Handles = HandlesWith<EFI_EDID_DISCOVERED_PROTOCOL>();
  const UINTN Count = Handles ? Handles->size() : 0;
  Trace(ProgressTrace + (Count & 0xFFFF));
  return Count;
}

/// The first node of a kind of display, else the last node seen; nothing without nodes.
std::optional<UINT32> PickOutput(bool (*Wanted)(UINT32)) {
  const Vector<UINT32> Outputs = DiscoveredOutputs();
  for (const UINT32 Id : Outputs) {
    if (Wanted(Id)) {
      return Id;
    }
  }
  if (Outputs.empty()) {
    return std::nullopt;
  }
  return Outputs[Outputs.size() - 1];
}

bool IsExternal(UINT32 Id) { return DisplayTypeOf(Id) == DISPLAY_TYPE_EXTERNAL_DIGITAL; }
bool IsNotPanel(UINT32 Id) { return DisplayTypeOf(Id) != DISPLAY_TYPE_INTERNAL_PANEL; }

struct [[gnu::packed]] ONE_NODE_PATH {
  ACPI_ADR_DEVICE_PATH Output;
  EFI_DEVICE_PATH_PROTOCOL End = EndNode;
};

ONE_NODE_PATH OnePath(UINT32 Id) { return {{.ADR = Id}, EndNode}; }

void Reconnect(EFI_HANDLE Controller, const PathNode* Remaining = nullptr) {
  Ignore(gBS->DisconnectController(Controller, nullptr, nullptr));
  Ignore(gBS->ConnectController(Controller, nullptr, Remaining, 1));
}

// --- The logo ------------------------------------------------------------------------------------

/// The logo screen's pixels, taken from the frame buffer: never more than the buffer holds.
struct LogoCopy {
  Buffer Pixels;

  static LogoCopy Take(EFI_GRAPHICS_OUTPUT_PROTOCOL& Gop) {
    LogoCopy Copy;
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = Gop.Mode;
    if (Mode == nullptr || Mode->FrameBufferBase == 0) {
      return Copy;
    }
    const UINTN Size = std::min<UINTN>(LogoBytes, Mode->FrameBufferSize);
    if (auto Pixels = Buffer::Allocate(Size)) {
      Copy.Pixels = std::move(*Pixels);
      CopyMemBounded(Copy.Pixels,
                     Bytes(reinterpret_cast<const UINT8*>(Mode->FrameBufferBase), Size));
    }
    return Copy;
  }

  void Restore(EFI_GRAPHICS_OUTPUT_PROTOCOL& Gop) const {
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = Gop.Mode;
    if (Pixels.size() == 0 || Mode == nullptr || Mode->FrameBufferBase == 0) {
      return;
    }
    CopyMemBounded(MutableBytes(reinterpret_cast<UINT8*>(Mode->FrameBufferBase),
                                static_cast<UINTN>(Mode->FrameBufferSize)),
                   Pixels);
  }
};

bool InLogoMode(const EFI_GRAPHICS_OUTPUT_PROTOCOL& Gop) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = Gop.Mode;
  return Mode != nullptr && Mode->Info != nullptr &&
         Mode->Info->HorizontalResolution == LogoWidth &&
         Mode->Info->VerticalResolution == LogoHeight;
}

void SetLogoMode(EFI_GRAPHICS_OUTPUT_PROTOCOL& Gop) {
  if (Gop.Mode == nullptr) {
    return;
  }
  for (UINT32 Number = 0; Number < Gop.Mode->MaxMode; Number++) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(Gop.QueryMode(&Gop, Number, &Size, &Info))) {
      continue;
    }
    const bool Fits =
        Info->HorizontalResolution == LogoWidth && Info->VerticalResolution == LogoHeight;
    FreePool(Info);
    if (Fits) {
      Ignore(Gop.SetMode(&Gop, Number));
      return;
    }
  }
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* ConsoleGop() {
  const auto Gop = ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(gST->ConsoleOutHandle);
  return Gop ? *Gop : nullptr;
}

/// The logo on an output and on the console's own graphics output.
void ShowLogoOn(EFI_GRAPHICS_OUTPUT_PROTOCOL* Output, const LogoCopy& Logo) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Console = ConsoleGop();
  if (Output != nullptr) {
    SetLogoMode(*Output);
    Logo.Restore(*Output);
  }
  if (Console != nullptr && Console != Output) {
    SetLogoMode(*Console);
    Logo.Restore(*Console);
  }
}

// --- The waits -----------------------------------------------------------------------------------

/// Docked without a second EDID: waits for an external display, reconnecting the controller, until
/// the dock goes away or the time limit; either gives the panel.
UINT32 WaitForOutput(Variant Kind, EFI_HANDLE Controller, UINT32 Panel) {
  Trace(0xF0F0E006);
  UINT32 Target = Panel;
  bool Found = false;
  for (UINTN Step = 0; Step < MostWaitSteps && !Found; Step++) {
    Stall(WaitStep);
    const std::optional<bool> Docked = QueryDocked();
    if (Docked && !*Docked) {
      Trace(0xF0F0E007);
      Trace(ProgressPanelChosen);
      break;
    }
    Reconnect(Controller);
    bool External = false;
    const Vector<UINT32> Outputs = DiscoveredOutputs();
    for (const UINT32 Id : Outputs) {
      External = External || (Kind == Variant::Nvidia ? IsNotPanel(Id) : IsExternal(Id));
    }
    if (External) {
      Target = Outputs[Outputs.size() - 1];
      Found = true;
    }
    if (Docked && *Docked != Dock().Docked[StateIndex(Kind)]) {
      Trace(0xF0F0E008);
      Dock().Docked[StateIndex(Kind)] = *Docked;
    }
  }
  Trace(0xF0F0E009);
  return Target;
}

// --- The switch ----------------------------------------------------------------------------------

struct VariantTraits {
  UINT32 Panel;
  bool (*External)(UINT32);
};

VariantTraits TraitsOf(Variant Kind) {
  if (Kind == Variant::Amd || Kind == Variant::Nvidia) {
    return {DISCRETE_PANEL_OUTPUT, IsNotPanel};
  }
  return {INTEL_PANEL_OUTPUT, IsExternal};
}

/// The NVIDIA controller is driven through its child that has a controller node, when it has one.
EFI_HANDLE DrivenHandle(Variant Kind, EFI_HANDLE Controller) {
  if (Kind != Variant::Nvidia) {
    return Controller;
  }
  constexpr DEVICE_PATH_KIND ControllerNode{HARDWARE_DEVICE_PATH, 0x05};
  const PathNode* Parent = DevicePathFromHandle(Controller);
  auto Handles = HandlesWith<EFI_DEVICE_PATH_PROTOCOL>();
  if (Parent == nullptr || !Handles) {
    return Controller;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const PathNode* Path = DevicePathFromHandle(Handle);
    if (Handle != Controller && PathStartsWith(Path, Parent) && HasNode(Path, ControllerNode)) {
      return Handle;
    }
  }
  return Controller;
}

void StartBinding(EFI_HANDLE Controller, const PathNode* Remaining) {
  if (EFI_DRIVER_BINDING_PROTOCOL* Binding = GetManagingDriverBinding(Controller)) {
    Ignore(Binding->Start(Binding, Controller, Remaining));
  }
}

void RestartTimer();

/// Docking: brings up the outputs and picks the external one. Nothing when there is none.
std::optional<UINT32> DockedTarget(Variant Kind, EFI_HANDLE Controller, bool& TimerStopped) {
  const VariantTraits Traits = TraitsOf(Kind);
  Trace(0xF0F0E005);
  if (Kind == Variant::Amd) {
    StartBinding(Controller, nullptr);
    const Vector<UINT32> Outputs = DiscoveredOutputs();
    for (const UINT32 Id : Outputs) {
      if (Id != DISCRETE_PANEL_OUTPUT) {
        return Id;
      }
    }
    return std::nullopt;
  }
  const EFI_HANDLE Driven = DrivenHandle(Kind, Controller);
  Reconnect(Driven);
  if (CountDiscoveredHandles() < 2) {
    Ignore(Dock().Timer.SetTimer(TimerCancel));
    TimerStopped = true;
    return WaitForOutput(Kind, Driven, Traits.Panel);
  }
  return PickOutput(Traits.External);
}

/// Connects the controller to the target output and gives the output that became active.
std::optional<ACTIVE_OUTPUT> SwitchTo(Variant Kind, EFI_HANDLE Controller, UINT32 Target) {
  const ONE_NODE_PATH Path = OnePath(Target);
  if (Kind == Variant::Amd) {
    StartBinding(Controller, &Path.Output.Header);
    const ActiveSearch Active = FindActiveOutput();
    if (Active.Output) {
      Ignore(gBS->ConnectController(Controller, nullptr,
                                    DevicePathFromHandle(Active.Output->Handle), 1));
    }
  } else {
    Reconnect(DrivenHandle(Kind, Controller), &Path.Output.Header);
  }
  return FindActiveOutput().Output;
}

/// A state change of the Intel, AMD or NVIDIA watch.
void SwitchOutputs(Variant Kind, EFI_HANDLE Controller, bool Docked) {
  const VariantTraits Traits = TraitsOf(Kind);
  const ActiveSearch Active = FindActiveOutput();
  if (!Active.AnyEdid) {
    Trace(0xF0F0E002);
    return;
  }
  if (!Active.Output) {
    return;
  }
  if (!InLogoMode(*Active.Output->Gop)) {
    Trace(0xF0F0E003);
    return;
  }
  const LogoCopy Logo = LogoCopy::Take(*Active.Output->Gop);
  ApplicationLevel Lowered([&] { Ignore(SetPcd(PcdGraphicsDocked, Docked)); });
  Trace(0xF0F0E004);
  bool TimerStopped = false;
  UINT32 Target = Traits.Panel;
  if (!Docked) {
    Trace(0xF0F0E00A);
    Trace(ProgressPanelChosen);
    if (Active.Output->Id == Traits.Panel) {
      Trace(Kind == Variant::Amd ? 0xF0F0E006 : 0xF0F0E00B);
      return;
    }
  } else {
    const std::optional<UINT32> External = DockedTarget(Kind, Controller, TimerStopped);
    if (!External) {
      return;
    }
    Target = *External;
  }
  Trace(0xF0F0E00C);
  if (const std::optional<bool> Now = QueryDocked()) {
    SetDockedPcd(*Now);
  }
  Lowered.Restore();
  const std::optional<ACTIVE_OUTPUT> Shown = SwitchTo(Kind, Controller, Target);
  Trace(0xF0F0E00D);
  Trace(0xF0F0E00E);
  ShowLogoOn(Shown ? Shown->Gop : nullptr, Logo);
  Trace(0xF0F0E00F);
  if (TimerStopped) {
    RestartTimer();
    Trace(0xF0F0E010);
  }
  Trace(ProgressSwitchDone);
}

// --- The marker variant --------------------------------------------------------------------------

struct MarkerWait {
  bool Changed = false;
  bool Docked = false;
};

bool QualifiesAsNew(const ACTIVE_OUTPUT& Output, const ACTIVE_OUTPUT& First) {
  return Output.Handle != First.Handle || Output.Id != First.Id;
}

/// Waits for an output that suits the dock state, up to the time limit.
std::optional<ACTIVE_OUTPUT> WaitForMarkedOutput(const ACTIVE_OUTPUT& First, bool Docked) {
  MarkerWait Wait{false, Docked};
  for (UINTN Step = 0; Step < MostWaitSteps; Step++) {
    Stall(WaitStep);
    if (const auto Change = DockChange(Variant::IntelMarker)) {
      Wait = {true, *Change};
      Trace(ProgressStateChange + (*Change ? 1 : 0));
      SetDockedPcd(*Change);
    }
    auto Handles = HandlesWith<EFI_EDID_ACTIVE_PROTOCOL>();
    for (const EFI_HANDLE Handle : Handles ? std::span(*Handles) : std::span<EFI_HANDLE>()) {
      const auto Gop = ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle);
      const PathNode* Path = DevicePathFromHandle(Handle);
      if (!Gop || Path == nullptr) {
        continue;
      }
      const ACTIVE_OUTPUT Output{Handle, *Gop, LastOutputId(Path)};
      const UINT32 Type = DisplayTypeOf(Output.Id);
      if (!Wait.Changed && QualifiesAsNew(Output, First)) {
        Trace(0xF0F0E070);
        return Output;
      }
      if (Wait.Changed && Wait.Docked && Type == DISPLAY_TYPE_EXTERNAL_DIGITAL) {
        Trace(0xF0F0E071);
        return Output;
      }
      if (Wait.Changed && !Wait.Docked && Type == DISPLAY_TYPE_INTERNAL_PANEL) {
        Trace(0xF0F0E072);
        return Output;
      }
    }
  }
  return std::nullopt;
}

void SwitchWithMarker(bool Docked) {
  const ActiveSearch Active = FindActiveOutput();
  if (!Active.Output) {
    Trace(0xF0F0E003);
    SetDockedPcd(Docked);
    return;
  }
  if (!InLogoMode(*Active.Output->Gop)) {
    return;
  }
  const LogoCopy Logo = LogoCopy::Take(*Active.Output->Gop);
  Trace(0xF0F0E004);
  Ignore(Dock().Timer.SetTimer(TimerCancel));
  ApplicationLevel Lowered([&] { Ignore(SetPcd(PcdGraphicsDocked, Docked)); });
  Trace(0xF0F0E005);
  const std::optional<ACTIVE_OUTPUT> Found = WaitForMarkedOutput(*Active.Output, Docked);
  Trace(0xF0F0E007);
  Lowered.Restore();
  // Without a new output within the time limit the panel keeps the picture.
  const ACTIVE_OUTPUT Target = Found ? *Found : *Active.Output;
  Ignore(gBS->ConnectController(Target.Handle, nullptr, nullptr, 1));
  const auto Gop = ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Target.Handle);
  if (!Gop) {
    Trace(0xF0F0E008);
    RestartTimer();
    return;
  }
  ShowLogoOn(*Gop, Logo);
  Trace(0xF0F0E009);
  Ignore(CountDiscoveredHandles());
  RestartTimer();
  Trace(ProgressMarkerSwitchDone);
}

// --- The timers ----------------------------------------------------------------------------------

void OnWatchTimer() {
  DockWatch& Watch = Dock();
  if (Watch.InSwitch) {
    return;
  }
  if (Watch.Kind == Variant::IntelMarker && IsInstalled<QZ_EXTERNAL_DISPLAY_MARKER_PROTOCOL>()) {
    return;
  }
  const std::optional<bool> Change = DockChange(Watch.Kind);
  if (!Change) {
    return;
  }
  Trace(ProgressStateChange + (*Change ? 1 : 0));
  Watch.InSwitch = true;
  if (Watch.Kind == Variant::IntelMarker) {
    SwitchWithMarker(*Change);
  } else {
    SwitchOutputs(Watch.Kind, Watch.Controller, *Change);
  }
  Watch.InSwitch = false;
}

void RestartTimer() { Ignore(Dock().Timer.SetTimer(TimerPeriodic, WatchPeriod)); }

/// The last watch started owns the timer.
void StartWatch(Variant Kind, EFI_HANDLE Controller) {
  if (Graphics().DockBootMode != BOOT_MODE_UEFI) {
    return;
  }
  DockWatch& Watch = Dock();
  const std::optional<bool> Docked = QueryDocked();
  Watch.Docked[StateIndex(Kind)] = Docked.value_or(false);
  Watch.Kind = Kind;
  Watch.Controller = Controller;
  if (Watch.Timer.Get() == nullptr) {
    auto Timer = Event::Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Call<OnWatchTimer>());
    if (!Timer) {
      return;
    }
    Watch.Timer = std::move(*Timer);
  }
  RestartTimer();
}

// --- What starts the watches ---------------------------------------------------------------------

const VIDEO_DEVICE_RECORD* RecordAt(UINT8 Slot, std::optional<UINT16> Vendor = std::nullopt) {
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  if (Table == nullptr) {
    return nullptr;
  }
  for (const VIDEO_DEVICE_RECORD& Record : Table->Records) {
    if (Record.Present == 1 && Record.SlotIndex == Slot &&
        (!Vendor || Record.VendorId == *Vendor)) {
      return &Record;
    }
  }
  return nullptr;
}

bool IsIntelHost() {
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  return Table != nullptr && Table->IntelHost == 1;
}

bool SlotZeroIsIntel() {
  const VIDEO_DEVICE_RECORD* Integrated = RecordAt(SLOT_ON_BUS_0);
  return Integrated != nullptr && Integrated->VendorId == PCI_VENDOR_INTEL;
}

/// Beside an Intel integrated controller a discrete one is watched only when the platform asks.
bool DiscreteWatchAllowed() {
  return !SlotZeroIsIntel() ||
         (GetPcd(PcdDiscreteDockWatch) == 1 && GetPcd(PcdGraphicsDiscreteDock));
}

void OnEdidActiveIntel() {
  ReportStepStart(StepEdidActiveIntel);
  const VIDEO_DEVICE_RECORD* Integrated = RecordAt(SLOT_ON_BUS_0);
  if (IsIntelHost() && Integrated != nullptr && Integrated->VendorId == PCI_VENDOR_INTEL &&
      (RecordAt(1) == nullptr || Integrated->Primary == 1)) {
    StartWatch(GetPcd(PcdIntelDockMarker) ? Variant::IntelMarker : Variant::Intel,
               Integrated->Handle);
  }
  ReportStepEnd(StepEdidActiveIntel);
}

void OnEdidActiveAmd() {
  ReportStepStart(StepEdidActiveAmd);
  if (IsIntelHost()) {
    const VIDEO_DEVICE_RECORD* Amd = RecordAt(1, PCI_VENDOR_AMD);
    if (Amd != nullptr && DiscreteWatchAllowed()) {
      StartWatch(Variant::Amd, Amd->Handle);
    }
  } else if (const VIDEO_DEVICE_RECORD* Amd = RecordAt(SLOT_ON_BUS_0, PCI_VENDOR_AMD)) {
    StartWatch(Variant::Amd, Amd->Handle);
  } else if (const VIDEO_DEVICE_RECORD* Other = RecordAt(1, PCI_VENDOR_AMD)) {
    StartWatch(Variant::Amd, Other->Handle);
  }
  ReportStepEnd(StepEdidActiveAmd);
}

/// Docked at start: the NVIDIA controller goes to its external output once.
void MoveToExternalOutput(EFI_HANDLE Controller) {
  Ignore(FindActiveOutput());
  for (const UINT32 Id : DiscoveredOutputs()) {
    if (IsNotPanel(Id)) {
      const ONE_NODE_PATH Path = OnePath(Id);
      Reconnect(DrivenHandle(Variant::Nvidia, Controller), &Path.Output.Header);
      return;
    }
  }
}

void OnGraphicsOutputNvidia() {
  DockWatch& Watch = Dock();
  if (Watch.Kind == Variant::Nvidia && Watch.Timer.Get() != nullptr) {
    return;
  }
  ReportStepStart(StepGraphicsOutputNvidia);
  const VIDEO_DEVICE_RECORD* Nvidia = RecordAt(1, PCI_VENDOR_NVIDIA);
  if (IsIntelHost() && Nvidia != nullptr && DiscreteWatchAllowed() &&
      Graphics().DockBootMode == BOOT_MODE_UEFI) {
    if (QueryDocked().value_or(false)) {
      MoveToExternalOutput(Nvidia->Handle);
    }
    StartWatch(Variant::Nvidia, Nvidia->Handle);
  }
  ReportStepEnd(StepGraphicsOutputNvidia);
}

void OnIntelDriverStarted() {
  ReportStepStart(StepIntelDriverStarted);
  if (SlotZeroIsIntel() && QueryDocked().value_or(false)) {
    if (auto Marker = Installation::Of(QZ_EXTERNAL_DISPLAY_MARKER_PROTOCOL::Guid, nullptr)) {
      Dock().Marker = std::move(*Marker);
    }
  }
  ReportStepEnd(StepIntelDriverStarted);
}

/// Docked when the external display is already known: leaves the marker and the integrated
/// controller drives the external output.
void WaitExternalOutput(bool Docked) {
  ApplicationLevel Lowered([&] {
    Dock().Marker.Uninstall();
    Ignore(SetPcd(PcdGraphicsDocked, Docked));
  });
  UINTN Tries = 0;
  while (Tries < MostExternalTries) {
    Tries++;
    const ActiveSearch Active = FindActiveOutput();
    if (Active.Output && IsExternal(Active.Output->Id)) {
      break;
    }
    Stall(Milliseconds(10));
  }
  Lowered.Restore();
  if (QZ_GRAPHICS_NVS_AREA* Area = Graphics().NvsArea) {
    Area->ExternalWaitTries = static_cast<UINT8>(Tries);
  }
}

void OnGraphicsReadyIntel() {
  const VIDEO_DEVICE_RECORD* Integrated = RecordAt(SLOT_ON_BUS_0);
  if (!SlotZeroIsIntel() || !QueryDocked().value_or(false)) {
    return;
  }
  bool External = false;
  for (const UINT32 Id : DiscoveredOutputs()) {
    External = External || IsExternal(Id);
  }
  if (!External) {
    return;
  }
  if (GetPcd(PcdIntelDockMarker)) {
    WaitExternalOutput(true);
    return;
  }
  Ignore(gBS->DisconnectController(Integrated->Handle, nullptr, nullptr));
  Dock().Marker.Uninstall();
  Ignore(SetPcd(PcdGraphicsDocked, true));
  Ignore(gBS->ConnectController(Integrated->Handle, nullptr, nullptr, 1));
}

// --- The dock output service ---------------------------------------------------------------------

EFI_STATUS GetDockOutputs(UINTN, UINTN, UINTN, UINTN, void** Current, const EFI_GUID** Id,
                          DOCK_OUTPUT_LIST** List, UINTN* Size) {
  ReportStepStart(StepGetDockOutputs);
  const std::optional<bool> Docked = QueryDocked();
  EFI_STATUS Status = EFI_NOT_FOUND;
  Dock().Docked[StateIndex(Variant::Amd)] = Docked.value_or(false);
  if (Docked.value_or(false) && (Current == nullptr || *Current == nullptr) && Id != nullptr &&
      List != nullptr && Size != nullptr) {
    *Id = &QZ_DOCK_OUTPUT_LIST_GUID;
    if (!IsInstalled<EFI_EDID_ACTIVE_PROTOCOL>()) {
      auto Made = MakePool<DOCK_OUTPUT_LIST>();
      if (Made) {
        (*Made)->Outputs[0] = 0x80010304;
        (*Made)->Outputs[1] = 0x80010303;
        (*Made)->Outputs[2] = 0x80010302;
        (*Made)->Outputs[3] = 0x80010301;
        (*Made)->Outputs[4] = 0x80010300;
        (*Made)->Outputs[5] = DISCRETE_PANEL_OUTPUT;
        (*Made)->Flag52 = 1;
        *List = Made->release();
        *Size = sizeof(DOCK_OUTPUT_LIST);
        Status = EFI_SUCCESS;
      } else {
        Status = EFI_OUT_OF_RESOURCES;
      }
    }
  }
  ReportStepEnd(StepGetDockOutputs);
  return Status;
}

EFI_STATUS DockOutputDone(UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN, UINT32 Flag) {
  ReportStepStart(StepDockOutputDone);
  ReportStepEnd(StepDockOutputDone);
  return Flag != 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

void InstallDockOutputService() {
  ReportStepStart(StepDockOutputService);
  const bool Wanted =
      !IsIntelHost() || (RecordAt(1, PCI_VENDOR_AMD) != nullptr && DiscreteWatchAllowed());
  if (Wanted && PublishedTable() != nullptr) {
    DockWatch& Watch = Dock();
    Watch.DockService = {GetDockOutputs, DockOutputDone};
    Ignore(Install(Watch.DockService));
  }
  ReportStepEnd(StepDockOutputService);
}

template <auto Action>
EFI_STATUS OnceAt(const EFI_GUID& Protocol) {
  struct Ran {
    bool Done = false;
  };
  return KeepEvent(Event::OnInstall(Protocol, TPL_CALLBACK,
                                    {[](EFI_EVENT, void*) {
                                       bool& Done = ImageState<Ran>().Done;
                                       if (!Done) {
                                         Done = true;
                                         Action();
                                       }
                                     },
                                     nullptr}));
}

}  // namespace

EFI_STATUS RegisterDockWatches() {
  TRY(OnceAt<OnEdidActiveIntel>(EFI_EDID_ACTIVE_PROTOCOL::Guid));
  if (Graphics().DockBootMode == BOOT_MODE_UEFI) {
    TRY(OnceAt<OnIntelDriverStarted>(QZ_GFX_DRIVER_DISPATCH_SIGNAL_PROTOCOL::Guid));
    TRY(OnceAt<OnGraphicsReadyIntel>(QZ_GRAPHICS_READY_SIGNAL_PROTOCOL::Guid));
  }
  TRY(OnceAt<OnEdidActiveAmd>(EFI_EDID_ACTIVE_PROTOCOL::Guid));
  TRY(KeepEvent(Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK,
                               Call<InstallDockOutputService>())));
  return OnceAt<OnGraphicsOutputNvidia>(EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid);
}
