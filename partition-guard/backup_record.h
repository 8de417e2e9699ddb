// The backup record: a 64-byte header that names the disk and checks the data, followed by the
// compressed backup image. Stored as it is in a variable or in the platform's SMM store.
#pragma once

#include "framework/memory.h"

inline constexpr UINTN GPT_DISK_IDENTITY_SIZE = 20;
inline constexpr UINTN SHA256_DIGEST_SIZE = 32;

using DiskIdentity = std::array<UINT8, GPT_DISK_IDENTITY_SIZE>;
using Sha256Digest = std::array<UINT8, SHA256_DIGEST_SIZE>;

struct [[gnu::packed]] GPT_BACKUP_RECORD {
  UINT32 Crc32;  ///< Of the compressed image.
  DiskIdentity Identity;
  Sha256Digest Sha256;  ///< Of the image before compression.
  UINT64 CompressedSize;
};
static_assert(sizeof(GPT_BACKUP_RECORD) == 64);
static_assert(offsetof(GPT_BACKUP_RECORD, Identity) == 4);
static_assert(offsetof(GPT_BACKUP_RECORD, Sha256) == 24);
static_assert(offsetof(GPT_BACKUP_RECORD, CompressedSize) == 56);

/// A record that passed its checks, viewed in the bytes that it was read from.
struct ParsedBackupRecord {
  GPT_BACKUP_RECORD Header;
  Bytes Compressed;
};

/// EFI_VOLUME_CORRUPTED unless the bytes are exactly the header and CompressedSize bytes of data
/// whose CRC the header holds; such a record counts as no backup.
Result<ParsedBackupRecord> ParseGptBackupRecord(Bytes Record);

/// The header and the data, with the data's CRC filled in.
Result<Buffer> BuildGptBackupRecord(const DiskIdentity& Identity, const Sha256Digest& Digest,
                                    Bytes Compressed);
