// Finding and installing protocols. A protocol is a type with a static member `Guid`.
#pragma once

#include "framework/memory.h"

template <class T>
concept Protocol = std::same_as<decltype(T::Guid), const EFI_GUID>;

namespace Detail {

/// An interface that is installed as null counts as not found.
template <Protocol P>
Result<P*> AsInterface(EFI_STATUS Status, void* const& Interface) {
  TRY(Status);
  if (Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  return static_cast<P*>(Interface);
}

}  // namespace Detail

template <Protocol P>
Result<P*> Locate() {
  void* Interface = nullptr;
  return Detail::AsInterface<P>(gBS->LocateProtocol(&P::Guid, nullptr, &Interface), Interface);
}

/// For services that are never uninstalled: keeps the first interface that is found.
template <Protocol P>
Result<P*> LocateCached() {
  struct Cache {
    P* Interface = nullptr;
  };
  P*& Interface = ImageState<Cache>().Interface;
  if (Interface == nullptr) {
    Interface = TRY(Locate<P>());
  }
  return Interface;
}

/// For signals, whose interface means nothing.
template <Protocol P>
bool IsInstalled() {
  void* Interface = nullptr;
  return !EFI_ERROR(gBS->LocateProtocol(&P::Guid, nullptr, &Interface));
}

template <Protocol P>
Result<P*> ProtocolOn(EFI_HANDLE Handle) {
  void* Interface = nullptr;
  return Detail::AsInterface<P>(gBS->HandleProtocol(Handle, &P::Guid, &Interface), Interface);
}

using HandleList = PoolArray<EFI_HANDLE>;

/// Fails with EFI_NOT_FOUND when there is none.
Result<HandleList> HandlesWith(const EFI_GUID& Guid);

template <Protocol P>
Result<HandleList> HandlesWith() {
  return HandlesWith(P::Guid);
}

/// Installs for the rest of the boot, on a new handle unless one is given, and returns the handle.
Result<EFI_HANDLE> Install(const EFI_GUID& Guid, void* Interface, EFI_HANDLE Handle = nullptr);

template <Protocol P>
Result<EFI_HANDLE> Install(P& Interface, EFI_HANDLE Handle = nullptr) {
  return Install(P::Guid, &Interface, Handle);
}

/// Installs a signal for the rest of the boot.
template <Protocol P>
EFI_STATUS InstallSignal() {
  return Install(P::Guid, nullptr).Status();
}

/// An interface that is uninstalled when its owner goes.
class [[nodiscard]] Installation {
 public:
  Installation() = default;
  Installation(Installation&& Other) noexcept : mInstalled(std::exchange(Other.mInstalled, {})) {}

  Installation& operator=(Installation&& Other) noexcept {
    std::swap(mInstalled, Other.mInstalled);
    return *this;
  }

  ~Installation() { Uninstall(); }

  static Result<Installation> Of(const EFI_GUID& Guid, void* Interface,
                                 EFI_HANDLE Handle = nullptr);

  template <Protocol P>
  static Result<Installation> Of(P& Interface, EFI_HANDLE Handle = nullptr) {
    return Of(P::Guid, &Interface, Handle);
  }

  void Uninstall();
  EFI_HANDLE Handle() const { return mInstalled.Handle; }

 private:
  struct {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    void* Interface;
  } mInstalled{};
};

/// Installs a signal and at once uninstalls it: only its waiters learn of it.
template <Protocol P>
void PulseSignal() {
  Ignore(Installation::Of(P::Guid, nullptr));
}

/// Fills a slot of a protocol with a method of the class that derives from it:
/// `ReadBlocks = Slot<&Disk::Read>` calls `static_cast<Disk*>(This)->Read(...)`.
template <auto Method>
struct SlotAdapter;

template <class Object, class Return, class... Arguments, Return (Object::*Method)(Arguments...)>
struct SlotAdapter<Method> {
  template <class Interface>
  using Function = Return (*)(Interface*, Arguments...);

  template <class Interface>
  constexpr operator Function<Interface>() const {
    return [](Interface* This, Arguments... Values) {
      return (static_cast<Object*>(This)->*Method)(Values...);
    };
  }
};

template <auto Method>
inline constexpr SlotAdapter<Method> Slot;
