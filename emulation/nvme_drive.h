// An NVMe controller with one namespace, as the NVM Express base specification describes it:
// Identify, Get Log Page with the sanitize status log, Format NVM with its secure erase settings,
// Sanitize over time, Security Send and Receive, and reads and writes of the namespace.
#pragma once

#include "emulation/drive_settings.h"
#include "emulation/drive_state.h"
#include "emulation/sanitize_run.h"
#include "emulation/security_device.h"
#include "framework/uefi/nvme.h"

inline constexpr UINT32 NVME_NAMESPACE_ID = 1;
inline constexpr UINTN NVME_IDENTIFY_SIZE = 4096;
inline constexpr UINTN NVME_SANITIZE_LOG_SIZE = 512;

/// A completion's status: the status code type and the status code.
struct NvmeStatus {
  UINT8 Type;
  UINT8 Code;

  friend constexpr bool operator==(NvmeStatus, NvmeStatus) = default;
};

inline constexpr NvmeStatus NVME_SUCCESS{0, 0x00};
inline constexpr NvmeStatus NVME_INVALID_OPCODE{0, 0x01};
inline constexpr NvmeStatus NVME_INVALID_FIELD{0, 0x02};
inline constexpr NvmeStatus NVME_DATA_TRANSFER_ERROR{0, 0x04};
inline constexpr NvmeStatus NVME_INVALID_NAMESPACE{0, 0x0B};
inline constexpr NvmeStatus NVME_LBA_OUT_OF_RANGE{0, 0x80};
inline constexpr NvmeStatus NVME_SANITIZE_FAILED{0, 0x1C};
inline constexpr NvmeStatus NVME_SANITIZE_IN_PROGRESS{0, 0x1D};
inline constexpr NvmeStatus NVME_INVALID_LOG_PAGE{1, 0x09};
inline constexpr NvmeStatus NVME_INVALID_FORMAT{1, 0x0A};
inline constexpr NvmeStatus NVME_WRITE_FAULT{2, 0x80};
inline constexpr NvmeStatus NVME_UNRECOVERED_READ_ERROR{2, 0x81};
inline constexpr NvmeStatus NVME_ACCESS_DENIED{2, 0x86};

/// The status field of completion dword 3.
constexpr UINT32 NvmeStatusField(NvmeStatus Status) {
  return UINT32{Status.Type} << 25 | UINT32{Status.Code} << 17;
}

class NvmeDrive {
 public:
  NvmeDrive(const DriveSettings& Settings, DriveMedia& Data, DriveMedia& State,
            SecurityDevice& Security);

  EFI_STATUS PowerOn();

  /// One command of the admin queue (QueueType 0) or an I/O queue. A command that the controller
  /// completes with an error status is EFI_DEVICE_ERROR, with the status in the completion, as
  /// the firmware's pass-through reports it.
  EFI_STATUS Execute(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& Packet);

  /// Blocks of the namespace, as its Block I/O reads and writes them.
  NvmeStatus Read(UINT64 Lba, MutableBytes Data);
  NvmeStatus Write(UINT64 Lba, Bytes Data);

  UINT32 BlockSize() const { return mData.BlockSize(); }
  UINT64 BlockCount() const { return mData.BlockCount(); }
  SecurityDevice& Security() { return mSecurity; }
  /// Keeps what a security command changed, as Security Send does: the drive's credentials and
  /// locking state outlive a power cycle whichever transport carried the command.
  EFI_STATUS SaveSecurityState() { return Save(); }
  const DriveSettings& Settings() const { return mSettings; }

  /// The 8-byte unique identifier of the namespace.
  UINT64 Eui64() const;

 private:
  NvmeStatus Admin(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data);
  NvmeStatus Io(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data);
  NvmeStatus Identify(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data) const;
  void IdentifyController(MutableBytes Data) const;
  void IdentifyNamespace(MutableBytes Data) const;
  NvmeStatus GetLogPage(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data);
  NvmeStatus Format(const EFI_NVM_EXPRESS_COMMAND& Command);
  NvmeStatus Sanitize(const EFI_NVM_EXPRESS_COMMAND& Command);
  NvmeStatus SecuritySend(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data);
  NvmeStatus SecurityReceive(const EFI_NVM_EXPRESS_COMMAND& Command, MutableBytes Data);

  bool ValidNamespace(UINT32 NamespaceId, bool AllowAll) const;
  NvmeStatus DataRefusal() const;
  void AdvanceSanitize();
  EFI_STATUS Save();

  DriveSettings mSettings;
  DriveMedia& mData;
  DriveMedia& mStore;
  SecurityDevice& mSecurity;
  DRIVE_STATE_BLOCK mState{};
  SanitizeRun mSanitize;
};
