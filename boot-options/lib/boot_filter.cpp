#include "boot-options/lib/boot_filter.h"

#include "common/cmos.h"
#include "common/variables.h"

namespace {

struct FilterSettings {
  bool Loaded = false;
  Buffer BootOrder;
  Buffer BootOptions;
};

bool HasDeviceClassCdrom(const LOAD_OPTION_TRAILER& Trailer) {
  return (Trailer.Flags & TRAILER_DEVICE_CLASS_MASK) == TRAILER_DEVICE_CLASS_CDROM;
}

}  // namespace

Result<QZ_UEFI_BOOT_ORDER> ParseUefiBootOrder(Bytes Data) {
  return ReadAt<QZ_UEFI_BOOT_ORDER>(Data);
}

UINTN UsedEntries(const QZ_UEFI_BOOT_ORDER& Order) {
  return std::min<UINTN>(Order.Count, PLATFORM_BOOT_ENTRIES);
}

namespace {

/// The record's numbers, which are not aligned within it.
std::array<UINT16, PLATFORM_BOOT_ENTRIES> NumbersOf(const QZ_UEFI_BOOT_ORDER& Order) {
  std::array<UINT16, PLATFORM_BOOT_ENTRIES> Numbers;
  std::memcpy(Numbers.data(),
              reinterpret_cast<const UINT8*>(&Order) + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber),
              sizeof(Numbers));
  return Numbers;
}

std::optional<UINTN> FindEntry(const QZ_UEFI_BOOT_ORDER& Order, UINT16 OptionNumber) {
  const auto Numbers = NumbersOf(Order);
  const auto Used = std::span(Numbers).first(UsedEntries(Order));
  const auto Found = std::ranges::find(Used, OptionNumber);
  if (Found == Used.end()) {
    return std::nullopt;
  }
  return static_cast<UINTN>(Found - Used.begin());
}

}  // namespace

std::optional<bool> IsEntryEnabled(const QZ_UEFI_BOOT_ORDER& Order, UINT16 OptionNumber) {
  const auto Index = FindEntry(Order, OptionNumber);
  if (!Index) {
    return std::nullopt;
  }
  return Order.Enabled[*Index] != 0;
}

bool RemoveEntry(QZ_UEFI_BOOT_ORDER& Order, UINT16 OptionNumber) {
  const UINTN Count = UsedEntries(Order);
  const auto Index = FindEntry(Order, OptionNumber);
  if (!Index) {
    return false;
  }
  const UINTN Removed = *Index;
  auto Numbers = NumbersOf(Order);
  std::copy(Numbers.begin() + Removed + 1, Numbers.begin() + Count, Numbers.begin() + Removed);
  std::memcpy(reinterpret_cast<UINT8*>(&Order) + offsetof(QZ_UEFI_BOOT_ORDER, OptionNumber),
              Numbers.data(), sizeof(Numbers));
  std::copy(std::begin(Order.Enabled) + Removed + 1, std::begin(Order.Enabled) + Count,
            std::begin(Order.Enabled) + Removed);
  auto* Places = std::begin(Order.Order);
  auto* Place = std::find(Places, Places + Count - 1, static_cast<UINT8>(Removed + 1));
  std::copy(Place + 1, Places + Count, Place);
  Order.Order[Count - 1] = 0;
  Order.Count = static_cast<UINT16>(Count - 1);
  for (UINT8& Value : Order.Order) {
    if (Value > Removed) {
      Value--;
    }
  }
  return true;
}

bool LoadBootFilterSettings() {
  auto& Settings = ImageState<FilterSettings>();
  if (Settings.Loaded) {
    return true;
  }
  auto BootOrder = GetVariableWithMinimumSize(UefiBootOrderVariable, sizeof(QZ_UEFI_BOOT_ORDER));
  if (!BootOrder) {
    return false;
  }
  auto BootOptions = GetVariableWithMinimumSize(BootOptionsVariable, sizeof(QZ_BOOT_OPTIONS));
  if (!BootOptions) {
    return false;
  }
  Settings = {true, *std::move(BootOrder), *std::move(BootOptions)};
  return true;
}

bool IsBootOptionAllowed(const BOOT_MANAGER_LOAD_OPTION* Option) {
  if (Option == nullptr) {
    return false;
  }
  const bool Loaded = LoadBootFilterSettings();
  const auto& Settings = ImageState<FilterSettings>();
  std::optional<QZ_BOOT_OPTIONS> Switches;
  if (Loaded) {
    const auto Order = *ParseUefiBootOrder(Settings.BootOrder);
    // An option without a number of its own (a file to boot) is named by no entry.
    if (Option->OptionNumber <= LOAD_OPTION_NUMBER_MAX &&
        IsEntryEnabled(Order, static_cast<UINT16>(Option->OptionNumber)) == false) {
      return false;
    }
    Switches = *ReadAt<QZ_BOOT_OPTIONS>(Settings.BootOptions);
  }
  const bool Network = Option->FilePath != nullptr && LoadOptionHasIpNode(*Option);
  if (LoadOptionHasUsbNode(Option)) {
    if (!(Switches && Switches->UsbStorageBoot != 0) && !Network) {
      return false;
    }
  } else if (HasDeviceClassCdrom(Option->Trailer) && !Network) {
    if (!(Switches && Switches->CdromBoot != 0)) {
      return false;
    }
  }
  return !(Option->Trailer.Signature == LOAD_OPTION_TRAILER_SIGNATURE &&
           (Option->Trailer.Flags & TRAILER_REFUSED) != 0);
}

void RemoveOptionFromPlatformBootOrder(UINT16 OptionNumber) {
  QZ_UEFI_BOOT_ORDER Order;
  UINTN Size = sizeof(Order);
  UINT32 Attributes = 0;
  EFI_GUID Vendor = UefiBootOrderVariable.Vendor;
  if (EFI_ERROR(
          gRT->GetVariable(UefiBootOrderVariable.Name, &Vendor, &Attributes, &Size, &Order)) ||
      Size != sizeof(Order)) {
    return;
  }
  if (RemoveEntry(Order, OptionNumber)) {
    Ignore(SetVariable(UefiBootOrderVariable, VARIABLE_NV_BS_RT, AsBytes(Order)));
  }
}

bool IsPlatformSpecialStateActive() {
  if (IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    return false;
  }
  if (!HasBit(ReadRtcCmosRegister(CmosPlatformStateRegister), 0)) {
    return false;
  }
  const auto Mode = Locate<QZ_PLATFORM_MODE_PROTOCOL>();
  if (!Mode) {
    return true;
  }
  UINT32 Value = PLATFORM_MODE_QUERY;
  if (EFI_ERROR((*Mode)->GetMode(&Value))) {
    return true;
  }
  return Value == PLATFORM_MODE_SPECIAL;
}
