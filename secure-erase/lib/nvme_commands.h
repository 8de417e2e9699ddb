// The NVMe admin commands of the erase, each through the pass-through of the drive's controller on
// the admin queue, and sector access through a namespace's Block I/O.
#pragma once

#include "framework/memory.h"
#include "framework/uefi/nvme.h"
#include "framework/uefi/storage.h"
#include "secure-erase/lib/sampling.h"

enum : UINT8 {
  NVME_ADMIN_GET_LOG_PAGE = 0x02,
  NVME_ADMIN_FORMAT_NVM = 0x80,
  NVME_ADMIN_SANITIZE = 0x84,
};

inline constexpr UINT32 NVME_IDENTIFY_NAMESPACE = 0;  ///< CNS in CDW10.
inline constexpr UINTN NvmeIdentifySize = 4096;

/// 100-nanosecond units. A format or sanitize command returns once the device has taken it.
inline constexpr UINT64 NvmeFormatTimeout = 3'000'000'000;
inline constexpr UINT64 NvmeSanitizeTimeout = 3'000'000'000;
inline constexpr UINT64 NvmeLogPageTimeout = 50'000'000;

/// Fields of the Identify Controller data.
inline constexpr UINTN NvmeIdentifyOacs = 256;     ///< UINT16; bit 1: Format NVM.
inline constexpr UINTN NvmeIdentifySanicap = 328;  ///< UINT32; bit 0 crypto, bit 1 block erase.
inline constexpr UINTN NvmeIdentifyNn = 516;       ///< UINT32: the number of namespaces.
inline constexpr UINTN NvmeIdentifyFna = 524;      ///< UINT8; bit 2: cryptographic erase.
/// Of the Identify Namespace data: the LBA format in use, in bits 3:0.
inline constexpr UINTN NvmeIdentifyFlbas = 26;

/// Secure Erase Settings of Format NVM.
enum NVME_SECURE_ERASE : UINT8 {
  NvmeSesNone = 0,
  NvmeSesUserData = 1,
  NvmeSesCrypto = 2,
};

/// Sanitize actions.
enum NVME_SANITIZE_ACTION : UINT8 {
  NvmeSanitizeBlockErase = 2,
  NvmeSanitizeCryptoErase = 4,
};

/// The sanitize status log page.
inline constexpr UINT8 NvmeSanitizeStatusLogId = 0x81;
inline constexpr UINTN NvmeSanitizeStatusLogSize = 512;

struct [[gnu::packed]] NVME_SANITIZE_STATUS {
  UINT16 Sprog;   ///< Progress of the sanitize under way, out of 65536.
  UINT16 Sstat;   ///< Bits 2:0: NVME_SANITIZE_STATE.
  UINT32 Scdw10;  ///< CDW10 of the last sanitize; its action in bits 2:0.
};
static_assert(sizeof(NVME_SANITIZE_STATUS) == 8);

enum NVME_SANITIZE_STATE : UINT8 {
  NvmeSanitizeNever = 0,
  NvmeSanitizeSucceeded = 1,
  NvmeSanitizeInProgress = 2,
  NvmeSanitizeFailed = 3,
};

inline constexpr UINT8 NvmeSanitizeStateMask = 0x07;

/// Parses the first bytes of a sanitize status log page.
Result<NVME_SANITIZE_STATUS> ReadSanitizeStatus(Bytes LogPage);

/// The namespace that a command addresses. Behind the platform's RAID controller the namespace ids
/// are bit masks, and the command goes to 1 + the lowest set bit; elsewhere Get Log Page and
/// Format NVM go to every namespace and Sanitize, which acts on the whole controller, to none.
UINT32 NvmeCommandNamespace(bool BehindRaidController, UINT32 NamespaceId, UINT8 Opcode);

/// Identify Controller into Data, which holds NvmeIdentifySize bytes.
EFI_STATUS NvmeIdentifyController(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, MutableBytes Data);
/// Identify Namespace into Data, which holds NvmeIdentifySize bytes.
EFI_STATUS NvmeIdentifyNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                                 MutableBytes Data);
/// A log page of Data's size: a multiple of 4 bytes, at most 16 KiB.
EFI_STATUS NvmeGetLogPage(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                          MutableBytes Data, UINT8 LogId);
/// Format NVM of a namespace in the LBA format it has now.
EFI_STATUS NvmeFormat(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                      UINT64 Timeout, NVME_SECURE_ERASE Ses);
/// Starts a sanitize; the device works on it after the command has returned.
EFI_STATUS NvmeSanitize(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru, UINT32 NamespaceId,
                        NVME_SANITIZE_ACTION Action);

/// Whole ranges of sectors through Block I/O, whose errors come back as they are. A buffer that
/// does not meet the device's alignment goes through pages of its own.
class BlockIoSectors final : public SectorAccess {
 public:
  explicit BlockIoSectors(EFI_BLOCK_IO_PROTOCOL& BlockIo) : mBlockIo(BlockIo) {}

  UINT32 SectorSize() const override { return mBlockIo.Media->BlockSize; }
  EFI_STATUS Read(EFI_LBA Lba, MutableBytes Sectors) override;
  EFI_STATUS Write(EFI_LBA Lba, Bytes Sectors) override;

 private:
  bool Aligned(const void* Buffer) const;

  EFI_BLOCK_IO_PROTOCOL& mBlockIo;
};
