#include "secure-erase/lib/nvme_commands.h"

#include "drive-password/lib/storage_devices.h"

static_assert(NvmeIdentifySize == NVME_IDENTIFY_DATA_SIZE);

namespace {

constexpr UINT32 LowestNamespaceBits = 31;
constexpr UINT32 SanitizeNoNamespace = 0;
constexpr UINTN LargestLogPage = 16 * 1024;
constexpr unsigned LogPageDwordsShift = 16;
constexpr unsigned SesShift = 9;
constexpr UINT32 LbaFormatMask = 0x0F;
constexpr UINT32 SesMask = 0x07;
constexpr UINT32 SanitizeActionMask = 0x07;

/// One admin command, with Data moved through pages of its own, which meet any alignment that the
/// controller can ask for. The completion is always given: some drivers write it unasked.
struct AdminCommand {
  EFI_NVM_EXPRESS_COMMAND Command{};
  UINT64 Timeout = 0;
};

EFI_STATUS SendAdmin(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                     AdminCommand Admin, MutableBytes In = {}) {
  if (In.size() > std::numeric_limits<UINT32>::max()) {
    return EFI_INVALID_PARAMETER;
  }
  Pages Transfer;
  if (!In.empty()) {
    Transfer = TRY(Pages::Allocate(In.size()));
  }
  Admin.Command.Nsid = NamespaceId;
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet{
      .CommandTimeout = Admin.Timeout,
      .TransferBuffer = In.empty() ? nullptr : Transfer.Memory().data(),
      .TransferLength = static_cast<UINT32>(In.size()),
      .QueueType = NVME_ADMIN_QUEUE,
      .NvmeCmd = &Admin.Command,
      .NvmeCompletion = &Completion,
  };
  TRY(PassThru.PassThru(&PassThru, NamespaceId, &Packet, /*Event=*/nullptr));
  CopyMemBounded(In, Transfer.Memory());
  return EFI_SUCCESS;
}

EFI_STATUS Identify(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId, UINT32 Cns,
                    MutableBytes Data) {
  if (Data.size() != NVME_IDENTIFY_DATA_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  const AdminCommand Admin{
      .Command = {.Opcode = NVME_ADMIN_IDENTIFY, .Flags = CDW10_VALID, .Cdw10 = Cns},
      .Timeout = NVME_IDENTIFY_TIMEOUT};
  return SendAdmin(PassThru, NamespaceId, Admin, Data);
}

}  // namespace

Result<NVME_SANITIZE_STATUS> ReadSanitizeStatus(Bytes LogPage) {
  return ReadAt<NVME_SANITIZE_STATUS>(LogPage);
}

UINT32 NvmeCommandNamespace(bool BehindRaidController, UINT32 NamespaceId, UINT8 Opcode) {
  if (BehindRaidController) {
    for (UINT32 Bit = 0; Bit < LowestNamespaceBits; Bit++) {
      if (HasBit(NamespaceId, Bit)) {
        return Bit + 1;
      }
    }
    return 1;
  }
  return Opcode == NVME_ADMIN_SANITIZE ? SanitizeNoNamespace : NVME_ALL_NAMESPACES;
}

EFI_STATUS NvmeIdentifyController(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, MutableBytes Data) {
  return Identify(PassThru, 0, NVME_IDENTIFY_CONTROLLER, Data);
}

EFI_STATUS NvmeIdentifyNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                                 MutableBytes Data) {
  return Identify(PassThru, NamespaceId, NVME_IDENTIFY_NAMESPACE, Data);
}

EFI_STATUS NvmeGetLogPage(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                          MutableBytes Data, UINT8 LogId) {
  if (Data.empty() || Data.size() % sizeof(UINT32) != 0 || Data.size() > LargestLogPage) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Dwords = static_cast<UINT32>(Data.size() / sizeof(UINT32) - 1);
  const AdminCommand Admin{.Command = {.Opcode = NVME_ADMIN_GET_LOG_PAGE,
                                       .Flags = CDW10_VALID,
                                       .Cdw10 = LogId | (Dwords << LogPageDwordsShift)},
                           .Timeout = NvmeLogPageTimeout};
  return SendAdmin(PassThru, NamespaceId, Admin, Data);
}

EFI_STATUS NvmeFormat(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                      UINT64 Timeout, NVME_SECURE_ERASE Ses) {
  if (Ses > SesMask) {
    return EFI_INVALID_PARAMETER;
  }
  // The namespace keeps its LBA format: a format with another would change its block size.
  auto Namespace = TRY(Buffer::Allocate(NVME_IDENTIFY_DATA_SIZE));
  TRY(NvmeIdentifyNamespace(PassThru, NamespaceId, Namespace));
  const UINT32 LbaFormat = Namespace[NvmeIdentifyFlbas] & LbaFormatMask;
  const AdminCommand Admin{.Command = {.Opcode = NVME_ADMIN_FORMAT_NVM,
                                       .Flags = CDW10_VALID,
                                       .Cdw10 = LbaFormat | (static_cast<UINT32>(Ses) << SesShift)},
                           .Timeout = Timeout};
  return SendAdmin(PassThru, NamespaceId, Admin);
}

EFI_STATUS NvmeSanitize(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                        NVME_SANITIZE_ACTION Action) {
  // AUSE (bit 3) and NDAS (bit 9) stay clear: a failed sanitize must be restarted, and the
  // device deallocates what it erased.
  const AdminCommand Admin{.Command = {.Opcode = NVME_ADMIN_SANITIZE,
                                       .Flags = CDW10_VALID | CDW11_VALID,
                                       .Cdw10 = Action & SanitizeActionMask,
                                       .Cdw11 = 0},
                           .Timeout = NvmeSanitizeTimeout};
  return SendAdmin(PassThru, NamespaceId, Admin);
}

bool BlockIoSectors::Aligned(const void* Buffer) const {
  const UINT32 Alignment = mBlockIo.Media->IoAlign;
  return Alignment <= 1 || reinterpret_cast<UINTN>(Buffer) % Alignment == 0;
}

EFI_STATUS BlockIoSectors::Read(EFI_LBA Lba, MutableBytes Sectors) {
  const UINT32 MediaId = mBlockIo.Media->MediaId;
  if (Aligned(Sectors.data())) {
    return mBlockIo.ReadBlocks(&mBlockIo, MediaId, Lba, Sectors.size(), Sectors.data());
  }
  auto Bounce = TRY(Pages::Allocate(Sectors.size()));
  TRY(mBlockIo.ReadBlocks(&mBlockIo, MediaId, Lba, Sectors.size(), Bounce.Memory().data()));
  CopyMemBounded(Sectors, Bounce.Memory());
  return EFI_SUCCESS;
}

EFI_STATUS BlockIoSectors::Write(EFI_LBA Lba, Bytes Sectors) {
  const UINT32 MediaId = mBlockIo.Media->MediaId;
  if (Aligned(Sectors.data())) {
    return mBlockIo.WriteBlocks(&mBlockIo, MediaId, Lba, Sectors.size(), Sectors.data());
  }
  auto Bounce = TRY(Pages::Allocate(Sectors.size()));
  CopyMemBounded(Bounce.Memory(), Sectors);
  return mBlockIo.WriteBlocks(&mBlockIo, MediaId, Lba, Sectors.size(), Bounce.Memory().data());
}
