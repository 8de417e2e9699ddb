#include "platform/boot_order_sync.h"

#include "common/variables.h"
#include "framework/variable.h"

namespace {

struct Entry {
  UINT16 Number;
  UINT8 Enabled;
};

struct Entries {
  std::array<Entry, PLATFORM_BOOT_ENTRIES> Items{};
  UINTN Count = 0;
};

/// The entries in the order of their places. A damaged record gives what can be read of it:
/// a place outside the entries is passed over, and an entry without a place goes last.
Entries EntriesInPlaceOrder(const QZ_UEFI_BOOT_ORDER& Platform) {
  const UINTN Count = std::min<UINTN>(Platform.Count, PLATFORM_BOOT_ENTRIES);
  std::array<bool, PLATFORM_BOOT_ENTRIES> Placed{};
  Entries Found;
  const auto Take = [&](UINTN Index) {
    Placed[Index] = true;
    Found.Items[Found.Count++] = {Platform.OptionNumber[Index], Platform.Enabled[Index]};
  };
  for (UINTN Place = 0; Place < Count; Place++) {
    const UINTN Value = Platform.Order[Place];
    if (Value >= 1 && Value <= Count && !Placed[Value - 1]) {
      Take(Value - 1);
    }
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!Placed[Index]) {
      Take(Index);
    }
  }
  return Found;
}

/// The numbers of BootOrder; none when it is missing. An odd last byte is no number.
Result<Vector<UINT16>> ReadBootOrder() {
  Vector<UINT16> Numbers;
  auto Stored = GetVariable({u"BootOrder", EFI_GLOBAL_VARIABLE});
  if (Stored.Status() == EFI_NOT_FOUND) {
    return Numbers;
  }
  const Buffer Data = TRY(std::move(Stored));
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= Data.size(); Offset += sizeof(UINT16)) {
    TRY(Numbers.Append(TRY(ReadAt<UINT16>(Data, Offset))));
  }
  return Numbers;
}

bool Contains(std::span<const UINT16> Numbers, UINT16 Number) {
  return std::ranges::find(Numbers, Number) != Numbers.end();
}

}  // namespace

QZ_UEFI_BOOT_ORDER FollowBootOrder(const QZ_UEFI_BOOT_ORDER& Platform,
                                   std::span<const UINT16> BootOrder) {
  QZ_UEFI_BOOT_ORDER Next{};
  Next.RecoverySetting = Platform.RecoverySetting;
  Next.KeepOrder = Platform.KeepOrder;
  std::array<UINT16, PLATFORM_BOOT_ENTRIES> Kept{};
  const auto Add = [&](UINT16 Number, UINT8 Enabled) {
    const std::span<const UINT16> Taken(Kept.data(), Next.Count);
    if (Next.Count == PLATFORM_BOOT_ENTRIES || Contains(Taken, Number)) {
      return;
    }
    Kept[Next.Count] = Number;
    Next.OptionNumber[Next.Count] = Number;
    Next.Enabled[Next.Count] = Enabled;
    Next.Order[Next.Count] = static_cast<UINT8>(Next.Count + 1);
    Next.Count++;
  };
  const Entries Old = EntriesInPlaceOrder(Platform);
  for (const Entry& Each : std::span(Old.Items.data(), Old.Count)) {
    if (Contains(BootOrder, Each.Number)) {
      Add(Each.Number, Each.Enabled);
    }
  }
  for (const UINT16 Number : BootOrder) {
    Add(Number, 1);
  }
  return Next;
}

EFI_STATUS SyncPlatformBootOrder() {
  QZ_UEFI_BOOT_ORDER Platform{};
  if (const auto Stored = GetVariableWithMinimumSize(UefiBootOrderVariable, sizeof(Platform))) {
    CopyMemBounded(AsBytes(Platform), *Stored);
  }
  const auto Order = ReadBootOrder();
  if (!Order) {
    return Order.Status();
  }
  const QZ_UEFI_BOOT_ORDER Next = FollowBootOrder(Platform, {Order->data(), Order->size()});
  if (std::ranges::equal(AsBytes(Next), AsBytes(Platform))) {
    return EFI_SUCCESS;
  }
  return SetVariable(UefiBootOrderVariable, VARIABLE_NV_BS_RT, AsBytes(Next));
}
