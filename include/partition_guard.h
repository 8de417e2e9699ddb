// What the partition table guard shares with the platform: its two trigger signals, the lock box
// that holds its setting back, the SMM store of the backup record, and the codec of the backup
// image.
#pragma once

#include "include/pcds.h"

/// Installed once a boot, once the disks are connected: the guard checks the system disk.
struct QZ_GPT_RESTORE_TRIGGER_PROTOCOL {
  static constexpr EFI_GUID Guid = "74C6326A-D45C-4B33-B3C4-3A0F45B1EDFE"_guid;
};

/// Installed whenever the backup's place is to follow the setup switch again.
struct QZ_GPT_BACKUP_TRIGGER_PROTOCOL {
  static constexpr EFI_GUID Guid = "CFD565A0-4159-4E22-ACB5-8D43256392F2"_guid;
};

/// A one-byte lock box. While it can be restored, the backup stays where it is.
inline constexpr EFI_GUID QZ_GPT_LOCK_BOX_GUID = "37BDFA8C-D7C5-4C3E-86FF-29ED3A578DD7"_guid;

/// The SMM handler that keeps the backup record.
inline constexpr EFI_GUID QZ_GPT_BACKUP_SMM_STORE_GUID =
    "E911467F-347D-4768-B5AD-03428F98C955"_guid;

enum : UINT32 {
  GPT_SMM_STORE_READ = 40,
  GPT_SMM_STORE_WRITE = 41,
};

/// The first byte of every store request: the kind of record.
inline constexpr UINT8 GPT_SMM_STORE_KIND_BACKUP = 2;

/// The room that a read offers for the record.
inline constexpr UINT32 GPT_SMM_STORE_REPLY_ROOM = 20480;

/// The whole message, communicate header included. Each address points into a block of the SMM
/// communication region.
struct GPT_SMM_STORE_MESSAGE {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  EFI_STATUS Status;
  UINT32 Command;
  UINT32 Reserved1;
  UINT64 RequestData;
  UINT32 RequestSize;
  UINT32 Reserved2;
  UINT64 ResultValue;  ///< Of a UINT64.
  UINT64 ReplyBuffer;
  UINT64 ReplySize;  ///< Of a UINT32: in the room, out the bytes given.
};
static_assert(sizeof(GPT_SMM_STORE_MESSAGE) == 80);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, Status) == 24);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, Command) == 32);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, RequestData) == 40);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, RequestSize) == 48);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, ResultValue) == 56);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, ReplyBuffer) == 64);
static_assert(offsetof(GPT_SMM_STORE_MESSAGE, ReplySize) == 72);

inline constexpr UINT64 GPT_SMM_STORE_MESSAGE_LENGTH =
    sizeof(GPT_SMM_STORE_MESSAGE) - offsetof(GPT_SMM_STORE_MESSAGE, Status);
static_assert(GPT_SMM_STORE_MESSAGE_LENGTH == 56);

/// The partition structures that a backup keeps, as one image of this size.
inline constexpr UINT32 GPT_BACKUP_IMAGE_SIZE = 0x4600;

/// Compresses and expands the backup image. The buffers that it returns stay the codec's, valid
/// until its next call.
struct QZ_GPT_IMAGE_CODEC_PROTOCOL {
  static constexpr EFI_GUID Guid = "3B7FF229-70FC-4E8E-8ACE-BAF2B959186C"_guid;

  EFI_STATUS (*Compress)(const void* Image, UINT32 ImageSize, void** Compressed, UINT32* Size);
  EFI_STATUS (*Expand)(const void* Compressed, UINT32 CompressedSize, void** Image, UINT32* Size);
};
