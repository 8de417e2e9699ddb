// Handles, the protocol interfaces on them, and the events that wait for installations.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "framework/uefi/tables.h"
#include "tests/fake/firmware.h"

namespace Fake {

class Protocols {
 public:
  EFI_STATUS Install(EFI_HANDLE* Handle, const EFI_GUID* Guid, void* Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID* Guid, void* Interface);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID* Guid, void* Old, void* New);
  EFI_STATUS Get(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface);
  EFI_STATUS RegisterNotify(const EFI_GUID* Guid, EFI_EVENT Event, void** Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key, UINTN* Size,
                          EFI_HANDLE* Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key,
                                UINTN* Count, EFI_HANDLE** Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* Guid, void* Registration, void** Interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID* Guid, const EFI_DEVICE_PATH_PROTOCOL** Path,
                              EFI_HANDLE* Device);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count);

  // The driver model: BY_DRIVER openings, and connections through the installed driver bindings.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                   EFI_HANDLE Controller);
  EFI_STATUS OpenInformation(EFI_HANDLE Handle, const EFI_GUID* Guid,
                             EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries, UINTN* Count);
  EFI_STATUS Connect(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  EFI_STATUS Disconnect(EFI_HANDLE Controller);

  bool Exists(EFI_HANDLE Handle) const;
  /// The handles that carry Guid, oldest first.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& Guid) const;
  /// For tests: the first interface with this GUID, or null.
  void* Find(const EFI_GUID& Guid) const;

  /// For tests: lookups do not find this protocol, as on a platform without it; nullopt ends that.
  void Hide(std::optional<EFI_GUID> Guid) { mHidden = Guid; }
  bool Hides(const EFI_GUID& Guid) const { return mHidden == Guid; }
  /// The protocols looked for by GUID since the last call.
  std::set<EFI_GUID> TakeLookups() { return std::exchange(mLookedFor, {}); }

  /// Ends every handle: the boot is over.
  void Clear();

 private:
  struct Handle {
    std::vector<std::pair<EFI_GUID, void*>> Interfaces;
  };
  struct Opening {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
  };
  struct Registration {
    EFI_GUID Guid;
    EFI_EVENT Event;
    std::deque<EFI_HANDLE> Fresh;
  };

  Handle* Find(EFI_HANDLE Handle);
  /// Records a lookup of Guid; true when it is hidden.
  bool Unseen(const EFI_GUID& Guid);
  void Notify(const EFI_GUID& Guid, EFI_HANDLE Handle);
  std::vector<EFI_HANDLE> Matching(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key);

  std::list<std::unique_ptr<Handle>> mHandles;
  std::list<std::unique_ptr<Registration>> mRegistrations;
  std::vector<Opening> mOpenings;
  std::optional<EFI_GUID> mHidden;
  std::set<EFI_GUID> mLookedFor;
};

}  // namespace Fake
