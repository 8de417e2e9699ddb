/*
 * Keeps the handle database of the fake firmware: which interfaces stand on which handle, who
 * waits for installations and which drivers hold what. Install and Reinstall change a record and
 * then call Notify, which queues the handle for matching registrations and signals their events;
 * the locate calls later take it from that queue. Lookups by GUID pass through Unseen, so that
 * tests can record and hide them, while Get and HandlesWith read the records directly. Open and
 * Close maintain the list of BY_DRIVER openings from which Disconnect learns whom to stop. Arrays
 * handed to callers come from the machine's pool and are theirs to free.
 */
#include "tests/fake/protocols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/uefi/driver_model.h"
#include "tests/fake/events.h"
#include "tests/fake/memory.h"

namespace Fake {

namespace {

// A handle is the address of its record. The records are held by unique_ptr, so the value stays
// the same while other handles come and go.
template <class T>
EFI_HANDLE AsHandle(const std::unique_ptr<T>& Record) {
  return reinterpret_cast<EFI_HANDLE>(Record.get());
}

// Nodes are packed without padding, so one may start at an odd address; copying the bytes avoids a
// misaligned read.
UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  UINT16 Length;
  std::memcpy(&Length, &Node->Length, sizeof(Length));
  return Length;
}

/// The length of the path without its end node; 0 for a malformed one.
UINTN PathLength(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  // Bounds the walk over a path that has no end node. A path that is only an end node also gives
  // 0.
  constexpr UINTN LongestPath = 64 * 1024;
  UINTN Length = 0;
  for (auto* Node = reinterpret_cast<const UINT8*>(Path); Length < LongestPath;) {
    const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node + Length);
    if (Header->Kind.Type == END_DEVICE_PATH_TYPE) {
      return Length;
    }
    // A node shorter than its own header is malformed, and one of length 0 would keep the walk on
    // the same spot forever.
    if (NodeLength(Header) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Length += NodeLength(Header);
  }
  return 0;
}

}  // namespace

// Compares addresses and does not dereference Target, so a null or already ended handle simply
// gives nullptr.
Protocols::Handle* Protocols::Find(EFI_HANDLE Target) {
  for (auto& Record : mHandles) {
    if (AsHandle(Record) == Target) {
      return Record.get();
    }
  }
  return nullptr;
}

bool Protocols::Exists(EFI_HANDLE Handle) const {
  return std::ranges::any_of(mHandles,
                             [&](const auto& Record) { return AsHandle(Record) == Handle; });
}

EFI_STATUS Protocols::Install(EFI_HANDLE* Target, const EFI_GUID* Guid, void* Interface) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "InstallProtocolInterface");
  if (Target == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle* Record = nullptr;
  if (*Target == nullptr) {
    Record = mHandles.emplace_back(std::make_unique<Handle>()).get();
    *Target = AsHandle(mHandles.back());
  } else if (Record = Find(*Target); Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A handle carries a GUID at most once. A record made just above has no interfaces yet, so this
  // refusal cannot leave an empty handle behind.
  if (std::ranges::any_of(Record->Interfaces,
                          [&](const auto& Pair) { return Pair.first == *Guid; })) {
    return EFI_INVALID_PARAMETER;
  }
  // The interface must be in place before the notification, because a signalled event may look it
  // up at once.
  Record->Interfaces.emplace_back(*Guid, Interface);
  Notify(*Guid, *Target);
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::Uninstall(EFI_HANDLE Target, const EFI_GUID* Guid, void* Interface) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "UninstallProtocolInterface");
  Handle* Record = Find(Target);
  if (Record == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The GUID and the pointer must both match, so an interface is not removed by someone who names
  // a different one.
  const auto Found = std::ranges::find(Record->Interfaces, std::pair(*Guid, Interface));
  if (Found == Record->Interfaces.end()) {
    return EFI_NOT_FOUND;
  }
  Record->Interfaces.erase(Found);
  // A handle ends with its last interface. It leaves the queues of fresh handles first, since a
  // later lookup by registration would otherwise hand out the address of a destroyed record.
  if (Record->Interfaces.empty()) {
    for (auto& Registration : mRegistrations) {
      std::erase(Registration->Fresh, Target);
    }
    std::erase_if(mHandles, [&](const auto& Entry) { return Entry.get() == Record; });
  }
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::Reinstall(EFI_HANDLE Target, const EFI_GUID* Guid, void* Old, void* New) {
  Handle* Record = Find(Target);
  if (Record == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Found = std::ranges::find(Record->Interfaces, std::pair(*Guid, Old));
  if (Found == Record->Interfaces.end()) {
    return EFI_NOT_FOUND;
  }
  // The pointer is replaced in place, so the handle exists throughout and the interface keeps its
  // position; waiting events hear of it as of a new installation.
  Found->second = New;
  Notify(*Guid, Target);
  return EFI_SUCCESS;
}

void Protocols::Notify(const EFI_GUID& Guid, EFI_HANDLE Handle) {
  // The events are collected first and signalled afterwards. A signalled event may run code that
  // installs or registers again, and by then the walk over mRegistrations is finished and each
  // matching queue already holds the handle.
  std::vector<EFI_EVENT> Waiting;
  for (auto& Registration : mRegistrations) {
    if (Registration->Guid == Guid && Machine().Timing().Exists(Registration->Event)) {
      Registration->Fresh.push_back(Handle);
      Waiting.push_back(Registration->Event);
    }
  }
  for (const EFI_EVENT Event : Waiting) {
    static_cast<void>(Machine().Timing().Signal(Event));
  }
}

// Hiding a protocol has no effect here: whoever already has the handle still gets the interface.
// When the handle lacks the GUID, *Interface is set to null.
EFI_STATUS Protocols::Get(EFI_HANDLE Target, const EFI_GUID* Guid, void** Interface) {
  Handle* Record = Find(Target);
  if (Record == nullptr || Guid == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto& [Installed, Pointer] : Record->Interfaces) {
    if (Installed == *Guid) {
      *Interface = Pointer;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS Protocols::RegisterNotify(const EFI_GUID* Guid, EFI_EVENT Event, void** Key) {
  if (Guid == nullptr || Key == nullptr || !Machine().Timing().Exists(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  // The key given out is the registration's own address, which Matching compares. The queue starts
  // empty, so handles that carried the protocol before are not reported through it.
  mRegistrations.push_back(std::make_unique<Registration>(Registration{*Guid, Event, {}}));
  *Key = mRegistrations.back().get();
  return EFI_SUCCESS;
}

bool Protocols::Unseen(const EFI_GUID& Guid) {
  // The lookup is recorded even when the protocol is hidden. With nothing hidden, the empty
  // optional equals no GUID.
  mLookedFor.insert(Guid);
  return mHidden == Guid;
}

std::vector<EFI_HANDLE> Protocols::Matching(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid,
                                            void* Key) {
  std::vector<EFI_HANDLE> Found;
  if (Type == ByProtocol && Guid != nullptr && Unseen(*Guid)) {
    return Found;
  }
  if (Type == ByRegisterNotify) {
    // Gives at most one handle for each call and removes it from the queue. After installations on
    // two handles, the first call gives the older, the second the newer and the third none. A
    // hidden protocol leaves the queue untouched.
    for (auto& Registration : mRegistrations) {
      if (Registration.get() == Key && !Registration->Fresh.empty() &&
          !Unseen(Registration->Guid)) {
        Found.push_back(Registration->Fresh.front());
        Registration->Fresh.pop_front();
      }
    }
    return Found;
  }
  for (const auto& Record : mHandles) {
    void* Interface = nullptr;
    if (Type == AllHandles ||
        (Guid != nullptr && !EFI_ERROR(Get(AsHandle(Record), Guid, &Interface)))) {
      Found.push_back(AsHandle(Record));
    }
  }
  return Found;
}

EFI_STATUS Protocols::LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key,
                                   UINTN* Size, EFI_HANDLE* Buffer) {
  // The last test rejects unknown search types, as ByProtocol is the highest value of the
  // enumeration.
  if (Size == nullptr || (Type == ByProtocol && Guid == nullptr) || Type > ByProtocol) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Found = Matching(Type, Guid, Key);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // Sizes are in bytes. With 8-byte handles and three matches, a buffer of 16 is refused, nothing
  // is copied and *Size becomes 24.
  if (*Size < Needed || Buffer == nullptr) {
    *Size = Needed;
    return Buffer == nullptr && *Size >= Needed ? EFI_INVALID_PARAMETER : EFI_BUFFER_TOO_SMALL;
  }
  *Size = Needed;
  std::ranges::copy(Found, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid,
                                         void* Key, UINTN* Count, EFI_HANDLE** Buffer) {
  if (Count == nullptr || Buffer == nullptr || (Type == ByProtocol && Guid == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = 0;
  *Buffer = nullptr;
  const auto Found = Matching(Type, Guid, Key);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // Taking the array from the fake pool makes a forgotten FreePool show up as a leak and lets a
  // test make this allocation fail.
  void* Memory = nullptr;
  if (EFI_ERROR(Machine().Pool().AllocatePool(EfiBootServicesData,
                                              Found.size() * sizeof(EFI_HANDLE), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = static_cast<EFI_HANDLE*>(Memory);
  std::ranges::copy(Found, *Buffer);
  *Count = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::LocateProtocol(const EFI_GUID* Guid, void* Registration, void** Interface) {
  if (Guid == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // A registration chooses the handle by its own GUID, and Get then reads Guid from that handle;
  // without a registration the oldest handle with Guid wins.
  const auto Found =
      Matching(Registration != nullptr ? ByRegisterNotify : ByProtocol, Guid, Registration);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  return Get(Found.front(), Guid, Interface);
}

EFI_STATUS Protocols::LocateDevicePath(const EFI_GUID* Guid, const EFI_DEVICE_PATH_PROTOCOL** Path,
                                       EFI_HANDLE* Device) {
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // HandlesWith neither records nor hides a lookup, so it has to be done here.
  if (Unseen(*Guid)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Wanted = PathLength(*Path);
  UINTN Best = 0;
  EFI_HANDLE BestHandle = nullptr;
  for (const EFI_HANDLE Candidate : HandlesWith(*Guid)) {
    void* Interface = nullptr;
    if (EFI_ERROR(Get(Candidate, &EFI_DEVICE_PATH_PROTOCOL::Guid, &Interface))) {
      continue;
    }
    const auto* Own = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Interface);
    const UINTN Length = PathLength(Own);
    // The length test comes first so that the comparison stays inside the wanted path. Of several
    // prefixes the longest wins, and the oldest handle among equals. If the wanted nodes take 12,
    // 12 and 6 bytes, a candidate of 24 beats one of 12, and *Path moves on by 24 to the last
    // node. Equal bytes include equal node lengths, so the remainder starts at a node.
    if (Length <= Wanted && (BestHandle == nullptr || Length > Best) &&
        std::memcmp(Own, *Path, Length) == 0) {
      Best = Length;
      BestHandle = Candidate;
    }
  }
  if (BestHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = BestHandle;
  *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(*Path) +
                                                            Best);
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::ProtocolsPerHandle(EFI_HANDLE Target, EFI_GUID*** Guids, UINTN* Count) {
  Handle* Record = Find(Target);
  if (Record == nullptr || Guids == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller frees the array but not the GUIDs: its entries point into the handle's record and
  // hold only until the handle's interfaces change. The size is not zero, since a handle without
  // interfaces does not stay in the list.
  void* Memory = nullptr;
  if (EFI_ERROR(Machine().Pool().AllocatePool(
          EfiBootServicesData, Record->Interfaces.size() * sizeof(EFI_GUID*), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Guids = static_cast<EFI_GUID**>(Memory);
  *Count = Record->Interfaces.size();
  for (UINTN Index = 0; Index < *Count; Index++) {
    (*Guids)[Index] = &Record->Interfaces[Index].first;
  }
  return EFI_SUCCESS;
}

// The result is a copy, so callers such as Connect can run code that adds or removes handles while
// they go through it.
std::vector<EFI_HANDLE> Protocols::HandlesWith(const EFI_GUID& Guid) const {
  std::vector<EFI_HANDLE> Found;
  for (const auto& Record : mHandles) {
    if (std::ranges::any_of(Record->Interfaces,
                            [&](const auto& Pair) { return Pair.first == Guid; })) {
      Found.push_back(AsHandle(Record));
    }
  }
  return Found;
}

void* Protocols::Find(const EFI_GUID& Guid) const {
  for (const auto& Record : mHandles) {
    for (const auto& [Installed, Interface] : Record->Interfaces) {
      if (Installed == Guid) {
        return Interface;
      }
    }
  }
  return nullptr;
}

void Protocols::Clear() {
  // The handles given out and the registration keys are invalid from here on. What a test has
  // hidden and the recorded lookups stay.
  mHandles.clear();
  mRegistrations.clear();
  mOpenings.clear();
}

EFI_STATUS Protocols::Open(EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface,
                           EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  // A mere test for the protocol may pass a null Interface, which Get would refuse, so it gets a
  // place to write to.
  void* Ignored = nullptr;
  const bool Testing = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (const EFI_STATUS Status =
          Get(Handle, Guid, Testing && Interface == nullptr ? &Ignored : Interface);
      EFI_ERROR(Status)) {
    return Status;
  }
  // Only BY_DRIVER openings are recorded, and a protocol on a handle has at most one. A second
  // attempt tells the same agent that it has already started and denies any other.
  if ((Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
    for (const Opening& Held : mOpenings) {
      if (Held.Handle == Handle && Held.Guid == *Guid &&
          (Held.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        return Held.Agent == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
    }
    mOpenings.push_back({Handle, *Guid, Agent, Controller, Attributes});
  }
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::Close(EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                            EFI_HANDLE Controller) {
  if (!Exists(Handle) || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // All four values must match, so an agent ends only its own opening for that controller.
  std::erase_if(mOpenings, [&](const Opening& Held) {
    return Held.Handle == Handle && Held.Guid == *Guid && Held.Agent == Agent &&
           Held.Controller == Controller;
  });
  return EFI_SUCCESS;
}

EFI_STATUS Protocols::OpenInformation(EFI_HANDLE Handle, const EFI_GUID* Guid,
                                      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries, UINTN* Count) {
  if (Guid == nullptr || Entries == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  void* Interface = nullptr;
  if (const EFI_STATUS Status = Get(Handle, Guid, &Interface); EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Found;
  for (const Opening& Held : mOpenings) {
    if (Held.Handle == Handle && Held.Guid == *Guid) {
      Found.push_back({Held.Agent, Held.Controller, Held.Attributes, 1});
    }
  }
  void* Memory = nullptr;
  // With no openings there is still room for one entry, so the caller has a block to free along
  // with a count of 0. Found[0] stands inside sizeof and is not evaluated, so an empty vector does
  // no harm.
  if (EFI_ERROR(Machine().Pool().AllocatePool(
          EfiBootServicesData, std::max<UINTN>(Found.size(), 1) * sizeof(Found[0]), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(Memory);
  std::ranges::copy(Found, *Entries);
  *Count = Found.size();
  return EFI_SUCCESS;
}

/// Each binding that supports the controller starts on it, as the firmware's connection does.
EFI_STATUS Protocols::Connect(EFI_HANDLE Controller, const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  if (!Exists(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_HANDLE Handle : HandlesWith(EFI_DRIVER_BINDING_PROTOCOL::Guid)) {
    void* Interface = nullptr;
    // A driver started earlier in this loop may have removed this binding, so it is fetched again.
    if (EFI_ERROR(Get(Handle, &EFI_DRIVER_BINDING_PROTOCOL::Guid, &Interface))) {
      continue;
    }
    auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface);
    // Only a driver that accepts the controller is started. A failing Start does not stop the
    // others or change the result.
    if (!EFI_ERROR(Binding->Supported(Binding, Controller, Remaining))) {
      static_cast<void>(Binding->Start(Binding, Controller, Remaining));
    }
  }
  return EFI_SUCCESS;
}

/// Every driver that holds the controller BY_DRIVER stops on it.
EFI_STATUS Protocols::Disconnect(EFI_HANDLE Controller) {
  if (!Exists(Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  // The agents are gathered before any is stopped, because Stop normally closes its openings and
  // so changes mOpenings. A driver that holds several protocols of the controller is listed once.
  std::vector<EFI_HANDLE> Agents;
  for (const Opening& Held : mOpenings) {
    if (Held.Handle == Controller && (Held.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::ranges::find(Agents, Held.Agent) == Agents.end()) {
      Agents.push_back(Held.Agent);
    }
  }
  for (const EFI_HANDLE Agent : Agents) {
    void* Interface = nullptr;
    if (!EFI_ERROR(Get(Agent, &EFI_DRIVER_BINDING_PROTOCOL::Guid, &Interface))) {
      auto* Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(Interface);
      // Zero children asks the driver to let go of the controller itself.
      static_cast<void>(Binding->Stop(Binding, Controller, 0, nullptr));
    }
  }
  return EFI_SUCCESS;
}

}  // namespace Fake
