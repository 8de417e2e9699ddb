#include "emulation/display_outputs.h"

#include "framework/protocol.h"

namespace {

constexpr UINT32 LogoWidth = 1024;
constexpr UINT32 LogoHeight = 768;
constexpr UINT32 PixelBlueGreenRedReserved = 1;
/// The modes: the text screen's and the logo's.
constexpr UINT32 Widths[] = {800, LogoWidth};
constexpr UINT32 Heights[] = {600, LogoHeight};

}  // namespace

DockBit& DockBit::Instance() { return ImageState<DockBit>(); }

EFI_STATUS DockBit::Install() {
  mInterface.Query = [](UINT8 Register, UINT8* Value) {
    if (Register != EC_DOCK_REGISTER || Value == nullptr) {
      return EFI_UNSUPPORTED;
    }
    *Value = Instance().Docked() ? 0 : static_cast<UINT8>(1 << EC_UNDOCKED_BIT);
    return EFI_SUCCESS;
  };
  mControl.SetDocked = [](BOOLEAN Docked) { Instance().Set(Docked != 0); };
  TRY(::Install(mInterface));
  return ::Install(mControl).Status();
}

Result<PoolPtr<ModelledGraphicsOutput>> ModelledGraphicsOutput::Make() {
  auto Output = TRY(MakePool<ModelledGraphicsOutput>());
  Output->mFrame = TRY(Buffer::Allocate(UINTN{LogoWidth} * LogoHeight * 4));
  Output->QueryMode = Slot<&ModelledGraphicsOutput::Query>;
  Output->SetMode = Slot<&ModelledGraphicsOutput::Set>;
  Output->Blt = Slot<&ModelledGraphicsOutput::Transfer>;
  Output->Mode = &Output->mMode;
  Output->mMode.MaxMode = std::size(Widths);
  Output->mMode.Info = &Output->mInfo;
  Output->mMode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Output->mMode.FrameBufferBase = reinterpret_cast<UINTN>(Output->mFrame.data());
  Output->SelectMode(1);  // The new frame is already clear.
  return Output;
}

ModelledGraphicsOutput::~ModelledGraphicsOutput() = default;

Bytes ModelledGraphicsOutput::Pixels() const {
  return Bytes(mFrame).first(static_cast<UINTN>(mMode.FrameBufferSize));
}
MutableBytes ModelledGraphicsOutput::Pixels() {
  return MutableBytes(mFrame).first(static_cast<UINTN>(mMode.FrameBufferSize));
}

EFI_STATUS ModelledGraphicsOutput::Query(UINT32 Number, UINTN* Size,
                                         EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (Number >= mMode.MaxMode || Size == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Copy = TRY(MakePool<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>());
  *Copy = {0, Widths[Number], Heights[Number], PixelBlueGreenRedReserved, {}, Widths[Number]};
  *Size = sizeof(**Info);
  *Info = Copy.release();
  return EFI_SUCCESS;
}

void ModelledGraphicsOutput::SelectMode(UINT32 Number) {
  mMode.Mode = Number;
  mInfo = {0, Widths[Number], Heights[Number], PixelBlueGreenRedReserved, {}, Widths[Number]};
  mMode.FrameBufferSize = UINTN{Widths[Number]} * Heights[Number] * 4;
}

/// A mode change clears the screen, as a display controller's does.
EFI_STATUS ModelledGraphicsOutput::Set(UINT32 Number) {
  if (Number >= mMode.MaxMode) {
    return EFI_UNSUPPORTED;
  }
  SelectMode(Number);
  std::ranges::fill(mFrame, 0);
  return EFI_SUCCESS;
}

EFI_STATUS ModelledGraphicsOutput::Transfer(EFI_GRAPHICS_OUTPUT_BLT_PIXEL*,
                                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN,
                                            UINTN, UINTN, UINTN, UINTN) {
  return EFI_UNSUPPORTED;
}

DisplayOutputs::DisplayOutputs(EFI_HANDLE Controller, UINT32 PanelId, Buffer PanelEdid,
                               Buffer ExternalEdid)
    : EFI_DRIVER_BINDING_PROTOCOL{},
      mController(Controller),
      mPanelId(PanelId),
      mPanelEdid(std::move(PanelEdid)),
      mExternalEdid(std::move(ExternalEdid)) {
  Supported = Slot<&DisplayOutputs::IsSupported>;
  Start = Slot<&DisplayOutputs::StartOutputs>;
  Stop = Slot<&DisplayOutputs::StopOutputs>;
  Version = 0x10;
  ImageHandle = gImageHandle;
}

DisplayOutputs::~DisplayOutputs() {
  RemoveOutputs();
  if (mBindingHandle != nullptr) {
    Ignore(gBS->UninstallMultipleProtocolInterfaces(
        mBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::Guid,
        static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(this), nullptr));
  }
}

EFI_STATUS DisplayOutputs::Attach() {
  mBindingHandle = TRY(::Install(EFI_DRIVER_BINDING_PROTOCOL::Guid,
                                 static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(this)));
  DriverBindingHandle = mBindingHandle;
  return StartOutputs(mController, nullptr);
}

/// Started once; a connection that names an output starts it again on that output.
EFI_STATUS DisplayOutputs::IsSupported(EFI_HANDLE Controller,
                                       const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (Controller != mController) {
    return EFI_UNSUPPORTED;
  }
  return mStarted && Remaining == nullptr ? EFI_ALREADY_STARTED : EFI_SUCCESS;
}

EFI_HANDLE DisplayOutputs::ActiveOutput() const {
  for (const auto& Item : mOutputs) {
    if (Item->IsActive) {
      return Item->Handle;
    }
  }
  return nullptr;
}

ModelledGraphicsOutput* DisplayOutputs::OutputOf(UINT32 Id) {
  for (const auto& Item : mOutputs) {
    if (Item->Id == Id) {
      return Item->Gop.get();
    }
  }
  return nullptr;
}

EFI_STATUS DisplayOutputs::AddOutput(UINT32 Id, Bytes Edid, bool Active) {
  auto Item = TRY(MakePool<Output>());
  Item->Id = Id;
  const ACPI_ADR_DEVICE_PATH Node{.ADR = Id};
  Item->Path = TRY(DevicePath::Join({PathBytes(DevicePathFromHandle(mController)), AsBytes(Node)}));
  Item->Gop = TRY(ModelledGraphicsOutput::Make());
  Item->Discovered = {static_cast<UINT32>(Edid.size()), const_cast<UINT8*>(Edid.data())};
  Item->Active = {static_cast<UINT32>(Edid.size()), const_cast<UINT8*>(Edid.data())};
  Item->IsActive = Active;
  TRY(gBS->InstallMultipleProtocolInterfaces(
      &Item->Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, Item->Path.Get(),
      &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid,
      static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Item->Gop.get()),
      &EFI_EDID_DISCOVERED_PROTOCOL::Guid, &Item->Discovered, nullptr));
  if (Active) {
    TRY(gBS->InstallMultipleProtocolInterfaces(&Item->Handle, &EFI_EDID_ACTIVE_PROTOCOL::Guid,
                                               &Item->Active, nullptr));
  }
  return mOutputs.Append(std::move(Item));
}

void DisplayOutputs::RemoveOutputs() {
  for (auto& Item : mOutputs) {
    if (Item->IsActive) {
      Ignore(gBS->UninstallMultipleProtocolInterfaces(Item->Handle, &EFI_EDID_ACTIVE_PROTOCOL::Guid,
                                                      &Item->Active, nullptr));
    }
    Ignore(gBS->UninstallMultipleProtocolInterfaces(
        Item->Handle, &EFI_DEVICE_PATH_PROTOCOL::Guid, Item->Path.Get(),
        &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid,
        static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(Item->Gop.get()),
        &EFI_EDID_DISCOVERED_PROTOCOL::Guid, &Item->Discovered, nullptr));
  }
  mOutputs.Clear();
}

/// A driver drives the output that the remaining path names when a display is attached there, and
/// otherwise the external display while one is attached, else the panel.
EFI_STATUS DisplayOutputs::StartOutputs(EFI_HANDLE Controller,
                                        const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (Controller != mController) {
    return EFI_UNSUPPORTED;
  }
  // The output that the path names, read before the outputs go: it may be one of theirs.
  std::optional<UINT32> Named;
  for (const PathNode& Node : PathNodes(Remaining)) {
    if (const auto* Output = NodeAs<ACPI_ADR_DEVICE_PATH>(Node)) {
      Named = UINT32{Output->ADR};
    }
  }
  if (mStarted) {
    RemoveOutputs();
  }
  // The driver holds the controller, as a graphics driver holds its PCI function.
  void* Interface = nullptr;
  Ignore(gBS->OpenProtocol(mController, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Interface, mBindingHandle,
                           mController, EFI_OPEN_PROTOCOL_BY_DRIVER));
  const bool External = DockBit::Instance().Docked() && mExternalEdid.size() != 0;
  UINT32 Active = External ? EXTERNAL_OUTPUT : mPanelId;
  if (Named && (*Named == mPanelId || (*Named == EXTERNAL_OUTPUT && External))) {
    Active = *Named;
  }
  TRY(AddOutput(mPanelId, mPanelEdid, Active == mPanelId));
  if (External) {
    TRY(AddOutput(EXTERNAL_OUTPUT, mExternalEdid, Active == EXTERNAL_OUTPUT));
  }
  mStarted = true;
  return EFI_SUCCESS;
}

EFI_STATUS DisplayOutputs::StopOutputs(EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  if (Controller != mController || !mStarted) {
    return EFI_UNSUPPORTED;
  }
  RemoveOutputs();
  Ignore(gBS->CloseProtocol(mController, &EFI_DEVICE_PATH_PROTOCOL::Guid, mBindingHandle,
                            mController));
  mStarted = false;
  return EFI_SUCCESS;
}
