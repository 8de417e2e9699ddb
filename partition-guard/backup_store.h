// The backup record's two stores: the variable QZ_GptBackupNvramVariable, or the platform's SMM
// store when the platform's status gate is open; and the backup events reported to the platform.
#pragma once

#include "include/variables.h"
#include "partition-guard/backup_record.h"
#include "partition-guard/gpt_layout.h"

inline constexpr VariableName GptBackupVariable{u"QZ_GptBackupNvramVariable",
                                                QZ_SETUP_VARIABLE_GUID};

enum GPT_BACKUP_EVENT : UINT8 {
  GptEventBackupSaved = 46,
  GptEventBackupRestored = 47,
};

/// The SHA-256 of the image that the system disk's structures give now.
Result<Sha256Digest> BuildGptImageDigest();
Result<Sha256Digest> DigestOfImage(const GptImage& Image);

/// Records the system disk's table in the variable. EFI_UNSUPPORTED for a table that the image
/// cannot restore exactly and for a disk without an identity; nothing is stored on any failure.
EFI_STATUS CreateGptBackup();

/// The record as stored, unchecked: from the SMM store when the gate is open, else the variable.
Result<Buffer> ReadGptBackupRecord();

/// Kind, then Data, as a write request to the SMM store; no data deletes the record.
EFI_STATUS WriteGptSmmStore(UINT8 Kind, Bytes Data);

/// One exchange with the store. Result receives the handler's result value; the reply is copied
/// into Reply as far as it fits, and ReplySize is set to the size that the handler gave.
EFI_STATUS GptSmmStoreRequest(UINT32 Command, Bytes Request, UINT64& Result, MutableBytes Reply,
                              UINT32& ReplySize);

void ReportGptEvent(UINT8 Event, UINT8 Value);
