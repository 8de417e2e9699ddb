// GraphicsCheckDxe: follows the display controllers from their discovery to the boot. Its entry
// only sets hooks; the work runs when the platform and the graphics drivers reach their steps.
#include "common/services.h"
#include "common/strings.h"
#include "framework/hob.h"
#include "framework/status_code.h"
#include "graphics-checks/graphics_errors.h"
#include "graphics-checks/graphics_state.h"
#include "include/post_errors.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "os-recovery/lib/notify.h"
#include "strings/graphics_checks.h"

namespace {

constexpr UINT32 GraphicsInitialized = 0xF0F070B3;
constexpr UINT32 ExitBootServicesProgress = 0x03101019;
constexpr UINT32 ProgressNoController = 0xF0F083F1;
constexpr UINT32 ProgressNoLegacyRom = 0xF0F083F2;
constexpr UINT32 ProgressNoEfiRom = 0xF0F083F3;
constexpr UINT32 ProgressNotManaged = 0xF0F083F4;
constexpr UINT32 ErrorUnrecovered = 0x90000002;
constexpr UINT32 ErrorMinor = 0x40000002;
constexpr UINTN ControllerNameInfoLine = 24;
constexpr UINTN ControllerNameCharacters = 119;

void ReadBootMode() {
  GraphicsCheck& State = Graphics();
  const auto Hob = FindGuidHob(QZ_PLATFORM_SETUP_HOB_GUID);
  State.HasBootModeHob = !EFI_ERROR(Hob.Status());
  State.BootMode = Hob ? ReadAt<UINT8>(*Hob, PLATFORM_SETUP_HOB_BOOT_MODE).ValueOr(BOOT_MODE_UEFI)
                       : BOOT_MODE_UEFI;
  State.DockBootMode = Hob ? State.BootMode : BOOT_MODE_LEGACY;
}

void SignalGraphicsError(UINT32 Progress, UINT32 Code, UINT32 Severity) {
  ReportGraphicsProgress(Progress);
  if (const auto Service = Locate<QZ_GRAPHICS_PROGRESS_PROTOCOL>()) {
    (*Service)->Signal(3, 3);
  }
  ReportStatusCode(Severity, Code);
}

// --- The start-up checks -----------------------------------------------------------------------

void CheckDisplayControllers() {
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  if (GetPcd(PcdGraphicsTimeoutMode) || Table == nullptr) {
    return;
  }
  if (Table->Count == 0) {
    SignalGraphicsError(ProgressNoController, GFX_ERROR_NO_CONTROLLER, ErrorUnrecovered);
    return;
  }
  const auto Primary = FindPrimaryDisplayRecord(*Table);
  if (!Primary) {
    return;
  }
  const VIDEO_DEVICE_RECORD& Record = Table->Records[*Primary];
  const UINT8 BootMode = Graphics().BootMode;
  if (BootMode == BOOT_MODE_LEGACY && Record.HasLegacyImage == 0) {
    SignalGraphicsError(ProgressNoLegacyRom, GFX_ERROR_NO_LEGACY_ROM, ErrorUnrecovered);
  } else if (BootMode == BOOT_MODE_UEFI && Record.AddInCard == 1 && Record.HasEfiImage == 0) {
    SignalGraphicsError(ProgressNoEfiRom, GFX_ERROR_NO_EFI_ROM, ErrorMinor);
  }
}

void CheckDriverManagement() {
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  if (Table == nullptr) {
    return;
  }
  if (!GetPcd(PcdGraphicsTimeoutMode)) {
    const auto Primary = FindPrimaryDisplayRecord(*Table);
    if (!Primary) {
      return;
    }
    const VIDEO_DEVICE_RECORD& Record = Table->Records[*Primary];
    // An add-in card without an EFI image is 83F3's case.
    if (!(Record.AddInCard == 1 && Record.HasEfiImage == 0) && !IsManagedByDriver(Record.Handle)) {
      SignalGraphicsError(ProgressNotManaged, GFX_ERROR_NOT_MANAGED, ErrorMinor);
    }
    return;
  }
  for (const VIDEO_DEVICE_RECORD& Record : Table->Records) {
    if (Record.Present == 1 && Record.NeedsDriverCheck == 1 && !IsManagedByDriver(Record.Handle)) {
      if (const UINT32 Code = GraphicsTimeoutCode(Record.SlotIndex, Record.VendorId); Code != 0) {
        ReportStatusCode(ErrorMinor, Code);
      }
    }
  }
}

EFI_STATUS OnStatusCode(UINT32 Type, UINT32 Value, UINT32, const EFI_GUID*,
                        const EFI_STATUS_CODE_DATA*) {
  if ((Type & 0xFF) != EFI_PROGRESS_CODE) {
    return EFI_SUCCESS;
  }
  if (Value == GraphicsInitialized) {
    CheckDriverManagement();
  } else if (Value == ExitBootServicesProgress) {
    if (const auto Router = Locate<EFI_RSC_HANDLER_PROTOCOL>()) {
      Ignore((*Router)->Unregister(OnStatusCode));
    }
  }
  return EFI_SUCCESS;
}

// --- The platform's slot 41 ----------------------------------------------------------------------

EFI_STATUS PlatformCoreSlot41Wrapper() {
  CheckDisplayResources();
  Ignore(TakeDisplayInventory());
  GraphicsCheck& State = Graphics();
  return State.SavedSlot41 != nullptr ? State.SavedSlot41() : EFI_SUCCESS;
}

/// The hook is placed once: a second notification for the same service finds it wrapped.
void HookPlatformCoreSlot41() {
  GraphicsCheck& State = Graphics();
  const auto Core = Locate<QZ_PLATFORM_CORE_PROTOCOL>();
  if (!Core || *Core == State.WrappedCore ||
      (*Core)->InitializeVideo == PlatformCoreSlot41Wrapper) {
    return;
  }
  State.SavedSlot41 = (*Core)->InitializeVideo;
  (*Core)->InitializeVideo = PlatformCoreSlot41Wrapper;
  State.WrappedCore = *Core;
}

// --- The primary controller, for the platform --------------------------------------------------

void OnGraphicsEvent(UINT32 Event) {
  const GraphicsCheck& State = Graphics();
  if ((Event == 0 || Event == 1) && (State.NvidiaPrimary || State.IntelPrimary) &&
      State.BootMode == BOOT_MODE_UEFI && State.PrimaryHandle != nullptr) {
    Ignore(gBS->DisconnectController(State.PrimaryHandle, nullptr, nullptr));
  }
}

void RegisterGraphicsEvent() {
  if (const auto Registry = Locate<QZ_GRAPHICS_EVENT_REGISTRY_PROTOCOL>()) {
    Ignore((*Registry)->Register(*Registry, OnGraphicsEvent));
  }
}

void NotePrimary(const VIDEO_DEVICE_RECORD& Record) {
  GraphicsCheck& State = Graphics();
  State.PrimaryVendor = Record.VendorId;
  State.PrimaryHandle = Record.Handle;
  Ignore(GetManagingDriverBinding(Record.Handle));
}

void NoteGraphicsReady() {
  ReadBootMode();
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  if (Table == nullptr || Table->IntelHost != 1) {
    return;
  }
  const auto Primary = FindPrimaryDisplayRecord(*Table);
  const auto Area = Locate<QZ_GRAPHICS_NVS_AREA>();
  GraphicsCheck& State = Graphics();
  if (Area && (*Area)->PanelIdMissing == 1) {
    if (!Primary) {
      return;
    }
    const VIDEO_DEVICE_RECORD& Record = Table->Records[*Primary];
    if (Record.VendorId == PCI_VENDOR_NVIDIA) {
      State.NvidiaPrimary = true;
    } else if (Record.VendorId == PCI_VENDOR_INTEL && !GetPcd(PcdIntelDockMarker)) {
      State.IntelPrimary = true;
    }
    NotePrimary(Record);
  } else if (!GetPcd(PcdIntelDockMarker) && Primary &&
             Table->Records[*Primary].VendorId == PCI_VENDOR_INTEL) {
    State.IntelPrimary = true;
    NotePrimary(Table->Records[*Primary]);
  }
}

void PublishGraphicsControllerName() {
  ReportStepStart(StepControllerName);
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  const auto Primary = Table != nullptr ? FindPrimaryDisplayRecord(*Table) : std::nullopt;
  if (!Primary) {
    return;
  }
  FixedString<ControllerNameCharacters> Text;
  if (Table->Records[*Primary].VendorId == PCI_VENDOR_NVIDIA) {
    Text.Append(StringView(u"nVidia "));
    if (const auto Name = GetPrimaryControllerName()) {
      Text.Append(Name->Text());
    }
  } else if (const auto Name = GetPrimaryDriverName();
             Name && Name->Text().size() <= ControllerNameCharacters) {
    Text.Append(Name->Text());
  }
  if (const auto Info = Locate<QZ_SETUP_INFO_STRING_PROTOCOL>()) {
    Ignore((*Info)->SetInfoString(ControllerNameInfoLine, Text.CStr()));
  }
  ReportStepEnd(StepControllerName);
}

QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL* MakeProvider() {
  auto Interface = MakePool<QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL>();
  if (!Interface) {
    return nullptr;
  }
  (*Interface)->GetMessage = [](UINT32 Code, const CHAR8* Language, CHAR16** Title, CHAR16** Body,
                                CHAR16** Footer) {
    return GetGraphicsErrorMessage(Code, Language, Title, Body, Footer);
  };
  return Interface->release();
}

/// Runs Action at each later installation of the protocol.
template <Protocol P>
EFI_STATUS AtInstallation(void (*Action)()) {
  return KeepEvent(
      Event::OnInstall(P::Guid, TPL_CALLBACK,
                       {[](EFI_EVENT, void* Context) { reinterpret_cast<void (*)()>(Context)(); },
                        reinterpret_cast<void*>(Action)}));
}

/// The same, and now when the protocol is there already.
template <Protocol P>
EFI_STATUS WhenInstalled(void (*Action)()) {
  if (IsInstalled<P>()) {
    Action();
  }
  return AtInstallation<P>(Action);
}

}  // namespace

void ReportGraphicsProgress(UINT32 Value) { ReportStatusCode(EFI_PROGRESS_CODE, Value); }
void ReportStepStart(GraphicsStep Step) { ReportGraphicsProgress(0xF0F08300 | Step); }
void ReportStepEnd(GraphicsStep Step) { ReportGraphicsProgress(0xF0F09300 | Step); }

GraphicsCheck& Graphics() { return ImageState<GraphicsCheck>(); }

EFI_STATUS KeepEvent(Result<Event> Made) {
  TRY(Made.Status());
  return Graphics().Events.Append(std::move(*Made));
}

EFI_STATUS GraphicsCheckDxeMain() {
  TRY(InstallSharedListProtocol());
  TRY(AddModuleStrings(GraphicsChecksStr::Packages()));
  ReadBootMode();
  GraphicsCheck& State = Graphics();
  TRY(AtInstallation<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(
      [] { Ignore(RegisterVideoMemoryQuestions()); }));
  TRY(WhenInstalled<QZ_PLATFORM_CORE_PROTOCOL>(HookPlatformCoreSlot41));
  TRY(WhenInstalled<QZ_NVS_AREA_REGISTRY_PROTOCOL>(CreateGraphicsNvsArea));
  if (State.HasBootModeHob && State.BootMode == BOOT_MODE_UEFI) {
    TRY(KeepEvent(Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK,
                                 Call<StartVendorGraphicsDriver>())));
  }
  TRY(AtInstallation<EFI_EDID_DISCOVERED_PROTOCOL>(ProcessPanelEdid));
  TRY(RegisterDockWatches());
  TRY(AtInstallation<QZ_FEATURE_START_PROTOCOL>(PublishGraphicsControllerName));
  TRY(AtInstallation<QZ_VIDEO_INVENTORY_DONE_SIGNAL_PROTOCOL>(CheckDisplayControllers));
  if (QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL* Provider = MakeProvider()) {
    Ignore(Install(*Provider));
  }
  TRY(AtInstallation<QZ_SETUP_INFO_READY_PROTOCOL>(RegisterGraphicsEvent));
  TRY(AtInstallation<QZ_GRAPHICS_READY_SIGNAL_PROTOCOL>(NoteGraphicsReady));
  if (const auto Router = Locate<EFI_RSC_HANDLER_PROTOCOL>()) {
    Ignore((*Router)->Register(OnStatusCode, TPL_HIGH_LEVEL));
  }
  return EFI_SUCCESS;
}
