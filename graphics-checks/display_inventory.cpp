// The video device table: up to five display controllers in the order that PCI enumeration gave
// them, the primary among them, the subsystem ids of the discrete ones, and a summary for SMM.
#include "common/smm.h"
#include "framework/device_path.h"
#include "framework/pci.h"
#include "framework/s3_boot_script.h"
#include "framework/status_code.h"
#include "graphics-checks/display_pci.h"
#include "graphics-checks/graphics_state.h"
#include "graphics-checks/pci_config.h"

namespace {

constexpr UINT8 SubsystemRegisterAmd = 0x4C;
constexpr UINT8 SubsystemRegisterNvidia = 0x40;
constexpr UINT8 SubsystemRegisterIntel = 0x2C;
constexpr UINT8 NotTaken = 0xFF;
constexpr UINTN TooManyPciNodes = 5;
/// On a host that is not Intel's, the integrated controller sits behind this bridge.
constexpr UINTN IntegratedBridgeDevice = 8;
constexpr UINTN IntegratedBridgeFunction = 1;

/// How a resume waits for the bus behind each bridge of a chain: 10 reads, 100 µs apart.
constexpr UINT64 BridgePollMicroseconds = 100;
constexpr UINT64 BridgePolls = 10;

constexpr UINT32 UefiRevision2 = 2 << 16;
constexpr UINT32 InventorySignature = 0x4F494751;  // "QGIO"
constexpr UINTN InventoryNameCharacters = 49;

struct [[gnu::packed]] INVENTORY_SMM_ENTRY {
  UINT8 Present;
  UINT8 Primary;
  UINT16 VendorId;
  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT8 SlotIndex;
  CHAR16 Name[InventoryNameCharacters + 1];
};
static_assert(sizeof(INVENTORY_SMM_ENTRY) == 108);

struct [[gnu::packed]] INVENTORY_SMM_MESSAGE {
  UINT32 Signature;
  UINT64 Status;
  UINT8 IntelHost;
  UINT8 OtherHost;
  UINT8 Count;
  INVENTORY_SMM_ENTRY Entries[VIDEO_DEVICE_RECORDS];
};
static_assert(sizeof(INVENTORY_SMM_MESSAGE) == 555);

/// The constant output path of every record: the _ADR 0x80010100 and the end node.
struct [[gnu::packed]] OUTPUT_PATH {
  ACPI_ADR_DEVICE_PATH Output{.ADR = 0x80010100};
  EFI_DEVICE_PATH_PROTOCOL End = EndNode;
};
constinit const OUTPUT_PATH OutputPath{};

UINTN CountPciNodes(const PathNode* Path) {
  UINTN Count = 0;
  for (const PathNode& Node : PathNodes(Path)) {
    Count += NodeAs<PCI_DEVICE_PATH>(Node) != nullptr ? 1 : 0;
  }
  return Count;
}

/// The function's 256 bytes of configuration space, as its PCI I/O reads them.
std::array<UINT8, PCI_CONFIG_SIZE> ReadConfig(EFI_PCI_IO_PROTOCOL& Pci, UINTN Dwords) {
  std::array<UINT8, PCI_CONFIG_SIZE> Config{};
  Config.fill(0xFF);
  if (EFI_ERROR(Pci.Pci.Read(&Pci, EfiPciIoWidthUint32, 0, Dwords, Config.data()))) {
    Config.fill(0xFF);
  }
  return Config;
}

void ScanRom(VIDEO_DEVICE_RECORD& Record) {
  if (Record.PciIo->RomImage == nullptr) {
    return;
  }
  const Bytes Rom(static_cast<const UINT8*>(Record.PciIo->RomImage),
                  static_cast<UINTN>(Record.PciIo->RomSize));
  const OPTION_ROM_IMAGES Images = ScanOptionRom(Rom);
  Record.HasLegacyImage = Images.HasLegacy ? 1 : 0;
  Record.LegacyImageSize = Images.LegacySize;
  Record.HasEfiImage = Images.HasEfi ? 1 : 0;
  Record.EfiImageSize = Images.EfiSize;
  Record.HasBothImages = Images.HasLegacy && Images.HasEfi ? 1 : 0;
}

/// The root port is the first PCI node of the controller's path.
void TakeRootPort(VIDEO_DEVICE_RECORD& Record) {
  if (const auto* Port = FindNode<PCI_DEVICE_PATH>(Record.DevicePath)) {
    Record.RootPortDevice = Port->Device;
    Record.RootPortFunction = Port->Function;
  }
}

/// A host that is not Intel's: the first controller on the integrated bridge's bus is slot 0, and
/// the platform learns where its ROM is.
void NoteIntegratedController(VIDEO_DEVICE_TABLE& Table) {
  const UINT8 Bus = MmioRead8(PciConfigAddress(0, IntegratedBridgeDevice, IntegratedBridgeFunction,
                                               PCI_SECONDARY_BUS_OFFSET));
  for (VIDEO_DEVICE_RECORD& Record : Table.Records) {
    if (Record.Present != 1) {
      break;
    }
    if (Record.Bus == Bus) {
      Record.SlotIndex = SLOT_ON_BUS_0;
      Ignore(SetPcd(PcdIntegratedRomImage, Record.RomImage));
      Ignore(SetPcd(PcdIntegratedRomSize, Record.RomSize));
      return;
    }
  }
}

void FillRecord(VIDEO_DEVICE_TABLE& Table, VIDEO_DEVICE_RECORD& Record, EFI_HANDLE Handle,
                EFI_PCI_IO_PROTOCOL& Pci, Bytes Config, const PciLocation& Location) {
  Record = {};
  Record.Present = 1;
  Record.VendorId = ReadAt<UINT16>(Config, 0).ValueOr(0);
  Record.DeviceId = ReadAt<UINT16>(Config, 2).ValueOr(0);
  Record.SubsystemVendorId = ReadAt<UINT16>(Config, PCI_SUBSYSTEM_OFFSET).ValueOr(0);
  Record.Bus = static_cast<UINT8>(Location.Bus);
  Record.Device = static_cast<UINT8>(Location.Device);
  Record.Function = static_cast<UINT8>(Location.Function);
  Record.Handle = Handle;
  Record.PciIo = &Pci;
  Record.DevicePath = const_cast<PathNode*>(DevicePathFromHandle(Handle));
  Record.RomImage = reinterpret_cast<UINTN>(Pci.RomImage);
  Record.RomSize = Pci.RomSize;
  Record.OutputPath = &OutputPath.Output.Header;
  Record.SlotIndex = Location.Bus == 0 ? SLOT_ON_BUS_0 : SLOT_BEHIND_BRIDGE;
  Record.Reserved1[0] = 0xFF;
  Record.RootPortDevice = NotTaken;
  Record.RootPortFunction = NotTaken;
  // Not yet scanned: a ROM that is scanned and lacks an image says 0.
  Record.HasLegacyImage = 0;
  Record.HasEfiImage = 0;
  Record.Reserved2 = 0xFF;

  if (Table.IntelHost != 1 || Location.Bus != 0) {
    TakeRootPort(Record);
  }
  // Before the slot decides whether the path depth and the LTR bits are read.
  if (Table.OtherHost == 1) {
    NoteIntegratedController(Table);
  }
  if (Record.RootPortDevice != NotTaken && Record.RootPortFunction != NotTaken) {
    Record.RootPortConfig = PciConfigAddress(0, Record.RootPortDevice, Record.RootPortFunction);
  }
  Record.DeviceConfig = PciConfigAddress(Location.Bus, Location.Device, Location.Function);
  if (Record.VendorId == PCI_VENDOR_AMD) {
    Record.SubsystemIdRegister = SubsystemRegisterAmd;
  } else if (Record.VendorId == PCI_VENDOR_NVIDIA) {
    Record.SubsystemIdRegister = SubsystemRegisterNvidia;
  } else if (Record.VendorId == PCI_VENDOR_INTEL) {
    Record.SubsystemIdRegister = SubsystemRegisterIntel;
    Record.SubsystemIds = MmioRead32(Record.DeviceConfig + PCI_SUBSYSTEM_OFFSET);
  }
  ScanRom(Record);
  if (Record.SlotIndex != SLOT_ON_BUS_0) {
    if (CountPciNodes(Record.DevicePath) >= TooManyPciNodes) {
      Record.SlotIndex = SLOT_TOO_DEEP;
    }
    const LTR_BITS Ltr = ReadLtrBits(Config);
    Record.LtrSupported = Ltr.Supported ? 1 : 0;
    Record.LtrEnabled = Ltr.Enabled ? 1 : 0;
  }
}

/// Fails when the controllers cannot be listed, so that no table claims there are none.
EFI_STATUS ListControllers(VIDEO_DEVICE_TABLE& Table) {
  auto Handles = HandlesWith<EFI_PCI_IO_PROTOCOL>();
  if (!Handles && Handles.Status() != EFI_NOT_FOUND) {
    return Handles.Status();
  }
  for (const EFI_HANDLE Handle : Handles ? *Handles : std::span<const EFI_HANDLE>()) {
    if (Table.Count == VIDEO_DEVICE_RECORDS) {
      break;
    }
    auto Pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle);
    if (!Pci) {
      continue;
    }
    const auto Config = ReadConfig(**Pci, PCI_CONFIG_SIZE / 4);
    const auto Location = GetPciLocation(**Pci);
    if (!Location || Config[PCI_BASE_CLASS_OFFSET] != PCI_CLASS_DISPLAY) {
      continue;
    }
    FillRecord(Table, Table.Records[Table.Count++], Handle, **Pci, Config, *Location);
  }
  return EFI_SUCCESS;
}

/// A controller too deep in bridges keeps no ROM that a driver could be loaded from.
void WithdrawDeepRoms(VIDEO_DEVICE_TABLE& Table) {
  for (VIDEO_DEVICE_RECORD& Record : Table.Records) {
    if (Record.Present == 1 && Record.SlotIndex == SLOT_TOO_DEEP && Record.PciIo != nullptr &&
        Record.PciIo->RomImage != nullptr) {
      Record.RomImage = 0;
      Record.RomSize = 0;
      Record.PciIo->RomImage = nullptr;
      Record.PciIo->RomSize = 0;
    }
  }
}

void ChoosePrimary(VIDEO_DEVICE_TABLE& Table) {
  if (FindPrimaryDisplayRecord(Table)) {
    return;
  }
  for (UINT8 Slot = 0; Slot <= 5; Slot++) {
    if (const auto Index = FindDisplayRecordBySlot(Table, Slot)) {
      Table.Records[*Index].Primary = 1;
      return;
    }
  }
}

void SetHybridFields(const VIDEO_DEVICE_TABLE& Table) {
  const auto Area = Locate<QZ_GRAPHICS_NVS_AREA>();
  const auto Primary = FindPrimaryDisplayRecord(Table);
  if (!Area || !Primary) {
    return;
  }
  if (Table.IntelHost == 1) {
    (*Area)->PrimaryIsDiscrete = Table.Records[*Primary].VendorId != PCI_VENDOR_INTEL ? 1 : 0;
    (*Area)->HybridSetting = GetPcd(PcdGraphicsHybridSetting) ? 1 : 0;
  } else if (Table.OtherHost == 1) {
    (*Area)->PrimaryIsDiscrete = FindDisplayRecordBySlot(Table, SLOT_ON_BUS_0) ? 1 : 2;
  }
}

void SendInventoryMessage(const VIDEO_DEVICE_TABLE& Table) {
  ReportStepStart(StepInventoryMessage);
  INVENTORY_SMM_MESSAGE Message{.Signature = InventorySignature,
                                .Status = static_cast<UINT64>(EFI_NOT_FOUND),
                                .IntelHost = Table.IntelHost,
                                .OtherHost = Table.OtherHost,
                                .Count = Table.Count,
                                .Entries = {}};
  for (UINTN Index = 0; Index < VIDEO_DEVICE_RECORDS; Index++) {
    const VIDEO_DEVICE_RECORD& Record = Table.Records[Index];
    INVENTORY_SMM_ENTRY& Entry = Message.Entries[Index];
    Entry = {Record.Present, Record.Primary,  Record.VendorId,  Record.Bus,
             Record.Device,  Record.Function, Record.SlotIndex, {}};
    for (UINTN Character = 0;
         Record.Name != nullptr && Character < InventoryNameCharacters && Record.Name[Character];
         Character++) {
      Entry.Name[Character] = Record.Name[Character];
    }
  }
  if (auto Request = SmmRequest::To(QZ_GRAPHICS_INVENTORY_SMM_GUID, sizeof(Message))) {
    CopyMemBounded(Request->Message(), AsBytes(Message));
    Ignore(Request->Send());
  }
  ReportStepEnd(StepInventoryMessage);
}

/// The setup information phase only asks the console for its text mode.
void QueryTextMode() {
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (gST->ConOut != nullptr && gST->ConOut->Mode != nullptr) {
    Ignore(gST->ConOut->QueryMode(gST->ConOut, static_cast<UINTN>(gST->ConOut->Mode->Mode),
                                  &Columns, &Rows));
  }
}

}  // namespace

std::optional<UINTN> FindPrimaryDisplayRecord(const VIDEO_DEVICE_TABLE& Table) {
  for (UINTN Index = 0; Index < VIDEO_DEVICE_RECORDS; Index++) {
    if (Table.Records[Index].Present == 1 && Table.Records[Index].Primary == 1) {
      return Index;
    }
  }
  return std::nullopt;
}

std::optional<UINTN> FindDisplayRecordBySlot(const VIDEO_DEVICE_TABLE& Table, UINT8 Slot) {
  for (UINTN Index = 0; Index < VIDEO_DEVICE_RECORDS; Index++) {
    if (Table.Records[Index].Present == 1 && Table.Records[Index].SlotIndex == Slot) {
      return Index;
    }
  }
  return std::nullopt;
}

EFI_STATUS TakeDisplayInventory() {
  GraphicsCheck& State = Graphics();
  VIDEO_DEVICE_TABLE& Table = State.Table;
  if (State.TablePublished) {
    return EFI_SUCCESS;
  }
  ReportStepStart(StepInventory);
  Table = {};
  if (MmioRead16(PciConfigAddress(0, 0, 0, PCI_VENDOR_ID_OFFSET)) == PCI_VENDOR_INTEL) {
    Table.IntelHost = 1;
  } else {
    Table.OtherHost = 1;
  }
  TRY(ListControllers(Table));
  TRY(Install(Table));
  State.TablePublished = true;
  WithdrawDeepRoms(Table);
  ChoosePrimary(Table);
  ProgramSubsystemIds(Table);
  PulseSignal<QZ_VIDEO_INVENTORY_DONE_SIGNAL_PROTOCOL>();
  SetHybridFields(Table);
  SendInventoryMessage(Table);
  if (gST->Hdr.Revision >= UefiRevision2) {
    TRY(KeepEvent(Event::InGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK,
                                 Call<FixDisplayCommandRegisters>())));
  }
  TRY(KeepEvent(
      Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK, Call<SetConsoleOutput>())));
  const EFI_STATUS Status = KeepEvent(
      Event::OnInstall(QZ_SETUP_INFO_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<QueryTextMode>()));
  ReportStepEnd(StepInventory);
  return Status;
}

VIDEO_DEVICE_TABLE* PublishedTable() {
  GraphicsCheck& State = Graphics();
  return State.TablePublished ? &State.Table : nullptr;
}

namespace {

struct BOARD_IDS {
  UINT32 A = 0;
  UINT32 B = 0;
  UINT32 C = 0;
  bool Distinct = false;
};

BOARD_IDS ReadBoardIds() {
  const auto Board = Locate<QZ_BOARD_INFO_PROTOCOL>();
  if (!Board) {
    return {};
  }
  const UINT32 Vendor = (*Board)->Words[1];
  const UINT32 D0 = (*Board)->Words[10];
  const UINT32 D1 = (*Board)->Words[11];
  const UINT32 D2 = (*Board)->Words[12];
  BOARD_IDS Ids{D0 << 16 | Vendor, D1 << 16 | Vendor, D2 << 16 | Vendor, false};
  Ids.Distinct = D1 != 0 && D2 != 0 && Ids.A != Ids.B && Ids.B != Ids.C && Ids.A != Ids.C;
  return Ids;
}

void SaveByteWrite(UINT64 Address, UINT8 Value) {
  Ignore(S3BootScriptSaveMemWrite(EfiBootScriptWidthUint8, Address, 1, &Value));
}

/// A resume finds the controller only once the bridges above it forward its bus again, so their
/// bus numbers go into the boot script first; on a chain of bridges the resume also waits for
/// each next bus to answer. A record without a root port has none to save, and neither has a
/// controller on bus 0 of a host that is not Intel's, whose first path node is itself: bytes of its
/// BARs are no bus numbers, and a resume must not write them into other functions.
void SaveBridgePath(const VIDEO_DEVICE_RECORD& Record) {
  const UINT64 Port = Record.RootPortConfig;
  if (Port == 0 || MmioRead16(Port + PCI_CLASS_WORD_OFFSET) != PCI_CLASS_BRIDGE_P2P) {
    return;
  }
  const UINT8 Secondary = MmioRead8(Port + PCI_SECONDARY_BUS_OFFSET);
  const UINT8 Subordinate = MmioRead8(Port + PCI_SUBORDINATE_BUS_OFFSET);
  SaveByteWrite(Port + PCI_SECONDARY_BUS_OFFSET, Secondary);
  SaveByteWrite(Port + PCI_SUBORDINATE_BUS_OFFSET, Subordinate);
  const UINT16 Mask = 0xFFFF;
  const UINT16 Vendor = Record.VendorId;
  for (UINTN Bus = Secondary; Bus < Subordinate; Bus++) {
    SaveByteWrite(PciConfigAddress(Bus, 0, 0, PCI_SECONDARY_BUS_OFFSET),
                  static_cast<UINT8>(Bus + 1));
    SaveByteWrite(PciConfigAddress(Bus, 0, 0, PCI_SUBORDINATE_BUS_OFFSET), Subordinate);
    if (S3BootScriptActive()) {
      Ignore(S3BootScriptSaveMemPoll(EfiBootScriptWidthUint16,
                                     PciConfigAddress(Bus + 1, 0, 0, PCI_VENDOR_ID_OFFSET), &Mask,
                                     &Vendor, BridgePollMicroseconds, BridgePolls));
    }
  }
}

/// Writes the ids into the register that the controller takes them in, now and at every resume.
void ProgramControllerSubsystemIds(VIDEO_DEVICE_RECORD& Record, UINT32 Ids) {
  if (Record.VendorId == PCI_VENDOR_INTEL || Record.SlotIndex == SLOT_TOO_DEEP) {
    return;
  }
  Record.SubsystemIds = Ids;
  if (Record.SubsystemIdRegister == 0 || Record.DeviceConfig == 0) {
    return;
  }
  SaveBridgePath(Record);
  const UINT64 Register = Record.DeviceConfig + Record.SubsystemIdRegister;
  MmioWrite32(Register, Ids);
  Ignore(S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, Register, 1, &Ids));
}

VIDEO_DEVICE_RECORD* Find(VIDEO_DEVICE_TABLE& Table, UINT8 Slot, UINT16 Vendor) {
  for (VIDEO_DEVICE_RECORD& Record : Table.Records) {
    if (Record.Present == 1 && Record.SlotIndex == Slot && Record.VendorId == Vendor) {
      return &Record;
    }
  }
  return nullptr;
}

}  // namespace

void ProgramSubsystemIds(VIDEO_DEVICE_TABLE& Table) {
  const BOARD_IDS Ids = ReadBoardIds();
  if (Table.IntelHost == 1) {
    VIDEO_DEVICE_RECORD* Integrated = Find(Table, SLOT_ON_BUS_0, PCI_VENDOR_INTEL);
    VIDEO_DEVICE_RECORD* Amd = Find(Table, 1, PCI_VENDOR_AMD);
    VIDEO_DEVICE_RECORD* Nvidia = Find(Table, 1, PCI_VENDOR_NVIDIA);
    VIDEO_DEVICE_RECORD* Discrete =
        (Amd != nullptr) != (Nvidia != nullptr) ? (Amd != nullptr ? Amd : Nvidia) : nullptr;
    if (Integrated != nullptr && Amd == nullptr && Nvidia == nullptr) {
      ProgramControllerSubsystemIds(*Integrated, Ids.Distinct ? Ids.C : Ids.A);
    } else if (Integrated != nullptr && Discrete != nullptr) {
      ProgramControllerSubsystemIds(*Integrated, Ids.A);
      ProgramControllerSubsystemIds(*Discrete, Ids.Distinct ? Ids.A : Ids.B);
    } else if (Integrated == nullptr && Discrete != nullptr) {
      ProgramControllerSubsystemIds(*Discrete, Ids.Distinct ? Ids.B : Ids.A);
    }
  } else if (Table.OtherHost == 1) {
    VIDEO_DEVICE_RECORD* Integrated = Find(Table, SLOT_ON_BUS_0, PCI_VENDOR_AMD);
    VIDEO_DEVICE_RECORD* Discrete = Find(Table, 1, PCI_VENDOR_AMD);
    if (Integrated != nullptr) {
      ProgramControllerSubsystemIds(*Integrated, Ids.A);
      if (Discrete != nullptr) {
        ProgramControllerSubsystemIds(*Discrete, Ids.B);
      }
    } else if (Discrete != nullptr) {
      ProgramControllerSubsystemIds(*Discrete, Ids.A);
    }
  }
}
