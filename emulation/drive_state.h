// The drive's own non-volatile memory: the 4 KiB state block that outlives power cycles. In the
// machine it is the drive's second virtio function, so a new machine starts from zeros.
#pragma once

#include "emulation/drive_media.h"

inline constexpr UINTN DRIVE_STATE_SIZE = 4096;
inline constexpr UINTN DRIVE_SECURITY_STATE_SIZE = 2048;
inline constexpr UINT64 DRIVE_STATE_SIGNATURE = 0x3145544154535A51;  // "QZSTATE1"

enum DRIVE_SECURITY_FLAGS : UINT8 {
  DRIVE_USER_PASSWORD_SET = 0x01,
  DRIVE_LEVEL_MAXIMUM = 0x02,
  DRIVE_MASTER_PASSWORD_SET = 0x04,
};

enum class SanitizeState : UINT8 { Idle, Running, Completed, Failed };

/// The layout is stored in the machine's state files: append, never move.
struct [[gnu::packed]] DRIVE_STATE_BLOCK {
  UINT64 Signature;
  UINT8 UserPassword[32];
  UINT8 MasterPassword[32];
  UINT16 MasterRevision;
  UINT8 SecurityFlags;
  SanitizeState Sanitize;
  UINT32 SanitizeCommand;  ///< ATA: the feature and pattern; NVMe: CDW10 of the sanitize.
  UINT32 SanitizePattern;
  UINT32 Reserved1;
  UINT64 DataKey;  ///< Stands for the media key: a cryptographic erase replaces it.
  UINT8 Reserved2[DRIVE_STATE_SIZE - DRIVE_SECURITY_STATE_SIZE - 96];
  UINT8 Security[DRIVE_SECURITY_STATE_SIZE];
};
static_assert(sizeof(DRIVE_STATE_BLOCK) == DRIVE_STATE_SIZE);
static_assert(offsetof(DRIVE_STATE_BLOCK, SecurityFlags) == 74);
static_assert(offsetof(DRIVE_STATE_BLOCK, DataKey) == 88);
static_assert(offsetof(DRIVE_STATE_BLOCK, Security) == 2048);

/// The block as the drive last saved it; a new drive's block when it was never saved.
Result<DRIVE_STATE_BLOCK> LoadDriveState(DriveMedia& Store, bool& Fresh);
EFI_STATUS SaveDriveState(DriveMedia& Store, const DRIVE_STATE_BLOCK& State);

/// What a block reads as after a cryptographic erase with Key: noise that no old data survives.
void FillScrambled(UINT64 Key, UINT64 Lba, MutableBytes Block);
