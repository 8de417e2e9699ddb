// The check at the restore trigger: one case from what the disk and the backup say, then the state
// for the platform, and a cold reset after a restore that left a valid table.
#include "boot-options/lib/boot_filter.h"
#include "common/cmos.h"
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/event.h"
#include "partition-guard/backup_store.h"
#include "partition-guard/disk_access.h"
#include "partition-guard/guard_state.h"
#include "partition-guard/partition_guard.h"
#include "partition-guard/system_disk.h"
#include "secure-erase/lib/popups.h"
#include "strings/partition_guard.h"

namespace {

namespace Str = PartitionGuardStr;

constexpr UINTN MostChoiceLines = 6;
constexpr UINT8 FastBootBit = 0x01;

enum class GuardCase : UINT8 { Nothing, Create, SwitchOff, DiskChanged, Different, Corrupted };

struct GuardRun {
  std::array<UINT8, GptSaveRestoreSize> AsRead{};
  std::array<UINT8, GptSaveRestoreSize> Current{};
  UINTN Size = 0;
  UINT8 GptValid = 0;
  bool ResetNeeded = false;
};

EFI_STATUS ReadSaveRestore(GuardRun& Run) {
  UINTN Size = Run.AsRead.size();
  TRY(gRT->GetVariable(GptSaveRestoreVariable.Name, &GptSaveRestoreVariable.Vendor, nullptr, &Size,
                       Run.AsRead.data()));
  if (Size == 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Run.Size = Size;
  Run.Current = Run.AsRead;
  return EFI_SUCCESS;
}

/// A record that is missing, or fails its size and CRC test, is no backup; the read's other
/// failures end the check.
Result<std::optional<Buffer>> ReadCheckedRecord() {
  auto Stored = ReadGptBackupRecord();
  if (Stored.Status() == EFI_NOT_FOUND) {
    return std::optional<Buffer>();
  }
  TRY(Stored.Status());
  if (!ParseGptBackupRecord(*Stored)) {
    return std::optional<Buffer>();
  }
  return std::optional<Buffer>(*std::move(Stored));
}

const GPT_BACKUP_RECORD* HeaderOf(const std::optional<Buffer>& Record) {
  return Record ? reinterpret_cast<const GPT_BACKUP_RECORD*>(Record->data()) : nullptr;
}

GuardCase ChooseCase(const GPT_BACKUP_RECORD* Record) {
  const GptCheck Check = CheckSystemGpt();
  // A table that could not be read is left alone: it may be whole.
  if (Check == GptCheck::Unreadable) {
    return GuardCase::Nothing;
  }
  const bool Valid = Check == GptCheck::Valid;
  if (Record == nullptr) {
    return Valid ? GuardCase::Create : GuardCase::SwitchOff;
  }
  if (!Valid) {
    return DiskIdentityMatches(*Record) ? GuardCase::Corrupted : GuardCase::SwitchOff;
  }
  const auto Digest = BuildGptImageDigest();
  if (!Digest) {
    return GuardCase::Nothing;
  }
  if (!DiskIdentityMatches(*Record)) {
    return GuardCase::DiskChanged;
  }
  return *Digest == Record->Sha256 ? GuardCase::Nothing : GuardCase::Different;
}

void RunPromptedCase(GuardCase Case, GuardRun& Run) {
  const UiScope Screens;
  const TplScope Lowered(TPL_APPLICATION);
  if (Case == GuardCase::DiskChanged) {
    Ignore(PromptDiskChanged(Run.ResetNeeded, Run.Current));
  } else if (Case == GuardCase::Different) {
    Ignore(PromptDifferentGpt(Run.ResetNeeded));
  } else {
    Ignore(RestoreCorruptedGpt(Run.ResetNeeded));
  }
}

void RunCase(GuardCase Case, GuardRun& Run) {
  switch (Case) {
    case GuardCase::Create:
      Ignore(CreateGptBackup());
      break;
    case GuardCase::SwitchOff:
      Run.Current[0] = 0;
      break;
    case GuardCase::Nothing:
      break;
    default:
      RunPromptedCase(Case, Run);
      return;
  }
  // The screens' scope is ended after every check, a check without a prompt included.
  EndUiScope();
}

/// The system disk is gone. In the platform's special state a switched-on guard asks for a full
/// boot, in which the disk may come back; otherwise the feature goes off.
void HandleMissingDisk(GuardRun& Run) {
  if (IsPlatformSpecialStateActive() && Run.AsRead[0] == 1) {
    const UINT8 State = ReadRtcCmosRegister(CmosPlatformStateRegister);
    WriteRtcCmosRegister(CmosPlatformStateRegister, State & ~FastBootBit);
    UpdateCmosChecksum();
    Run.ResetNeeded = true;
    return;
  }
  Run.Current[0] = 0;
  Run.GptValid = 0;
}

void Finish(GuardRun& Run) {
  if (Run.Current != Run.AsRead) {
    Ignore(SetVariable(GptSaveRestoreVariable, VARIABLE_NV_BS_RT,
                       std::span(Run.Current).first(Run.Size)));
  }
  Ignore(SetVariable(GptValidVariable, VARIABLE_BS_RT, AsBytes(Run.GptValid)));
  if (Run.ResetNeeded) {
    ResetSystem(EfiResetCold);
  }
}

/// The check itself; it ends with the state published by Finish.
void CheckSystemDisk(GuardRun& Run) {
  if (EFI_ERROR(ReadSaveRestore(Run))) {
    return;
  }
  std::optional<Buffer> Record;
  if (Run.Current[0] != 0) {
    auto Read = ReadCheckedRecord();
    if (!Read) {
      return;
    }
    Record = *std::move(Read);
  }
  if (!SystemDisk().Known() && EFI_ERROR(LocateSystemDisk(HeaderOf(Record)))) {
    HandleMissingDisk(Run);
    return;
  }
  if (Run.Current[0] != 0) {
    RunCase(ChooseCase(HeaderOf(Record)), Run);
  }
  Run.GptValid = IsSystemGptValid() ? 1 : 0;
}

UINT8 AskedChoice(QZ_POPUP_DIALOG_PROTOCOL& Popup, const CHAR16* Title,
                  const std::array<const CHAR16*, MostChoiceLines>& Lines) {
  while (true) {
    UINT16 Length = 0;
    CHAR16* Typed = nullptr;
    const EFI_STATUS Status = Popup.InputBox(Title, MostChoiceLines, Lines.data(),
                                             /*Masked=*/false, /*MaxLength=*/1, &Length, &Typed);
    const String Text = String::Adopt(Typed);
    UINT8 Choice = 0;
    if (!EFI_ERROR(Status) && ParseGptChoiceDigit(Text.CStr(), Length, &Choice)) {
      return Choice;
    }
  }
}

bool RestoreAndCheck() { return RestoreGptFromBackup() && IsSystemGptValid(); }

}  // namespace

void RunGptGuard() {
  ImageState<GuardState>().RestoreTrigger.Close();
  GuardRun Run;
  CheckSystemDisk(Run);
  Finish(Run);
}

bool IsGptRecoveryPolicyPrompt() {
  const auto Policy = GetVariableWithMinimumSize(GptRecoveryPolicyVariable, 1);
  return !Policy || (*Policy)[0] == 0;
}

bool ParseGptChoiceDigit(const CHAR16* Text, UINT16 Length, UINT8* Choice) {
  if (Text == nullptr || Choice == nullptr || Length == 0) {
    return false;
  }
  if (Text[0] < u'1' || Text[0] > u'3') {
    return false;
  }
  *Choice = static_cast<UINT8>(Text[0] - u'0');
  return true;
}

Result<UINT8> AskGptChoice(std::span<const EFI_STRING_ID> Ids) {
  auto* Popup = TRY(LocateCached<QZ_POPUP_DIALOG_PROTOCOL>());
  Vector<String> Texts;
  for (const EFI_STRING_ID Id : Ids.first(std::min(Ids.size(), MostChoiceLines))) {
    if (Id == 0) {
      break;
    }
    auto Text = GetModuleString(Id);
    if (!Text || EFI_ERROR(Texts.Append(*std::move(Text)))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  auto Title = GetModuleString(Str::Title);
  if (!Title) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::array<const CHAR16*, MostChoiceLines> Lines{};
  for (UINTN Index = 0; Index < Texts.size(); Index++) {
    Lines[Index] = Texts[Index].CStr();
  }
  return AskedChoice(*Popup, Title->CStr(), Lines);
}

EFI_STATUS PromptDifferentGpt(bool& ResetNeeded) {
  UINT8 Choice = 2;
  if (IsGptRecoveryPolicyPrompt()) {
    constexpr EFI_STRING_ID Lines[] = {Str::ValidButDifferent, Str::Blank,
                                       Str::SelectOption,      Str::ChoiceBackupDisk,
                                       Str::ChoiceRestoreDisk, Str::ChoiceNoAction};
    Choice = TRY(AskGptChoice(Lines));
  }
  if (Choice == 1) {
    return CreateGptBackup();
  }
  if (Choice == 2) {
    GuardState& State = ImageState<GuardState>();
    State.AskBeforeRestore = false;
    const EFI_STATUS Status = RestoreCorruptedGpt(ResetNeeded);
    State.AskBeforeRestore = true;
    return Status;
  }
  ResetNeeded = false;
  return EFI_SUCCESS;
}

EFI_STATUS PromptDiskChanged(bool& ResetNeeded, std::span<UINT8, GptSaveRestoreSize> Current) {
  constexpr EFI_STRING_ID Lines[] = {Str::DiskChanged,   Str::Blank,
                                     Str::SelectOption,  Str::ChoiceBackupNewDisk,
                                     Str::ChoiceDisable, Str::ChoiceNoAction};
  const UINT8 Choice = TRY(AskGptChoice(Lines));
  ResetNeeded = false;
  if (Choice == 1) {
    return CreateGptBackup();
  }
  if (Choice == 2) {
    // The setting trigger deletes the backup when it next finds the switch off.
    Current[0] = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RestoreCorruptedGpt(bool& ResetNeeded) {
  const bool Prompting = IsGptRecoveryPolicyPrompt();
  if (ImageState<GuardState>().AskBeforeRestore && Prompting) {
    constexpr EFI_STRING_ID Lines[] = {Str::Corrupted, Str::OverwriteQuestion, Str::Blank};
    constexpr EFI_STRING_ID Buttons[] = {Str::Yes, Str::No};
    const auto Answer = ShowChoicePopupByStringIds(Str::Title, Lines, Buttons, /*DefaultButton=*/1);
    if (Answer && *Answer == 0) {
      ResetNeeded = RestoreAndCheck();
    }
    return Answer.Status();
  }
  // A restore that leaves no valid table ends without a reset, so that it cannot loop.
  ResetNeeded = RestoreAndCheck();
  if (ResetNeeded && !Prompting) {
    constexpr EFI_STRING_ID Notice[] = {Str::Recovered};
    Ignore(ShowPopupByStringIds(Str::RecoveryTitle, DIALOG_WAIT{1, 15}, Str::EnterKey, Notice));
  }
  return ResetNeeded ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
