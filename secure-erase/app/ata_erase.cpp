// The ATA security erase: SECURITY ERASE UNIT, normal or enhanced, under the drive's user password.
#include "secure-erase/app/ata_erase.h"

#include "framework/protocol.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/erase_report.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/inventory.h"

EFI_STATUS AtaErase::Identify() {
  Drive = {ProtocolOn<EFI_ATA_PASS_THRU_PROTOCOL>(Record.Controller).ValueOr(nullptr), Record.Port,
           Record.PortMultiplierPort};
  if (Drive.PassThru == nullptr) {
    Message = EraseMessageDeviceError;
    return EFI_DEVICE_ERROR;
  }
  TRY(IdentifyAtaDrive(Drive, IdentifyData));
  ReadAtaSerial(IdentifyData, Serial);
  ReadAtaModel(IdentifyData, Model);
  Password = TRY(SecretBuffer::Allocate(AtaPasswordBytes + 1));
  return EFI_SUCCESS;
}

bool AtaErase::IsSecurityEnabled() const { return IsAtaSecurityEnabled(IdentifyData); }

EFI_STATUS AtaErase::GetPassword() {
  PasswordIsNew = !IsSecurityEnabled();
  const SecretString Typed = TRY(PasswordIsNew ? PromptNewErasePassword() : PromptErasePassword());
  const auto Text = Typed.Text();
  if (Text.empty()) {
    return EFI_SECURITY_VIOLATION;
  }
  // The drive takes the password as bytes; a character outside ASCII keeps its low byte.
  const UINTN Length = std::min(Text.size(), AtaPasswordBytes);
  for (UINTN Index = 0; Index < Length; Index++) {
    Password[Index] = static_cast<UINT8>(Text[Index]);
  }
  Password.Truncate(Length);
  return EFI_SUCCESS;
}

EFI_STATUS AtaErase::Unlock() {
  if (PasswordIsNew) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_UNLOCK, AtaPasswordOwner::User,
                                           Password))) {
    ShowFailureMessage(EraseMessageIncorrectPassword);
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AtaErase::SampleBefore(RedrawnScreen::Kind Screen) {
  const bool WithPattern = UsesPattern(Kind, Record.CapOverwrite);
  InitProgress(Progress, Kind, ErasePhaseBefore);
  Progress.Total = 1;
  RedrawnScreen Sampling(Screen, &Progress);
  TRY(Sampling.Start());
  auto Device = Sectors();
  TRY(BuildSamplePlan(Verification, Progress, Device.SectorSize(), Record.FirstLbaOffset,
                      Record.MaxLba, WithPattern));
  // From the pattern on the drive is changed: an erase that stops now has failed.
  Attempted = true;
  WriteSecureEraseLog(false, ModelText(), SerialText());
  if (WithPattern) {
    TRY(WriteAndCheckPattern(Device, Verification, Progress));
  }
  return ReadSampleHashes(Device, Verification, HashPass::Before, Progress);
}

EFI_STATUS AtaErase::VerifyAfter(RedrawnScreen::Kind Screen, HashPass Pass,
                                 EraseCriterion Criterion) {
  InitProgress(Progress, Kind,
               Pass == HashPass::AfterCrypto ? ErasePhaseCryptoCheck : ErasePhaseAfter);
  Progress.Total = HashesPerSample * Verification.Samples.size() + Verification.Before.size();
  RedrawnScreen Sampling(Screen, &Progress);
  TRY(Sampling.Start());
  auto Device = Sectors();
  TRY(ReadSampleHashes(Device, Verification, Pass, Progress, Verification.PatternUsed));
  TRY(ReadFirstSector(Device, Verification, Record.FirstLbaOffset));
  if (!CheckAfterHashes(Verification, Criterion, Pass, Progress)) {
    Sampling.Stop();
    Ignore(ShowVerificationFailed(Kind));
    Message = EraseMessageNone;
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AtaErase::Finish(EFI_STATUS Result) {
  TRY(Result);
  ReportVerifiedErase(Kind, Record, Verification);
  Done = true;
  WriteSecureEraseLog(true, ModelText(), SerialText());
  // A good erase leaves the drive without a password, and the drive then refuses DISABLE PASSWORD.
  TRY(IdentifyAtaDrive(Drive, IdentifyData));
  if (IsSecurityEnabled() &&
      EFI_ERROR(AtaSecurityPasswordCommand(Drive, ATA_CMD_SECURITY_DISABLE_PASSWORD,
                                           AtaPasswordOwner::User, Password))) {
    ShowFailureMessage(EraseMessageIncorrectPassword);
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS AtaErase::End(EFI_STATUS Result) {
  // Every outcome but the user's leaving is reported. The erase counts as done once it was
  // verified, as the log says, even when the drive then keeps its password.
  if (Attempted || (EFI_ERROR(Result) && Result != EFI_ABORTED)) {
    Ignore(ReportEraseResult(Kind, Done, SerialText(), ModelText()));
  }
  if (Result == EFI_SECURITY_VIOLATION) {
    ShowFailureMessage(EraseMessageGeneric);
  } else if (Result != EFI_VOLUME_CORRUPTED) {
    ShowResultMessage(Result, Message);
  }
  return Result;
}

static EFI_STATUS RunSecurityErase(AtaErase& Erase) {
  TRY(ShowFirstWarning(Erase.Kind));
  TRY(Erase.Identify());
  TRY(Erase.GetPassword());
  TRY(Erase.Unlock());
  const UINT64 Minutes = EstimateEraseMinutes(Erase.IdentifyData, Erase.Kind);
  TRY(ShowSecondWarning(Erase.Kind));
  TRY(Erase.SampleBefore(RedrawnScreen::Kind::Sampling));

  ERASE_TIME_SCREEN Time{Minutes, Erase.ModelText(), Erase.SerialText(), EFI_NOT_STARTED,
                         Erase.Kind};
  RedrawnScreen Clock(RedrawnScreen::Kind::Time, &Time);
  TRY(Clock.Start());
  if (Erase.PasswordIsNew) {
    TRY(AtaSecuritySetPassword(Erase.Drive, AtaPasswordOwner::User, AtaSecurityLevel::High,
                               Erase.Password));
  }
  const EFI_STATUS Erased =
      AtaEraseUnit(Erase.Drive, Erase.Kind == EraseEnhancedSecurity, Erase.Password, Minutes * 60);
  Time.Status = Erased;
  Clock.Stop();
  TRY(Erased);
  return Erase.Finish(Erase.VerifyAfter(RedrawnScreen::Kind::Sampling, HashPass::After,
                                        CriterionOf(Erase.Kind, Erase.Record.CapOverwrite)));
}

EFI_STATUS AtaSecurityErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind) {
  AtaErase Erase(Record, Kind);
  return Erase.End(RunSecurityErase(Erase));
}
