/*
 * Stands in for an NVMe drive behind the pass-through protocol. The constructor fills the
 * protocol's function pointers with lambdas that cast This back to Controller and forward to Run
 * and Next. Run records each command before it answers, so Commands and WithOpcode also show the
 * ones that got an error. The answers come from IdentifyData, Namespaces and SanitizeLog, which a
 * test may change between calls.
 */
#include "secure-erase/lib/tests/nvme_double.h"

#include <algorithm>

namespace NvmeDouble {

namespace {
constexpr UINT8 NvmeAdminIdentify = 0x06;
constexpr UINT32 NvmeCnsController = 1;
}  // namespace

Controller::Controller() : EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL() {
  Mode = &ModeData;
  PassThru = [](EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet,
                EFI_EVENT) { return static_cast<Controller*>(This)->Run(NamespaceId, *Packet); };
  GetNextNamespace = [](EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32* NamespaceId) {
    return static_cast<Controller*>(This)->Next(*NamespaceId);
  };
}

std::vector<Sent> Controller::WithOpcode(UINT8 Opcode) const {
  std::vector<Sent> Found;
  std::ranges::copy_if(Commands, std::back_inserter(Found),
                       [&](const Sent& Each) { return Each.Command.Opcode == Opcode; });
  return Found;
}

EFI_STATUS Controller::Run(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& Packet) {
  const EFI_NVM_EXPRESS_COMMAND& Command = *Packet.NvmeCmd;
  // The buffer is recorded as an alignment flag, not as an address; a null buffer counts as
  // aligned, since 0 % EFI_PAGE_SIZE is 0.
  Commands.push_back({NamespaceId, Command, Packet.CommandTimeout, Packet.TransferLength,
                      reinterpret_cast<UINTN>(Packet.TransferBuffer) % EFI_PAGE_SIZE == 0,
                      Packet.NvmeCompletion != nullptr, Packet.QueueType});
  auto* Data = static_cast<UINT8*>(Packet.TransferBuffer);
  switch (Command.Opcode) {
    case NvmeAdminIdentify:
      if (Command.Cdw10 == NvmeCnsController) {
        // Copies all of IdentifyData without consulting TransferLength, so the caller's buffer
        // must hold that much.
        std::ranges::copy(IdentifyData, Data);
      } else if (const auto Found = Namespaces.find(Command.Nsid); Found != Namespaces.end()) {
        std::fill_n(Data, NvmeIdentifySize, 0);
        Data[NvmeIdentifyFlbas] = Found->second;
      } else {
        return EFI_DEVICE_ERROR;
      }
      return EFI_SUCCESS;
    case NVME_ADMIN_GET_LOG_PAGE:
      std::copy_n(SanitizeLog.begin(), std::min<UINTN>(Packet.TransferLength, SanitizeLog.size()),
                  Data);
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS Controller::Next(UINT32& NamespaceId) const {
  // upper_bound finds the first key greater than the given one, so gaps are skipped: with
  // namespaces 1 and 3, 1 leads to 3, and 3 gives EFI_NOT_FOUND.
  const auto Found =
      NamespaceId == NVME_ALL_NAMESPACES ? Namespaces.begin() : Namespaces.upper_bound(NamespaceId);
  if (Found == Namespaces.end()) {
    return EFI_NOT_FOUND;
  }
  NamespaceId = Found->first;
  return EFI_SUCCESS;
}

}  // namespace NvmeDouble
