// The graphics output driver of the primary controller's vendor, started from this image's own
// volume; the console on the primary controller; and the PCI command registers at boot.
#include "framework/device_path.h"
#include "framework/variable.h"
#include "graphics-checks/graphics_state.h"
#include "secure-erase/lib/image_start.h"

namespace {

constexpr EFI_GUID IntelDriverFile = "5138A715-F5F9-4381-A35F-9BE54BC70028"_guid;
constexpr EFI_GUID AmdDriverFile = "8B7C2CD8-818E-4973-B403-9AC0F2B81DC0"_guid;
constexpr EFI_GUID NvidiaDriverFile = "D774CA0A-0612-47F6-A449-B937E3ADD2D6"_guid;
/// Stands beside NVIDIA's vendor id among the controllers whose integrated partner is started too.
constexpr UINT16 PciVendor10EF = 0x10EF;

constexpr VariableName ConOutVariable{u"ConOut", EFI_GLOBAL_VARIABLE};

constexpr UINT16 CommandIo = 1 << 0;
constexpr UINT16 CommandMemory = 1 << 1;
constexpr UINT16 CommandBusMaster = 1 << 2;
constexpr UINT16 CommandAll = CommandIo | CommandMemory | CommandBusMaster;

EFI_STATUS StartFvDriver(const EFI_GUID& FileGuid) { return StartImageFromOwnVolume(FileGuid); }

void FixCommandRegister(const VIDEO_DEVICE_RECORD& Record) {
  EFI_PCI_IO_PROTOCOL* Pci = Record.PciIo;
  UINT32 Header[16] = {};
  if (Pci == nullptr || EFI_ERROR(Pci->Pci.Read(Pci, EfiPciIoWidthUint32, 0, 16, Header))) {
    return;
  }
  auto Command = static_cast<UINT16>(Header[1]);
  if (Record.Primary == 0) {
    Command = static_cast<UINT16>((Command & ~CommandIo) | CommandMemory | CommandBusMaster);
  } else if (Record.Primary == 1 && (Command & CommandAll) != CommandAll) {
    Command |= CommandAll;
  } else {
    return;
  }
  Ignore(Pci->Pci.Write(Pci, EfiPciIoWidthUint16, 4, 1, &Command));
  Ignore(Pci->Pci.Read(Pci, EfiPciIoWidthUint32, 0, 16, Header));
}

}  // namespace

void StartVendorGraphicsDriver() {
  ReportStepStart(StepVendorDriver);
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  if (Table == nullptr) {
    ReportStepEnd(StepVendorDriver);
    return;
  }
  const auto Primary = FindPrimaryDisplayRecord(*Table);
  if (!Primary) {
    return;
  }
  const VIDEO_DEVICE_RECORD& Record = Table->Records[*Primary];
  if (Record.VendorId == PCI_VENDOR_INTEL) {
    if (!EFI_ERROR(StartFvDriver(IntelDriverFile))) {
      PulseSignal<QZ_GFX_DRIVER_DISPATCH_SIGNAL_PROTOCOL>();
    }
  } else if (Record.VendorId == PCI_VENDOR_NVIDIA) {
    if (Record.AddInCard != 1 && !GetPcd(PcdNoNvidiaIntegratedDriver)) {
      Ignore(StartFvDriver(NvidiaDriverFile));
    }
  } else if (Record.VendorId == PCI_VENDOR_AMD) {
    if (Record.AddInCard != 1 && !GetPcd(PcdNoAmdIntegratedDriver)) {
      Ignore(StartFvDriver(AmdDriverFile));
    }
  }
  const bool Discrete = Record.AddInCard == 1 || Record.VendorId == PCI_VENDOR_NVIDIA ||
                        Record.VendorId == PCI_VENDOR_AMD || Record.VendorId == PciVendor10EF;
  if (GetPcd(PcdGraphicsTimeoutMode) && Discrete) {
    if (Table->IntelHost == 1) {
      Ignore(StartFvDriver(IntelDriverFile));
    } else if (Table->OtherHost == 1) {
      Ignore(StartFvDriver(AmdDriverFile));
    }
  }
  ReportStepEnd(StepVendorDriver);
}

void SetConsoleOutput() {
  ReportStepStart(StepConsoleOutput);
  const VIDEO_DEVICE_TABLE* Table = PublishedTable();
  const auto Primary = Table != nullptr ? FindPrimaryDisplayRecord(*Table) : std::nullopt;
  if (Primary) {
    const VIDEO_DEVICE_RECORD& Record = Table->Records[*Primary];
    const auto Path =
        DevicePath::Join({PathBytes(Record.DevicePath), PathBytes(Record.OutputPath)});
    if (Path && !EFI_ERROR(SetVariable(ConOutVariable, VARIABLE_NV_BS_RT, Path->Data())) &&
        GetVariable(ConOutVariable)) {
      PulseSignal<QZ_CONOUT_SELECTED_SIGNAL_PROTOCOL>();
    }
  }
  ReportStepEnd(StepConsoleOutput);
}

void FixDisplayCommandRegisters() {
  GraphicsCheck& State = Graphics();
  if (State.CommandsFixed) {
    return;
  }
  State.CommandsFixed = true;
  if (const VIDEO_DEVICE_TABLE* Table = PublishedTable()) {
    for (const VIDEO_DEVICE_RECORD& Record : Table->Records) {
      if (Record.Present == 1) {
        FixCommandRegister(Record);
      }
    }
  }
  PulseSignal<QZ_PCI_FIXUP_DONE_SIGNAL_PROTOCOL>();
}
