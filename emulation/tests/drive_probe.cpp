// A test image: finds the machine's storage controllers as a driver would, and shows what each
// drive says of itself.
#include "common/message_box.h"
#include "common/services.h"
#include "framework/device_path.h"
#include "framework/event.h"
#include "framework/pci.h"
#include "framework/print.h"
#include "framework/uefi/ata.h"
#include "framework/uefi/nvme.h"
#include "framework/uefi/storage.h"
#include "include/signals.h"

namespace {

constexpr const CHAR16* Title = u"Drive probe";
// EFI timeouts count units of 100 ns, so 30,000,000 of them are 3 seconds.
constexpr UINT64 ThreeSeconds = 30'000'000;

/// An ATA string of Words words, bytes swapped back, without its padding.
FixedAscii<40> AtaText(std::span<const UINT16> Words) {
  FixedAscii<40> Text;
  for (const UINT16 Word : Words) {
    // The first character of each pair is in the high byte, so that goes first: 0x515A gives "QZ".
    // The longest field read here, 20 words, fills the 40 characters exactly.
    Text.Append(static_cast<CHAR8>(Word >> 8));
    Text.Append(static_cast<CHAR8>(Word & 0xFF));
  }
  return FixedAscii<40>(TrimPadding(Text.Text()));
}

// TRY leaves at the first failed step, so a controller adds its line only when every question was
// answered.
EFI_STATUS ProbeAta(EFI_HANDLE Handle, StringList& Report) {
  const PCI_CLASS_CODE Class = TRY(GetPciClass(*TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle))));
  EFI_ATA_PASS_THRU_PROTOCOL* PassThru = TRY(ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Handle));
  // The value 0xFFFF asks for the first port, and then for the first device on it. Each is asked
  // for once, so a controller gives one line at most.
  UINT16 Port = ATA_NO_PORT_MULTIPLIER;
  UINT16 Device = ATA_NO_PORT_MULTIPLIER;
  TRY(PassThru->GetNextPort(PassThru, &Port));
  TRY(PassThru->GetNextDevice(PassThru, Port, &Device));

  // One page holds both buffers: the status block at its start and the 512 bytes of reply from
  // offset 512. Both are thereby aligned well enough for the pass-through, and they do not
  // overlap.
  auto Page = TRY(Pages::Allocate(EFI_PAGE_SIZE));
  auto* Status = reinterpret_cast<EFI_ATA_STATUS_BLOCK*>(Page.Memory().data());
  auto* Words = reinterpret_cast<UINT16*>(Page.Memory().data() + 512);
  EFI_ATA_COMMAND_BLOCK Command{};
  Command.AtaCommand = 0xEC;
  Command.AtaDeviceHead = 0xE0;
  EFI_ATA_PASS_THRU_COMMAND_PACKET Packet{Status,
                                          &Command,
                                          ThreeSeconds,
                                          Words,
                                          nullptr,
                                          512,
                                          0,
                                          EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN,
                                          0xA0};
  TRY(PassThru->PassThru(PassThru, Port, Device, &Packet, nullptr));
  const std::span<const UINT16> Identify(Words, 256);
  // Words 27 to 46 hold the model, 10 to 19 the serial number and 128 the security status. The
  // temporary texts live until the end of this whole statement, so their CStr() pointers hold
  // while Format reads them.
  return Report.Add(Format(u"ATA class %d/%d port %d device %X: %a, %a, security %04X",
                           Class.BaseClass, Class.SubClass, Port, Device,
                           AtaText(Identify.subspan(27, 20)).CStr(),
                           AtaText(Identify.subspan(10, 10)).CStr(), Identify[128]));
}

// The handle is a namespace, but the Identify command and the PCI class belong to its controller,
// which is found by way of the device path. Block I/O stays with the namespace.
EFI_STATUS ProbeNvme(EFI_HANDLE Namespace, StringList& Report) {
  const PathNode* Path = DevicePathFromHandle(Namespace);
  const auto* Node = FindNode<NVME_NAMESPACE_DEVICE_PATH>(Path);
  // Other kinds of drive can carry the storage security protocol too; without an NVMe node they
  // are passed over.
  if (Node == nullptr) {
    return EFI_NOT_FOUND;
  }
  const EFI_HANDLE Controller = TRY(HandleOnPath<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Path));
  const PCI_CLASS_CODE Class = TRY(GetPciClass(*TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Controller))));
  auto* PassThru = TRY(ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Controller));
  const auto* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Namespace));

  auto Page = TRY(Pages::Allocate(EFI_PAGE_SIZE));
  EFI_NVM_EXPRESS_COMMAND Command{};
  Command.Opcode = 0x06;
  // Identify returns the controller's data for 1 here and a namespace's data for 0. The flag below
  // marks this dword as one to be sent.
  Command.Cdw10 = 1;
  Command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{
      50'000'000, Page.Memory().data(), EFI_PAGE_SIZE, nullptr,
      0,          NVME_ADMIN_QUEUE,     &Command,      &Completion};
  // The controller's data belongs to no namespace, hence the namespace number 0.
  TRY(PassThru->PassThru(PassThru, 0, &Packet, nullptr));
  const Bytes Data = Page.Memory();
  const auto Text = [&](UINTN Offset, UINTN Size) {
    return FixedAscii<40>(TrimPadding(AsAscii(Data.subspan(Offset, Size))));
  };
  // LastBlock is the number of the last block, counted from 0, so the count of blocks is one more.
  return Report.Add(Format(u"NVMe class %d/%d namespace %d: %a, %a, blocks %d", Class.BaseClass,
                           Class.SubClass, Node->NamespaceId, Text(24, 40).CStr(),
                           Text(4, 20).CStr(), BlockIo->Media->LastBlock + 1));
}

/// A string of the UFS device, through the index that its device descriptor gives for it.
FixedAscii<40> UfsString(EFI_UFS_DEVICE_CONFIG_PROTOCOL& Config, UINTN Field) {
  // Field indexes this buffer, so it must stay below 66; ProbeFlash passes 20, 21 and 22.
  UINT8 Device[66]{};
  UINT8 Text[254]{};
  UINT32 Size = sizeof(Device);
  FixedAscii<40> Result;
  // A failed read gives an empty string, so the drive still gets its line in the report.
  if (EFI_ERROR(Config.RwUfsDescriptor(&Config, 1, 0, 0, 0, Device, &Size))) {
    return Result;
  }
  // Size is the room on the way in and the length on the way out, so it must be set again before
  // the second read.
  Size = sizeof(Text);
  if (EFI_ERROR(Config.RwUfsDescriptor(&Config, 1, 5, Device[Field], 0, Text, &Size))) {
    return Result;
  }
  // Byte 0 is the descriptor's own length and the characters start at 2, two bytes each, high byte
  // first. "QZ" has length 6 and is read from offsets 3 and 5. The smaller of the two lengths
  // keeps the loop within what was received.
  for (UINTN Offset = 2; Offset + 1 < std::min<UINTN>(Text[0], Size); Offset += 2) {
    Result.Append(static_cast<CHAR8>(Text[Offset + 1]));
  }
  return Result;
}

EFI_STATUS ProbeFlash(EFI_HANDLE Handle, StringList& Report) {
  const PathNode* Path = DevicePathFromHandle(Handle);
  const auto* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle));
  // A missing erase service is a result to show, not a failure, so there is no TRY here.
  const bool Erase = static_cast<bool>(ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Handle));
  if (FindNode<UFS_DEVICE_PATH>(Path) != nullptr) {
    auto* Config = TRY(ProtocolOnPath<EFI_UFS_DEVICE_CONFIG_PROTOCOL>(Path));
    return Report.Add(Format(u"UFS: %a-%a, %a, blocks %d, erase %d", UfsString(*Config, 20).CStr(),
                             UfsString(*Config, 21).CStr(), UfsString(*Config, 22).CStr(),
                             BlockIo->Media->LastBlock + 1, Erase));
  }
  if (FindNode<EMMC_DEVICE_PATH>(Path) != nullptr) {
    return Report.Add(Format(u"eMMC: blocks %d, erase %d", BlockIo->Media->LastBlock + 1, Erase));
  }
  // Probe passes every Block I/O handle, so drives of other kinds end here and add no line.
  return EFI_NOT_FOUND;
}

EFI_STATUS Probe() {
  const TplScope Screens(TPL_APPLICATION);
  StringList Report;
  if (auto Handles = HandlesWith<EFI_ATA_PASS_THRU_PROTOCOL>()) {
    for (const EFI_HANDLE Handle : *Handles) {
      // A drive that fails to answer is skipped and the walk goes on to the next.
      Ignore(ProbeAta(Handle, Report));
    }
  }
  if (auto Handles = HandlesWith<EFI_STORAGE_SECURITY_COMMAND_PROTOCOL>()) {
    for (const EFI_HANDLE Handle : *Handles) {
      Ignore(ProbeNvme(Handle, Report));
    }
  }
  if (auto Handles = HandlesWith<EFI_BLOCK_IO_PROTOCOL>()) {
    for (const EFI_HANDLE Handle : *Handles) {
      Ignore(ProbeFlash(Handle, Report));
    }
  }
  // The count is taken before this line is added, so three reported drives give "Drives: 3" as the
  // fourth line. With none, the box still appears and says 0.
  TRY(Report.Add(Format(u"Drives: %d", Report.Texts().size())));
  return ShowStandardMessageBox(Title, Report.Texts(), ButtonOk, ButtonOk, NoTimeout).Status();
}

}  // namespace

EFI_STATUS DriveProbeMain() {
  TRY(InstallSharedListProtocol());
  // The event is kept in the image's state because the probe runs from it after this entry point
  // has returned.
  ImageState<Event>() = TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                             Call<[] { Ignore(Probe()); }>()));
  return EFI_SUCCESS;
}
