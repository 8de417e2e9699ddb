// Serves the features' PCDs. The firmware's own PCD service answers an unknown token with garbage
// or hangs, so this store takes its place for every image that starts later, and passes the
// firmware's tokens on to it.
#include "include/machine_description.h"
#include "include/pcds.h"
#include "platform/services.h"

namespace {

/// The firmware numbers its own tokens from 1 and has about a hundred.
constexpr UINTN FirstOwnToken = 900;

constexpr EFI_GUID NoTokenSpace{};

constexpr EFI_GUID OwnTokenSpaces[] = {
    QZ_PLATFORM_PCD_TOKEN_SPACE_GUID,          QZ_GRAPHICS_PCD_TOKEN_SPACE_GUID,
    QZ_DISPLAY_PCD_TOKEN_SPACE_GUID,           QZ_MEMORY_INFO_PCD_TOKEN_SPACE_GUID,
    QZ_NETWORK_SELECTION_PCD_TOKEN_SPACE_GUID, QZ_PASSWORD_PCD_TOKEN_SPACE_GUID,
    QZ_POST_ERROR_PCD_TOKEN_SPACE_GUID,        QZ_TESSARIL_PCD_TOKEN_SPACE_GUID,
};

struct PcdStore {
  struct Entry {
    EFI_GUID TokenSpace;
    UINTN Token;
    UINT64 Value;
  };

  /// Fixed, as a PCD may be used at any task priority level and its address is handed out.
  std::array<Entry, 64> Entries{};
  UINTN Count = 0;
  PCD_PROTOCOL* Firmware = nullptr;

  /// A PCD that was never set is 0. Null when the store is full.
  UINT64* Cell(const EFI_GUID& TokenSpace, UINTN Token) {
    for (Entry& Known : std::span(Entries).first(Count)) {
      if (Known.Token == Token && Known.TokenSpace == TokenSpace) {
        return &Known.Value;
      }
    }
    return Count < Entries.size() ? &(Entries[Count++] = {TokenSpace, Token, 0}).Value : nullptr;
  }
};

UINT64* Cell(UINTN Token) { return ImageState<PcdStore>().Cell(NoTokenSpace, Token); }
UINT64* Cell(const EFI_GUID* Space, UINTN Token) {
  return ImageState<PcdStore>().Cell(*Space, Token);
}

PCD_PROTOCOL* Owner(UINTN Token) {
  return Token < FirstOwnToken ? ImageState<PcdStore>().Firmware : nullptr;
}

/// The firmware's service when the PCD is one of its own, else null.
PCD_PROTOCOL* Owner(const EFI_GUID* Space, UINTN) {
  return std::ranges::contains(OwnTokenSpaces, *Space) ? nullptr : ImageState<PcdStore>().Firmware;
}

/// The accessors for PCDs that are named by Key, with the firmware's counterparts of them.
template <auto FirmwareGetters, auto FirmwareSetters, class... Key>
struct Accessors {
  using Getters = PCD_GETTERS<Key...>;
  using Setters = PCD_SETTERS<Key...>;

  template <class T, auto Forward>
  static T Get(Key... Name) {
    if (PCD_PROTOCOL* Firmware = Owner(Name...)) {
      return (Firmware->*FirmwareGetters.*Forward)(Name...);
    }
    UINT64* Value = Cell(Name...);
    if constexpr (std::is_pointer_v<T>) {
      return Value;
    } else {
      return Value != nullptr ? static_cast<T>(*Value) : 0;
    }
  }

  static UINTN GetSize(Key... Name) {
    PCD_PROTOCOL* Firmware = Owner(Name...);
    return Firmware != nullptr ? (Firmware->*FirmwareGetters).GetSize(Name...) : sizeof(UINT64);
  }

  template <class T, auto Forward>
  static EFI_STATUS Set(Key... Name, T NewValue) {
    if (PCD_PROTOCOL* Firmware = Owner(Name...)) {
      return (Firmware->*FirmwareSetters.*Forward)(Name..., NewValue);
    }
    UINT64* Value = Cell(Name...);
    if (Value == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Value = NewValue;
    return EFI_SUCCESS;
  }

  static EFI_STATUS SetPtr(Key... Name, UINTN* Size, void* Data) {
    PCD_PROTOCOL* Firmware = Owner(Name...);
    return Firmware != nullptr ? (Firmware->*FirmwareSetters).SetPtr(Name..., Size, Data)
                               : EFI_UNSUPPORTED;
  }

  static constexpr Getters AllGetters{
      Get<UINT8, &Getters::Get8>,
      Get<UINT16, &Getters::Get16>,
      Get<UINT32, &Getters::Get32>,
      Get<UINT64, &Getters::Get64>,
      Get<void*, &Getters::GetPtr>,
      Get<BOOLEAN, &Getters::GetBool>,
      GetSize,
  };

  static constexpr Setters AllSetters{
      Set<UINT8, &Setters::Set8>,
      Set<UINT16, &Setters::Set16>,
      Set<UINT32, &Setters::Set32>,
      Set<UINT64, &Setters::Set64>,
      SetPtr,
      Set<BOOLEAN, &Setters::SetBool>,
  };
};

using ByToken = Accessors<&PCD_PROTOCOL::Get, &PCD_PROTOCOL::Set, UINTN>;
using BySpace = Accessors<&PCD_PROTOCOL::GetEx, &PCD_PROTOCOL::SetEx, const EFI_GUID*, UINTN>;

/// Makes a copy of the firmware's interface the installed one, or installs an empty one.
template <Protocol P>
Result<P*> TakeOver() {
  P& Own = ImageState<P>();
  const auto Handles = HandlesWith<P>();
  if (!Handles) {
    TRY(Install(Own));
    return &Own;
  }
  P* Former = TRY(ProtocolOn<P>((*Handles)[0]));
  Own = *Former;
  TRY(gBS->ReinstallProtocolInterface((*Handles)[0], &P::Guid, Former, &Own));
  return &Own;
}

EFI_STATUS SetDescribed(const MachineDescription& Entry) {
  const EFI_GUID Space = Entry.Guid("space").ValueOr(NoTokenSpace);
  return SetPcd(Pcd<UINT64>{Entry.Number("token"), Space != NoTokenSpace ? &Space : nullptr},
                Entry.Number("value"));
}

}  // namespace

EFI_STATUS StartPcdStore() {
  ImageState<PcdStore>().Firmware = Locate<PCD_PROTOCOL>().ValueOr(nullptr);

  auto* Native = TRY(TakeOver<PCD_PROTOCOL>());
  Native->Get = ByToken::AllGetters;
  Native->Set = ByToken::AllSetters;
  Native->GetEx = BySpace::AllGetters;
  Native->SetEx = BySpace::AllSetters;

  auto* Standard = TRY(TakeOver<EFI_PCD_PROTOCOL>());
  Standard->Get = BySpace::AllGetters;
  Standard->Set = BySpace::AllSetters;

  return MachineDescription().ForEach(
      "pcd", [](const MachineDescription& Entry, UINTN) { return SetDescribed(Entry); });
}
