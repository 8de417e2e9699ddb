// PartitionTableGuardDxe: the two triggers, the decision flow that compares the system disk with
// its backup, and the prompts and the restore that follow from it.
#pragma once

#include "include/variables.h"
#include "partition-guard/backup_record.h"

/// Byte 0: the feature switch of setup. Byte 1 is kept as it is.
inline constexpr VariableName GptSaveRestoreVariable{u"QZ_GptSaveRestore", QZ_SETUP_VARIABLE_GUID};
/// 0 or missing: ask before a restore; anything else: restore without asking.
inline constexpr VariableName GptRecoveryPolicyVariable{u"QZ_MbrGptRecoveryPolicy",
                                                        QZ_SETUP_VARIABLE_GUID};
/// Written at every check, volatile: 1 when the system disk holds a valid GPT afterwards.
inline constexpr VariableName GptValidVariable{u"F0B49B86", QZ_SETUP_VARIABLE_GUID};

inline constexpr UINTN GptSaveRestoreSize = 2;

EFI_STATUS GptGuardDriverEntry();

void OnGptBackupTrigger();
EFI_STATUS MigrateBackupToSmmStore();

/// The check of the restore trigger, once a boot.
void RunGptGuard();

bool IsGptRecoveryPolicyPrompt();

/// Choice 1, 2 or 3 from the first character of the text.
bool ParseGptChoiceDigit(const CHAR16* Text, UINT16 Length, UINT8* Choice);

/// Asks until a valid digit is typed. Up to six string ids; a 0 id ends them.
Result<UINT8> AskGptChoice(std::span<const EFI_STRING_ID> Ids);

EFI_STATUS PromptDifferentGpt(bool& ResetNeeded);
EFI_STATUS PromptDiskChanged(bool& ResetNeeded, std::span<UINT8, GptSaveRestoreSize> Current);
EFI_STATUS RestoreCorruptedGpt(bool& ResetNeeded);

/// True only when every structure was written and flushed; nothing is written unless the record,
/// its image and the disk agree.
bool RestoreGptFromBackup();
