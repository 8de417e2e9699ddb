// GraphicsCheckDxe's state, and the steps that its entry, notifications and the platform's calls
// run. The video device table and the flags live in one object of the image.
#pragma once

#include "framework/event.h"
#include "framework/memory.h"
#include "framework/text.h"
#include "framework/uefi/driver_model.h"
#include "graphics-checks/panel_edid.h"
#include "include/graphics_checks.h"
#include "include/graphics_platform.h"
#include "include/platform_services.h"
#include "include/signals.h"

/// The driver's progress codes: 0xF0F083nn when step nn starts, 0xF0F093nn when it ends.
enum GraphicsStep : UINT8 {
  StepInventoryMessage = 0x03,
  StepResourceCheck = 0x04,
  StepInventory = 0x05,
  StepConsoleOutput = 0x07,
  StepNvsArea = 0x08,
  StepVendorDriver = 0x09,
  StepPanelEdid = 0x0E,
  StepEdidActiveIntel = 0x11,
  StepIntelDriverStarted = 0x12,
  StepEdidActiveAmd = 0x13,
  StepDockOutputService = 0x14,
  StepGetDockOutputs = 0x15,
  StepDockOutputDone = 0x16,
  StepGraphicsOutputNvidia = 0x17,
  StepControllerName = 0x18,
};

void ReportGraphicsProgress(UINT32 Value);
void ReportStepStart(GraphicsStep Step);
void ReportStepEnd(GraphicsStep Step);

inline constexpr UINT32 BOOT_MODE_LEGACY = 0;
inline constexpr UINT32 BOOT_MODE_UEFI = 1;

struct GraphicsCheck {
  VIDEO_DEVICE_TABLE Table{};
  bool TablePublished = false;

  /// Byte 24 of the platform's setup HOB; a missing HOB counts as a UEFI boot.
  bool HasBootModeHob = false;
  UINT8 BootMode = BOOT_MODE_UEFI;
  /// The same byte for the dock watches, which take a missing HOB as a legacy boot.
  UINT8 DockBootMode = BOOT_MODE_LEGACY;

  // The primary controller, for the platform's graphics events.
  UINT16 PrimaryVendor = 0;
  bool NvidiaPrimary = false;
  bool IntelPrimary = false;
  EFI_HANDLE PrimaryHandle = nullptr;

  EFI_STATUS (*SavedSlot41)() = nullptr;
  QZ_PLATFORM_CORE_PROTOCOL* WrappedCore = nullptr;

  QZ_GRAPHICS_NVS_AREA* NvsArea = nullptr;
  Pages NvsPages;
  PANEL_LUMINANCE Luminance;
  bool ReadySignalled = false;
  bool PanelProcessed = false;
  bool CommandsFixed = false;

  Vector<Event> Events;
  bool ListenerRegistered = false;
};

GraphicsCheck& Graphics();

/// Keeps an event for the rest of the boot.
EFI_STATUS KeepEvent(Result<Event> Made);

/// The table once the inventory has published it.
VIDEO_DEVICE_TABLE* PublishedTable();

/// The index of the first present primary record.
std::optional<UINTN> FindPrimaryDisplayRecord(const VIDEO_DEVICE_TABLE& Table);
std::optional<UINTN> FindDisplayRecordBySlot(const VIDEO_DEVICE_TABLE& Table, UINT8 Slot);

/// Whether a driver holds any protocol of the controller BY_DRIVER.
bool IsManagedByDriver(EFI_HANDLE Controller);
/// The binding of the last agent that holds one of the controller's protocols BY_DRIVER, or null.
EFI_DRIVER_BINDING_PROTOCOL* GetManagingDriverBinding(EFI_HANDLE Controller);
/// The names that the managing drivers of the primary controller give; the last answer wins.
Result<String> GetPrimaryDriverName();
Result<String> GetPrimaryControllerName();

// The steps.
void CheckDisplayResources();
/// The memory BAR total of one function; 0 for a bridge.
void SumBarSizes(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32& Size);
EFI_STATUS TakeDisplayInventory();
void ProgramSubsystemIds(VIDEO_DEVICE_TABLE& Table);
void CreateGraphicsNvsArea();
void ProcessPanelEdid();
void StartVendorGraphicsDriver();
void SetConsoleOutput();
void FixDisplayCommandRegisters();
EFI_STATUS RegisterDockWatches();
EFI_STATUS RegisterVideoMemoryQuestions();
