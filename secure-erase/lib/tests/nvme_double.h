// A controller behind an NVMe pass-through that only records what it is sent, answers Identify
// from bytes that a test sets, and lists the namespaces that it is given.
#pragma once

#include <map>
#include <vector>

#include "secure-erase/lib/nvme_commands.h"

namespace NvmeDouble {

struct Sent {
  UINT32 PassThruNamespace;
  EFI_NVM_EXPRESS_COMMAND Command;
  UINT64 Timeout;
  UINT32 TransferLength;
  bool PageAligned;
  bool Completion;
  UINT8 Queue;
};

class Controller : public EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
 public:
  Controller();

  /// Sets a field of the Identify Controller data.
  template <class T>
  void Set(UINTN Offset, T Value) {
    std::memcpy(IdentifyData.data() + Offset, &Value, sizeof(T));
  }

  std::vector<UINT8> IdentifyData = std::vector<UINT8>(NvmeIdentifySize);
  /// FLBAS of each namespace.
  std::map<UINT32, UINT8> Namespaces{{1, 0}};
  std::vector<UINT8> SanitizeLog = std::vector<UINT8>(NvmeSanitizeStatusLogSize);
  std::vector<Sent> Commands;
  EFI_NVM_EXPRESS_PASS_THRU_MODE ModeData{.Attributes = 3, .IoAlign = 4, .NvmeVersion = 0x10400};

  /// The commands with this opcode.
  std::vector<Sent> WithOpcode(UINT8 Opcode) const;

 private:
  EFI_STATUS Run(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& Packet);
  EFI_STATUS Next(UINT32& NamespaceId) const;
};

}  // namespace NvmeDouble
