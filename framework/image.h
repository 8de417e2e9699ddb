// The running image: the firmware's tables, its identity and its state.
#pragma once

#include "framework/result.h"
#include "framework/uefi/tables.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE* gST;
extern EFI_BOOT_SERVICES* gBS;
extern EFI_RUNTIME_SERVICES* gRT;

/// Names the image's file and string package, and tags its status codes and SMM blocks.
extern EFI_GUID gModuleGuid;

enum class ImageKind : UINT8 { Driver, Application };

/// Sets the globals above.
void AttachImage(EFI_HANDLE Handle, EFI_SYSTEM_TABLE& SystemTable, const EFI_GUID& ModuleGuid);

/// Runs the image's entry, and destroys its state if the firmware is about to unload it.
EFI_STATUS RunImage(ImageKind Kind, EFI_STATUS (*Entry)());

enum class StateEnd : UINT8 {
  Destroy,
  Abandon,  ///< As after a reset: what the state owned is gone already.
};

/// Ends every object made by ImageState, the youngest first.
void EndImageState(StateEnd How);

namespace Detail {

struct StateSlot {
  void (*Destroy)();
  StateSlot* Older = nullptr;
  bool Live = false;
};

void AddStateSlot(StateSlot& Slot);

}  // namespace Detail

/// The image's one object of type T, made on first use.
///
/// This is the only home of mutable data that outlives a call. An entry point makes its feature's
/// object, and callbacks that get no context find it again here.
template <class T>
T& ImageState() {
  alignas(T) static constinit std::byte Storage[sizeof(T)]{};
  static constinit Detail::StateSlot Slot{
      [] { std::destroy_at(std::launder(reinterpret_cast<T*>(Storage))); }};
  if (!Slot.Live) {
    new (Storage) T();
    Detail::AddStateSlot(Slot);
  }
  return *std::launder(reinterpret_cast<T*>(Storage));
}

/// The configuration table with this GUID, or null.
void* FindConfigurationTable(const EFI_GUID& Guid);

[[noreturn]] void ResetSystem(EFI_RESET_TYPE Type);
