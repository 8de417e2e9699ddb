// The boot-time unlock of a protected ATA drive, the screens that the other unlock flows share,
// and the password digests that let a frozen drive be checked without a command.
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "drive-password/driver/drive_password.h"
#include "drive-password/lib/dialogs.h"
#include "framework/hardware.h"
#include "framework/pci.h"
#include "framework/time.h"
#include "framework/variable.h"
#include "include/pcds.h"

namespace {

constexpr UINT8 UnlockCommand = 0xF2;
constexpr UINT8 KindUser = 0;
constexpr UINT8 KindMaster = 1;
constexpr UINT8 KindNone = 2;

EFI_STATUS ShowMessage(EFI_STRING_ID ButtonId, EFI_STRING_ID LineId) {
  const EFI_STRING_ID Lines[] = {LineId};
  return ShowDialogByStringIds(StrBlank, Lines, ButtonId);
}

bool CountExpired(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, const DRIVE_ENTRY& Drive,
                  ATA_IDENTIFY_DATA& Identify) {
  return !EFI_ERROR(
             AtaIdentifyDevice(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, Identify)) &&
         (Identify.Words[ATA_WORD_SECURITY] & ATA_SECURITY_COUNT_EXPIRED) != 0;
}

/// What one typed password became: the bytes sent to the drive.
Result<SecretBuffer> PasswordToSend(const DRIVE_ENTRY& Drive, StringView Typed) {
  if (Drive.State.Automatic == 0) {
    auto Ascii = TRY(SecretBuffer::Allocate(DRIVE_PASSWORD_SIZE));
    for (UINTN Index = 0; Index < std::min(Typed.size(), DRIVE_PASSWORD_SIZE); Index++) {
      Ascii[Index] = static_cast<UINT8>(Typed[Index]);
    }
    return Ascii;
  }
  // An automatic drive's master password is the administrator credential's derived form.
  return DeriveCredential(Typed);
}

enum class Attempt : UINT8 { Unlocked, Failed, Exhausted };

struct UnlockOutcome {
  Attempt Result;
  UINT8 Kind;
};

UnlockOutcome TryUnlockCommands(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                                ATA_IDENTIFY_DATA& Identify, Bytes Password, bool& UserExhausted) {
  if (Drive.State.Automatic == 0) {
    if (!EFI_ERROR(AtaSecurityDataOut(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, KindUser,
                                      Password, UnlockCommand))) {
      return {Attempt::Unlocked, KindUser};
    }
    if (CountExpired(AtaPassThru, Drive, Identify)) {
      UserExhausted = true;
      return {Attempt::Exhausted, KindUser};
    }
  }
  if (!EFI_ERROR(AtaSecurityDataOut(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, KindMaster,
                                    Password, UnlockCommand))) {
    return {Attempt::Unlocked, KindMaster};
  }
  if (CountExpired(AtaPassThru, Drive, Identify)) {
    return {Attempt::Exhausted, KindMaster};
  }
  return {Attempt::Failed, KindMaster};
}

/// After a password worked: the new state, and for a drive that is open now the records that
/// later checks and the resume need.
bool FinishUnlock(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                  ATA_IDENTIFY_DATA& Identify, StringView Typed, Bytes Password, UINT8 Kind) {
  PlaySuccessTone();
  Ignore(ShowCorrectPasswordNotice());
  const bool Automatic = Drive.State.Automatic != 0;
  if (!EFI_ERROR(AtaIdentifyDevice(AtaPassThru, Drive.Port, Drive.PortMultiplierPort, Identify))) {
    Drive.State = DecodeAtaSecurityState(Identify);
  }
  // The drive's identity stays in the automatic record: its generated user password is still set,
  // and only a disable of that password takes the drive out of automatic mode.
  Drive.State.AdminUnlocked = Automatic ? 1 : 0;
  Drive.State.UnlockKind = Kind;
  if (Drive.State.Enabled == 0 || Drive.State.Locked != 0) {
    return false;
  }
  Ignore(AddAtaS3Record(Drive.Controller, Drive.Port, Drive.PortMultiplierPort, Password, Kind));
  StorePasswordDigest(Drive, Typed, Kind);
  return true;
}

}  // namespace

bool PromptAllowed() { return GetPcd(PcdDrivePasswordPrompt) && !GetPcd(PcdConfigurationChanged); }

Result<SecretString> PromptDrivePassword(StringView DriveName, EFI_STRING_ID PromptId) {
  if (!DriveLock().PopupsPresent) {
    return EFI_NOT_STARTED;
  }
  const String Title = GetModuleString(StrPromptTitle).ValueOr(String());
  StringList Lines;
  TRY(Lines.Add(DriveName.substr(0, DriveNameLength - 1)));
  TRY(Lines.Add(GetModuleString(StrBlank)));
  TRY(Lines.Add(GetModuleString(PromptId)));
  return ShowInputBox(Title.CStr(), Lines, /*Masked=*/true, DRIVE_PASSWORD_SIZE);
}

EFI_STATUS ShowIncorrectPasswordBox() { return ShowMessage(StrOk, StrIncorrect); }

EFI_STATUS ShowCorrectPasswordNotice() {
  ScreenLines Lines;
  TRY(Lines.Add(GetModuleString(StrCorrect)));
  const String Title = GetModuleString(StrBlank).ValueOr(String());
  TRY(ShowLines(Title.CStr(), Lines));
  Stall(Milliseconds(500));
  return EFI_SUCCESS;
}

void HaltPasswordRequired() {
  Ignore(SetPcd(PcdErrorScreenActive, true));
  ScreenLines Lines;
  Ignore(Lines.Add(GetModuleString(StrPasswordRequired)));
  Ignore(Lines.Add(GetModuleString(StrPowerOff)));
  Ignore(ShowLines(u"", Lines));
  CpuDeadLoop();
}

EFI_STATUS ReportUnlockFailure(const DRIVE_ENTRY* Drive, bool UserPasswordExhausted) {
  if (Drive != nullptr && Drive->State.Locked == 0) {
    HaltPasswordRequired();
  }
  return ShowMessage(StrContinueLocked, UserPasswordExhausted ? StrUserExhausted : StrPowerCycle);
}

Result<FixedString<12>> DigestVariableOf(const DRIVE_ENTRY& Drive) {
  auto* Pci = TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Drive.Controller));
  const PciLocation Where = TRY(GetPciLocation(*Pci));
  return DigestVariableName(Where.Bus, Where.Device, Where.Function, Drive.Port,
                            Drive.PortMultiplierPort);
}

Result<UINT8> VerifyPasswordDigest(const DRIVE_ENTRY& Drive, StringView Password) {
  const auto Name = TRY(DigestVariableOf(Drive));
  const auto Input = TRY(DigestInput(Password));
  Secret<std::array<UINT8, 32>> Digest{};
  TRY(HashSha256(Input, Digest));
  const auto Stored = TRY(GetVariable({Name.CStr(), QZ_SETUP_VARIABLE_GUID}));
  if (Stored.size() != PASSWORD_DIGEST_RECORD_SIZE) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!SameBytes(Bytes(Stored).first(32), Digest)) {
    return EFI_SECURITY_VIOLATION;
  }
  return Stored[32];
}

void StorePasswordDigest(const DRIVE_ENTRY& Drive, StringView Password, UINT8 Kind) {
  const auto Name = DigestVariableOf(Drive);
  const auto Input = DigestInput(Password);
  if (!Name || !Input) {
    return;
  }
  Secret<std::array<UINT8, PASSWORD_DIGEST_RECORD_SIZE>> Record{};
  if (EFI_ERROR(HashSha256(*Input, MutableBytes(Record).first(32)))) {
    return;
  }
  Record[32] = Kind == KindMaster ? 1 : 0;
  Ignore(SetVariable({Name->CStr(), QZ_SETUP_VARIABLE_GUID}, VARIABLE_NV_BS, Record));
}

void UnlockAtaDriveAtBoot(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                          ATA_IDENTIFY_DATA& Identify) {
  if (!PromptAllowed()) {
    return;
  }
  const UiScope Scope;
  // The prompt runs at the application level and the level stays so afterwards, as the boot
  // flow that called the notify expects.
  gBS->RestoreTPL(TPL_APPLICATION);

  UINTN Tries = 0;
  bool UserExhausted = false;
  bool Done = false;
  bool Escaped = false;
  while (!Done && !Escaped) {
    auto Typed = PromptDrivePassword(Drive.NameText(), StrEnterUserPasswordDot);
    if (!Typed) {
      Escaped = Typed.Status() == EFI_ABORTED;
      // A prompt that keeps failing counts as a try, so that the boot cannot hang on it.
      if (!Escaped && (Typed.Status() == EFI_NOT_STARTED || ++Tries >= 2)) {
        break;
      }
      continue;
    }
    UnlockOutcome Outcome{Attempt::Failed, KindNone};
    auto Password = PasswordToSend(Drive, Typed->Text());
    if (Password) {
      if (Drive.State.Automatic != 0) {
        Drive.State.AdminUnlocked = 1;
      }
      if (Drive.State.Frozen == 0) {
        Outcome = TryUnlockCommands(AtaPassThru, Drive, Identify, *Password, UserExhausted);
      } else if (const auto Kind = VerifyPasswordDigest(Drive, Typed->Text())) {
        Outcome = {Attempt::Unlocked, *Kind};
      }
    }
    if (Outcome.Result == Attempt::Unlocked) {
      Done = FinishUnlock(AtaPassThru, Drive, Identify, Typed->Text(), *Password, Outcome.Kind);
      continue;
    }
    PlayFailureTone();
    if (Outcome.Result == Attempt::Failed && ++Tries < 2) {
      Ignore(ShowIncorrectPasswordBox());
      continue;
    }
    Ignore(ReportUnlockFailure(&Drive, UserExhausted));
    Done = true;
  }
  if (Escaped && Drive.State.Locked == 0) {
    HaltPasswordRequired();
  }
}
