// A display controller's outputs as its graphics driver presents them: a child handle per output
// with the output's _ADR node in its path, the EDID of the display attached to it, and the active
// EDID on the output that the controller drives now. The embedded controller's dock bit says
// whether a dock with an external display is attached. EmulationDxe attaches them in the machine;
// host tests attach them over a modelled PCI function and change the dock bit.
#pragma once

#include "framework/device_path.h"
#include "framework/uefi/console.h"
#include "framework/uefi/driver_model.h"
#include "include/graphics_platform.h"

/// Plugs and unplugs the modelled dock, as a person does with its cable.
struct EMULATED_DOCK_PROTOCOL {
  static constexpr EFI_GUID Guid = "EAF0FFDD-CC0D-4177-A76C-CFC745482930"_guid;

  void (*SetDocked)(BOOLEAN Docked);
};

/// The embedded controller's answer for the dock register.
class DockBit {
 public:
  static DockBit& Instance();
  EFI_STATUS Install();
  void Set(bool Docked) { mDocked = Docked; }
  bool Docked() const { return mDocked; }

 private:
  QZ_EC_QUERY_PROTOCOL mInterface{};
  EMULATED_DOCK_PROTOCOL mControl{};
  bool mDocked = false;
};

inline constexpr UINT32 EXTERNAL_OUTPUT = 0x80010300;

/// A frame buffer in memory with the modes that the logo screen uses.
class ModelledGraphicsOutput : public EFI_GRAPHICS_OUTPUT_PROTOCOL {
 public:
  static Result<PoolPtr<ModelledGraphicsOutput>> Make();
  ~ModelledGraphicsOutput();
  Bytes Pixels() const;
  MutableBytes Pixels();

 private:
  EFI_STATUS Query(UINT32 Number, UINTN* Size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  void SelectMode(UINT32 Number);
  EFI_STATUS Set(UINT32 Number);
  EFI_STATUS Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL*, EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN,
                      UINTN, UINTN, UINTN, UINTN, UINTN, UINTN);

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo{};
  Buffer mFrame;
};

class DisplayOutputs : public EFI_DRIVER_BINDING_PROTOCOL {
 public:
  /// Outputs of the controller: the panel at PanelId, and an external display at
  /// EXTERNAL_OUTPUT while docked when ExternalEdid is not empty.
  DisplayOutputs(EFI_HANDLE Controller, UINT32 PanelId, Buffer PanelEdid, Buffer ExternalEdid);
  ~DisplayOutputs();

  /// Installs the binding, and starts the outputs with the driver's own choice.
  EFI_STATUS Attach();

  EFI_HANDLE ActiveOutput() const;
  ModelledGraphicsOutput* OutputOf(UINT32 Id);

 private:
  struct Output {
    UINT32 Id = 0;
    DevicePath Path;
    EFI_HANDLE Handle = nullptr;
    PoolPtr<ModelledGraphicsOutput> Gop;
    EFI_EDID_DISCOVERED_PROTOCOL Discovered{};
    EFI_EDID_ACTIVE_PROTOCOL Active{};
    bool IsActive = false;
  };

  EFI_STATUS IsSupported(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  EFI_STATUS StartOutputs(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  EFI_STATUS StopOutputs(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE* Children);
  EFI_STATUS AddOutput(UINT32 Id, Bytes Edid, bool Active);
  void RemoveOutputs();

  EFI_HANDLE mController;
  UINT32 mPanelId;
  Buffer mPanelEdid;
  Buffer mExternalEdid;
  EFI_HANDLE mBindingHandle = nullptr;
  Vector<PoolPtr<Output>> mOutputs;
  bool mStarted = false;
};
