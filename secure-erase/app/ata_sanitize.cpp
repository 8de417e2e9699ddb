// The ATA sanitize: block erase, overwrite, or crypto scramble with a second pass, each left to the
// drive and followed by its status until it completes.
#include "framework/time.h"
#include "secure-erase/app/ata_erase.h"
#include "secure-erase/app/erase_engines.h"

namespace {

enum : UINT16 {
  SanitizeStatus = 0x0000,
  SanitizeCryptoScramble = 0x0011,
  SanitizeBlockErase = 0x0012,
  SanitizeOverwrite = 0x0014,
};

// The signatures that the command set asks for in the LBA registers.
constexpr UINT64 CryptoScrambleKey = 0x000043727970;
constexpr UINT64 BlockEraseKey = 0x0000426B4572;
constexpr UINT64 OverwriteKey = 0x4F5700000000;  // With a pattern of zeros.
constexpr UINT32 OverwritePasses = 1;

// The status block's extended count.
constexpr UINT8 SanitizeCompleted = 0x80;
constexpr UINT8 SanitizeInProgress = 0x40;

constexpr UINT64 DeviceSteps = 0x10000;
constexpr Duration SettleTime = Seconds(60);
constexpr Duration PortSettleTime = Seconds(1);
constexpr Duration PollInterval = Seconds(120);
/// A sanitize may run for hours; one that never ends is a failure, not a hang for ever.
constexpr Duration LongestSanitize = Minutes(72 * 60);

Result<UINT16> FeatureOf(UINT32 Kind) {
  switch (Kind) {
    case EraseSanitizeBlock:
      return SanitizeBlockErase;
    case EraseSanitizeOverwrite:
      return SanitizeOverwrite;
    case EraseSanitizeCrypto:
      return SanitizeCryptoScramble;
    default:
      return EFI_UNSUPPORTED;
  }
}

Result<EFI_ATA_STATUS_BLOCK> AtaSanitize(const AtaPort& Drive, UINT16 Feature) {
  UINT64 Lba = 0;
  UINT32 Count = 0;
  switch (Feature) {
    case SanitizeCryptoScramble:
      Lba = CryptoScrambleKey;
      break;
    case SanitizeBlockErase:
      Lba = BlockEraseKey;
      break;
    case SanitizeOverwrite:
      Lba = OverwriteKey;
      Count = OverwritePasses;
      break;
    default:
      break;
  }
  return AtaSendCommand(
      Drive,
      AtaCommandBlock(ATA_CMD_SANITIZE_DEVICE, Drive.PortMultiplierPort, Lba, Count, Feature),
      EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA);
}

/// A crypto scramble may already be complete when the command returns; the others must be running.
bool SanitizeStarted(UINT32 Kind, const EFI_ATA_STATUS_BLOCK& Status, bool SecondPass) {
  const UINT8 State = Status.AtaSectorCountExp;
  return (State & SanitizeInProgress) != 0 ||
         (Kind == EraseSanitizeCrypto && !SecondPass && (State & SanitizeCompleted) != 0);
}

/// Asks the drive how far it has come until it reports completion.
EFI_STATUS PollSanitize(const AtaPort& Drive, ERASE_PROGRESS& Progress) {
  const Stopwatch Watch;
  while (Watch.Elapsed() < LongestSanitize) {
    Sleep(PollInterval);
    const auto Status = AtaSanitize(Drive, SanitizeStatus);
    if (!Status) {
      return EFI_DEVICE_ERROR;
    }
    if ((Status->AtaSectorCountExp & SanitizeCompleted) != 0) {
      Progress.Current = 100 * DeviceSteps;
      return EFI_SUCCESS;
    }
    Progress.Current =
        100 * (UINT64{Status->AtaSectorNumber} | (UINT64{Status->AtaCylinderLow} << 8));
  }
  return EFI_TIMEOUT;
}

EFI_STATUS RunSanitizePass(AtaErase& Erase, UINT16 Feature, bool SecondPass) {
  const auto Started = AtaSanitize(Erase.Drive, Feature);
  if (!Started || !SanitizeStarted(Erase.Kind, *Started, SecondPass)) {
    return EFI_DEVICE_ERROR;
  }
  if (SecondPass) {
    Erase.Record.SanitizeStage = 2;
  }
  Sleep(SettleTime);
  return PollSanitize(Erase.Drive, Erase.Progress);
}

Result<UINT16> SecondPassOf(const ERASE_DRIVE_RECORD& Record) {
  if (Record.CapBlockErase) {
    return SanitizeBlockErase;
  }
  if (Record.CapOverwrite) {
    return SanitizeOverwrite;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS RunCryptoSecondPass(AtaErase& Erase) {
  TRY(Erase.VerifyAfter(RedrawnScreen::Kind::Sanitize, HashPass::AfterCrypto,
                        EraseCriterion::ChangedOrZero));
  const UINT16 Feature = TRY(SecondPassOf(Erase.Record));
  if (Erase.Record.CapOverwrite) {
    Ignore(Erase.Drive.PassThru->ResetPort(Erase.Drive.PassThru, Erase.Drive.Port));
  }
  Sleep(PortSettleTime);
  InitProgress(Erase.Progress, Erase.Kind, ErasePhaseDeviceWork);
  Erase.Progress.Total = DeviceSteps;
  RedrawnScreen Screen(RedrawnScreen::Kind::Sanitize, &Erase.Progress);
  TRY(Screen.Start());
  return RunSanitizePass(Erase, Feature, /*SecondPass=*/true);
}

EFI_STATUS RunSanitize(AtaErase& Erase) {
  const UINT16 Feature = TRY(FeatureOf(Erase.Kind));
  TRY(ShowFirstWarning(Erase.Kind));
  TRY(Erase.Identify());
  TRY(Erase.GetPassword());
  TRY(Erase.Unlock());
  TRY(ShowSecondWarning(Erase.Kind));
  TRY(Erase.SampleBefore(RedrawnScreen::Kind::Sanitize));

  {
    InitProgress(Erase.Progress, Erase.Kind, ErasePhaseDeviceWork);
    Erase.Progress.Total = DeviceSteps;
    RedrawnScreen Screen(RedrawnScreen::Kind::Sanitize, &Erase.Progress);
    TRY(Screen.Start());
    if (Erase.PasswordIsNew) {
      TRY(AtaSecuritySetPassword(Erase.Drive, AtaPasswordOwner::User, AtaSecurityLevel::High,
                                 Erase.Password));
    }
    TRY(RunSanitizePass(Erase, Feature, /*SecondPass=*/false));
  }
  if (Erase.Kind == EraseSanitizeCrypto) {
    TRY(RunCryptoSecondPass(Erase));
  }
  return Erase.Finish(Erase.VerifyAfter(RedrawnScreen::Kind::Sanitize, HashPass::After,
                                        CriterionOf(Erase.Kind, Erase.Record.CapOverwrite)));
}

}  // namespace

EFI_STATUS AtaSanitizeErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind) {
  AtaErase Erase(Record, Kind);
  return Erase.End(RunSanitize(Erase));
}
