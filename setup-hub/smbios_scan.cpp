#include "setup-hub/smbios_scan.h"

#include "framework/print.h"

namespace {

enum : UINT8 {
  BiosType = 0,
  SystemType = 1,
  BaseboardType = 2,
  ChassisType = 3,
  ProcessorType = 4,
  CacheType = 7,
  MemoryArrayType = 16,
  MemoryDeviceType = 17,
  MappedAddressType = 19,
  BatteryType = 22,
};

enum : UINT32 {
  ItemSystemBios = 1,
  ItemProductName = 3,
  ItemSerialNumber = 4,
  ItemSkuNumber = 6,
  ItemBoardCtNumber = 9,
  ItemChassisAssetTag = 10,
  ItemMemorySize = 14,
  ItemProductFamily = 21,
  ItemBoardId = 22,
  ItemBattery = 28,
  ItemBiosVersion = 43,
  ItemBiosDate = 44,
  ItemCache = 45,
  ItemProcessor = 47,
  ItemSpeed = 49,
  ItemStepping = 51,
  ItemMemorySpeed = 55,
  ItemSlotLabel = 56,
  ItemSlotValue = 72,
  ItemCores = 123,
};

constexpr UINTN SlotsPerArray = 8;
constexpr UINTN ShownSlots = 16;
constexpr UINT16 SizeUnknown = 0xFFFF;
constexpr UINT16 SizeExtended = 0x7FFF;
constexpr UINT16 SizeInKilobytes = 0x8000;
constexpr UINT32 ExtendedAddress = 0xFFFFFFFF;

/// The caches that processors refer to, at most two of each kind; the later one wins a lookup.
struct RememberedCaches {
  struct Cache {
    UINT16 Handle;
    UINT16 Installed;
  };
  std::array<std::optional<Cache>, 2> Kinds[4];  ///< L3, L2, L1 data, L1 other.

  void Remember(UINTN Kind, Cache Entry) {
    auto& Slots = Kinds[Kind];
    if (!Slots[0]) {
      Slots[0] = Entry;
    } else if (!Slots[1]) {
      Slots[1] = Entry;
    }
  }

  /// The record with this handle, or, when AnyOfKind, any one of the kind.
  UINT16 Installed(UINTN Kind, UINT16 Handle, bool AnyOfKind) const {
    std::optional<UINT16> Found;
    for (const auto& Slot : Kinds[Kind]) {
      if (Slot && (Slot->Handle == Handle || AnyOfKind)) {
        Found = Slot->Installed;
      }
    }
    return Found.value_or(0);
  }
};
enum : UINTN { Level3, Level2, Level1Data, Level1Other };

class Scan {
 public:
  EFI_STATUS Set(UINT32 Index, Result<String> Text) {
    String Value = TRY(std::move(Text));
    for (SystemInfoItem& Item : Info.Items) {
      if (Item.Index == Index) {
        Item.Text = std::move(Value);
        return EFI_SUCCESS;
      }
    }
    return Info.Items.Append({Index, std::move(Value)});
  }

  EFI_STATUS SetText(UINT32 Index, std::optional<AsciiView> Text) {
    return Text ? Set(Index, String::From(*Text)) : EFI_SUCCESS;
  }

  EFI_STATUS Record(const SmbiosRecord& Entry);
  EFI_STATUS Finish();

  SystemInformation Info;

 private:
  EFI_STATUS Bios(const SmbiosRecord& Entry);
  EFI_STATUS System(const SmbiosRecord& Entry);
  EFI_STATUS Processor(const SmbiosRecord& Entry);
  void Cache(const SmbiosRecord& Entry);
  EFI_STATUS MemoryDevice(const SmbiosRecord& Entry);
  void MappedRange(const SmbiosRecord& Entry);
  EFI_STATUS Battery(const SmbiosRecord& Entry);

  UINTN ProcessorCount = 0;
  UINTN ArrayCount = 0;
  std::optional<UINT16> FirstArray;
  UINTN MemoryDevices = 0;
  UINTN Batteries = 0;
  UINT64 MemoryMegabytes = 0;
  bool MemoryMapped = false;
  RememberedCaches Caches;
};

EFI_STATUS Scan::Bios(const SmbiosRecord& Entry) {
  const auto Version = Entry.Text(0x05);
  const auto Date = Entry.Text(0x08);
  TRY(SetText(ItemBiosVersion, Version));
  TRY(SetText(ItemBiosDate, Date));
  if (Version && Date) {
    TRY(Set(ItemSystemBios, Format(u"%a  %a", *Version, *Date)));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Scan::System(const SmbiosRecord& Entry) {
  const auto Product = Entry.Text(0x05);
  if (Product) {
    Info.LongProductName = Product->size() > SystemInfoLineLength;
  }
  TRY(SetText(ItemProductName, Product));
  TRY(SetText(ItemSerialNumber, Entry.Text(0x07)));
  TRY(SetText(ItemSkuNumber, Entry.Text(0x19)));
  return SetText(ItemProductFamily, Entry.Text(0x1A));
}

EFI_STATUS Scan::Processor(const SmbiosRecord& Entry) {
  if (ProcessorCount >= 2) {
    return EFI_SUCCESS;
  }
  const UINT32 K = static_cast<UINT32>(ProcessorCount++);
  ProcessorInfo& Cpu = Info.Processors[K];
  Cpu.Present = true;
  Cpu.L1Handle = Entry.Word(0x1A).value_or(0xFFFF);
  Cpu.L2Handle = Entry.Word(0x1C).value_or(0xFFFF);
  Cpu.L3Handle = Entry.Word(0x1E).value_or(0xFFFF);
  TRY(SetText(ItemProcessor + K, Entry.Text(0x10)));
  if (const auto Id = Entry.Dword(0x08)) {
    TRY(Set(ItemStepping + K, Format(u"%2X", *Id & 0xF)));
  }
  if (const auto Speed = Entry.Word(0x16)) {
    TRY(Set(ItemSpeed + K, Format(u"%4d MHz", *Speed)));
  }
  if (const auto Cores = Entry.Byte(0x23)) {
    TRY(Set(ItemCores + K, Format(u"%2d", *Cores)));
  }
  return EFI_SUCCESS;
}

void Scan::Cache(const SmbiosRecord& Entry) {
  const auto Configuration = Entry.Word(0x05);
  const auto Installed = Entry.Word(0x09);
  if (!Configuration || !Installed) {
    return;
  }
  const UINTN Level = *Configuration & 0x3;
  const UINTN Kind = Level == 2                          ? Level3
                     : Level == 1                        ? Level2
                     : Entry.Byte(0x11).value_or(0) == 4 ? Level1Data
                                                         : Level1Other;
  Caches.Remember(Kind, {Entry.Handle, *Installed});
}

EFI_STATUS Scan::MemoryDevice(const SmbiosRecord& Entry) {
  if (Entry.Word(0x15).value_or(0) != 0) {
    if (const auto Configured = Entry.Word(0x20)) {
      TRY(Set(ItemMemorySpeed, Format(u"%d MHz", *Configured)));
    }
  }
  const UINT16 Size = Entry.Word(0x0C).value_or(0);
  // A size in kilobytes is not a module that takes a slot line.
  if ((Size & SizeInKilobytes) != 0 && Size != SizeUnknown) {
    return EFI_SUCCESS;
  }
  const UINTN K = ++MemoryDevices;
  if (K > ShownSlots) {
    return EFI_SUCCESS;
  }
  const UINTN Group = FirstArray && Entry.Word(0x04) == FirstArray ? 0 : 1;
  const auto Place = static_cast<UINT32>(SlotsPerArray * Group + (K - 1) % SlotsPerArray);
  TRY(SetText(ItemSlotLabel + Place, Entry.Text(0x10)));
  if (Size == 0) {
    return Set(ItemSlotValue + Place, String::From(u"Empty"));
  }
  const UINT64 Megabytes = Size == SizeUnknown    ? 0
                           : Size == SizeExtended ? Entry.Dword(0x1C).value_or(0)
                                                  : Size;
  const auto Maker = Entry.Text(0x17);
  if (Maker && *Maker != "0000") {
    return Set(ItemSlotValue + Place, Format(u"%a %d GB", *Maker, Megabytes >> 10));
  }
  return Set(ItemSlotValue + Place, Format(u"%d GB", Megabytes >> 10));
}

/// Every mapped range counts, those beyond 4 GiB through their extended addresses.
void Scan::MappedRange(const SmbiosRecord& Entry) {
  const auto Start = Entry.Dword(0x04);
  const auto End = Entry.Dword(0x08);
  if (!Start || !End) {
    return;
  }
  if (*Start == ExtendedAddress) {
    const auto ExtendedStart = Entry.Qword(0x0F);
    const auto ExtendedEnd = Entry.Qword(0x17);
    if (ExtendedStart && ExtendedEnd && *ExtendedEnd >= *ExtendedStart) {
      MemoryMegabytes += (*ExtendedEnd - *ExtendedStart + 1) >> 20;
      MemoryMapped = true;
    }
  } else if (*End >= *Start) {
    MemoryMegabytes += (UINT64{*End} - *Start + 1) >> 10;
    MemoryMapped = true;
  }
}

EFI_STATUS Scan::Battery(const SmbiosRecord& Entry) {
  if (Batteries >= 2) {
    return EFI_SUCCESS;
  }
  const auto Index = static_cast<UINT32>(ItemBattery + Batteries++);
  const auto Serial = Entry.Word(0x10);
  const auto Date = Entry.Word(0x12);
  if (!Serial || !Date) {
    return EFI_SUCCESS;
  }
  return Set(Index, Format(u"%05d %04d/%02d/%02d", *Serial, (*Date >> 9) + 1980, (*Date >> 5) & 0xF,
                           *Date & 0x1F));
}

EFI_STATUS Scan::Record(const SmbiosRecord& Entry) {
  switch (Entry.Type) {
    case BiosType:
      return Bios(Entry);
    case SystemType:
      return System(Entry);
    case BaseboardType:
      TRY(SetText(ItemBoardCtNumber, Entry.Text(0x07)));
      return SetText(ItemBoardId, Entry.Text(0x05));
    case ChassisType:
      if (const auto Tag = Entry.Text(0x08)) {
        Info.ChassisAssetTag = TRY(String::From(*Tag));
        return Set(ItemChassisAssetTag, String::From(*Tag));
      }
      return EFI_SUCCESS;
    case ProcessorType:
      return Processor(Entry);
    case CacheType:
      Cache(Entry);
      return EFI_SUCCESS;
    case MemoryArrayType:
      if (!FirstArray) {
        FirstArray = Entry.Handle;
      }
      if (ArrayCount < 2) {
        Info.ArrayDevices[ArrayCount++] = Entry.Word(0x0D).value_or(0);
      }
      return EFI_SUCCESS;
    case MemoryDeviceType:
      return MemoryDevice(Entry);
    case MappedAddressType:
      MappedRange(Entry);
      return EFI_SUCCESS;
    case BatteryType:
      return Battery(Entry);
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS Scan::Finish() {
  if (MemoryMapped) {
    TRY(Set(ItemMemorySize, Format(u"%d MB", MemoryMegabytes)));
  }
  for (UINT32 K = 0; K < 2; K++) {
    const ProcessorInfo& Cpu = Info.Processors[K];
    if (!Cpu.Present) {
      continue;
    }
    const UINT16 L1 = static_cast<UINT16>(Caches.Installed(Level1Data, Cpu.L1Handle, true) +
                                          Caches.Installed(Level1Other, Cpu.L1Handle, true));
    const String L1Text = TRY(CacheSizeText(L1));
    const String L2Text = TRY(CacheSizeText(Caches.Installed(Level2, Cpu.L2Handle, false)));
    const String L3Text = TRY(CacheSizeText(Caches.Installed(Level3, Cpu.L3Handle, false)));
    TRY(Set(ItemCache + K, Format(u"%s / %s / %s", L1Text, L2Text, L3Text)));
  }
  return EFI_SUCCESS;
}

}  // namespace

std::optional<UINT8> SmbiosRecord::Byte(UINTN Offset) const {
  return Offset < Formatted.size() ? std::optional(Formatted[Offset]) : std::nullopt;
}

std::optional<UINT16> SmbiosRecord::Word(UINTN Offset) const {
  const auto Value = ReadAt<UINT16>(Formatted, Offset);
  return Value ? std::optional(*Value) : std::nullopt;
}

std::optional<UINT32> SmbiosRecord::Dword(UINTN Offset) const {
  const auto Value = ReadAt<UINT32>(Formatted, Offset);
  return Value ? std::optional(*Value) : std::nullopt;
}

std::optional<UINT64> SmbiosRecord::Qword(UINTN Offset) const {
  const auto Value = ReadAt<UINT64>(Formatted, Offset);
  return Value ? std::optional(*Value) : std::nullopt;
}

std::optional<AsciiView> SmbiosRecord::Text(UINTN Offset) const {
  const auto Number = Byte(Offset);
  if (!Number) {
    return std::nullopt;
  }
  if (*Number == 0) {
    return AsciiView();
  }
  AsciiView Rest = AsAscii(Strings);
  for (UINT8 Index = 1; !Rest.empty() && Rest[0] != 0; Index++) {
    const UINTN End = Rest.find('\0');
    if (End == AsciiView::npos) {
      return std::nullopt;
    }
    if (Index == *Number) {
      return Rest.substr(0, End);
    }
    Rest.remove_prefix(End + 1);
  }
  return std::nullopt;
}

Result<SmbiosRecord> ReadSmbiosRecord(Bytes Data, UINTN& Consumed) {
  const auto Type = TRY(ReadAt<UINT8>(Data, 0));
  const auto Length = TRY(ReadAt<UINT8>(Data, 1));
  const auto Handle = TRY(ReadAt<UINT16>(Data, 2));
  if (Length < 4 || Length > Data.size()) {
    return EFI_COMPROMISED_DATA;
  }
  // The strings end with two zero bytes; a record without strings has just those two.
  UINTN End = Length;
  while (End + 1 < Data.size() && !(Data[End] == 0 && Data[End + 1] == 0)) {
    End++;
  }
  if (End + 1 >= Data.size()) {
    return EFI_COMPROMISED_DATA;
  }
  Consumed = End + 2;
  return SmbiosRecord{Type, Handle, Data.first(Length), Data.subspan(Length, End + 2 - Length)};
}

Result<String> CacheSizeText(UINT16 SizeWord) {
  UINT64 Size = (SizeWord & 0x8000) != 0 ? UINT64{SizeWord & 0x7FFFU} * 64 : SizeWord;
  if (Size == 0) {
    return String::From(u"0");
  }
  constexpr StringView Units[] = {u" KB", u" MB", u" GB"};
  UINTN Unit = 0;
  while (Unit + 1 < std::size(Units) && Size % 1024 == 0) {
    Size /= 1024;
    Unit++;
  }
  return Format(u"%d%s", Size, Units[Unit]);
}

Result<SystemInformation> ScanSmbiosRecords(std::span<const SmbiosRecord> Records) {
  Scan Walk;
  for (const SmbiosRecord& Entry : Records) {
    TRY(Walk.Record(Entry));
  }
  TRY(Walk.Finish());
  return std::move(Walk.Info);
}
