// The NVMe engines: Format NVM for kinds 0 to 2 and Sanitize for kinds 5 and 7, each verified by
// sampling through the namespace's Block I/O, with the Opal password asked first and the drive
// reverted to its factory Opal state after a verified erase.
#include "secure-erase/app/nvme_erase.h"

#include "framework/protocol.h"
#include "secure-erase/app/block_io_erase.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/erase_report.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/opal_link.h"

namespace {

constexpr UINT64 CryptoFormatMinutes = 10;
constexpr UINT64 FormatMinutes = 5;
constexpr UINT64 SanitizeProgressUnits = 65536;
constexpr UINT64 Hundredths = 100;
constexpr Duration SanitizePollInterval = Seconds(1);
constexpr UINTN NvmeModelCharacters = 40;
constexpr UINTN NvmeSerialCharacters = 20;

/// An NVMe erase: the controller, its identity and the Opal password besides.
struct NvmeErase : BlockIoErase {
  NvmeErase(ERASE_DRIVE_RECORD& Drive, UINT32 EraseKind) : BlockIoErase(Drive, EraseKind) {
    Model.Append(StringView(Drive.Model, std::min(Drive.ModelLength, NvmeModelCharacters)));
    Serial.Append(AsciiView(Drive.Serial, std::min(Drive.SerialLength, NvmeSerialCharacters)));
  }

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru = nullptr;
  Buffer Identify;
  OpalPassword Password;
};

/// The warnings and the password, then the controller's identity. Nothing is sent to the drive
/// before the user has agreed twice.
EFI_STATUS Prepare(NvmeErase& Erase) {
  auto PassThru = ProtocolOn<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Erase.Record.Controller);
  if (!PassThru || Erase.Record.BlockIo == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  Erase.PassThru = *PassThru;
  TRY(ShowFirstWarning(Erase.Kind));
  Erase.Password = TRY(VerifyOpalPassword(Erase.Record));
  TRY(ShowSecondWarning(Erase.Kind));
  Erase.Identify = TRY(Buffer::Allocate(NvmeIdentifySize));
  return NvmeIdentifyController(*Erase.PassThru, Erase.Identify);
}

/// Only a verified erase is recorded as a success.
EFI_STATUS Conclude(NvmeErase& Erase, RedrawnScreen& Screen, HashPass Pass, UINT32 CriterionKind) {
  if (!TRY(SampleAfter(Erase, Screen, ErasePhaseAfter, Pass, CriterionKind))) {
    return VerificationFailed(Erase);
  }
  Erase.Done = true;
  WriteSecureEraseLog(true, Erase.Model, Erase.Serial);
  RevertOpal(Erase.Record, Erase.Password);
  ReportVerifiedErase(Erase.Kind, Erase.Record, Erase.State);
  return EFI_SUCCESS;
}

/// The status code for everything but an erase that the user called off, and the failure message
/// unless one was shown already.
EFI_STATUS Finish(NvmeErase& Erase, EFI_STATUS Result) {
  if (Result != EFI_ABORTED) {
    Ignore(ReportEraseResult(Erase.Kind, Erase.Done, Erase.Serial, Erase.Model));
  }
  if (!Erase.MessageShown) {
    ShowResultMessage(Result, EraseMessageNone);
  }
  return Result;
}

// --- Format NVM

Result<NVME_SECURE_ERASE> SesOf(UINT32 Kind) {
  switch (Kind) {
    case EraseFormatNoSecureErase:
      return NvmeSesNone;
    case EraseFormatUserData:
      return NvmeSesUserData;
    case EraseFormatCrypto:
      return NvmeSesCrypto;
    default:
      return EFI_UNSUPPORTED;
  }
}

/// One format pass, with the time screen while the drive works.
EFI_STATUS FormatPass(NvmeErase& Erase, RedrawnScreen& Sampling, RedrawnScreen& Time,
                      NVME_SECURE_ERASE Ses) {
  Sampling.Stop();
  TRY(Time.Start());
  const EFI_STATUS Status = FormatAllNamespaces(Erase.Record, Erase.Identify, *Erase.PassThru, Ses);
  Time.Stop();
  return Status;
}

EFI_STATUS RunFormat(NvmeErase& Erase) {
  NVME_SECURE_ERASE Ses = TRY(SesOf(Erase.Kind));
  TRY(Prepare(Erase));
  RedrawnScreen Sampling(RedrawnScreen::Kind::Sampling, &Erase.Progress);
  TRY(SampleBefore(Erase, Sampling));

  ERASE_TIME_SCREEN TimeScreen{
      .EstimatedMinutes = Erase.Kind == EraseFormatCrypto ? CryptoFormatMinutes : FormatMinutes,
      .Model = Erase.Model,
      .Serial = Erase.Serial,
      .Kind = Erase.Kind};
  RedrawnScreen Time(RedrawnScreen::Kind::Time, &TimeScreen);
  if (Erase.Kind == EraseFormatCrypto) {
    // The crypto erase must have changed every sample before the user data erase clears them.
    TRY(FormatPass(Erase, Sampling, Time, NvmeSesCrypto));
    if (!TRY(SampleAfter(Erase, Sampling, ErasePhaseCryptoCheck, HashPass::AfterCrypto,
                         EraseCryptoCheck))) {
      return VerificationFailed(Erase);
    }
    Ses = NvmeSesUserData;
  }
  TRY(FormatPass(Erase, Sampling, Time, Ses));
  return Conclude(Erase, Sampling, HashPass::After, Erase.Kind);
}

// --- Sanitize

Result<NVME_SANITIZE_STATUS> ReadSanitizeLog(NvmeErase& Erase) {
  std::array<UINT8, NvmeSanitizeStatusLogSize> Log{};
  const UINT32 Namespace = NvmeCommandNamespace(Erase.Record.BehindRaidController,
                                                Erase.Record.NamespaceId, NVME_ADMIN_GET_LOG_PAGE);
  TRY(NvmeGetLogPage(*Erase.PassThru, Namespace, Log, NvmeSanitizeStatusLogId));
  return ReadSanitizeStatus(Log);
}

UINT8 StateOf(const NVME_SANITIZE_STATUS& Status) { return Status.Sstat & NvmeSanitizeStateMask; }
UINT8 ActionOf(const NVME_SANITIZE_STATUS& Status) {
  return static_cast<UINT8>(Status.Scdw10 & NvmeSanitizeStateMask);
}

/// Reads the log once a second while it reports a sanitize in progress, and gives the status that
/// ended the wait. Progress follows the device's own count when Shown.
Result<NVME_SANITIZE_STATUS> WaitForSanitize(NvmeErase& Erase, NVME_SANITIZE_STATUS Status,
                                             bool Shown) {
  // A sanitize may run for hours; one that never ends is a failure, not a hang for ever.
  constexpr Duration LongestSanitize = Minutes(72 * 60);
  const Stopwatch Watch;
  while (StateOf(Status) == NvmeSanitizeInProgress) {
    if (Watch.Elapsed() >= LongestSanitize) {
      return EFI_TIMEOUT;
    }
    if (Shown) {
      Erase.Progress.Current = Status.Sprog * Hundredths;
    }
    Sleep(SanitizePollInterval);
    Status = TRY(ReadSanitizeLog(Erase));
  }
  return Status;
}

/// Starts a sanitize and waits for it. It succeeded only when the log names it and reports success.
EFI_STATUS SanitizePass(NvmeErase& Erase, NVME_SANITIZE_ACTION Action, bool Shown) {
  const UINT32 Namespace = NvmeCommandNamespace(Erase.Record.BehindRaidController,
                                                Erase.Record.NamespaceId, NVME_ADMIN_SANITIZE);
  Erase.Progress.Status = NvmeSanitize(*Erase.PassThru, Namespace, Action);
  if (EFI_ERROR(Erase.Progress.Status)) {
    return EFI_DEVICE_ERROR;
  }
  // A fast drive may have finished before the first read; that counts when the log names this
  // sanitize. A failed one (SSTAT 3), or any state but these, ends the wait as a failure.
  const NVME_SANITIZE_STATUS First = TRY(ReadSanitizeLog(Erase));
  if (Shown) {
    InitProgress(Erase.Progress, Erase.Kind, ErasePhaseDeviceWork);
    Erase.Progress.Total = SanitizeProgressUnits;
  }
  const NVME_SANITIZE_STATUS Last = TRY(WaitForSanitize(Erase, First, Shown));
  if (StateOf(Last) != NvmeSanitizeSucceeded || ActionOf(Last) != Action) {
    return EFI_DEVICE_ERROR;
  }
  Erase.Progress.Current = SanitizeProgressUnits * Hundredths;
  return EFI_SUCCESS;
}

EFI_STATUS RunSanitize(NvmeErase& Erase) {
  if (Erase.Kind != EraseSanitizeBlock && Erase.Kind != EraseSanitizeCrypto) {
    return EFI_UNSUPPORTED;
  }
  TRY(Prepare(Erase));
  RedrawnScreen Screen(RedrawnScreen::Kind::Sanitize, &Erase.Progress);
  TRY(SampleBefore(Erase, Screen));
  if (Erase.Kind == EraseSanitizeCrypto) {
    TRY(SanitizePass(Erase, NvmeSanitizeCryptoErase, /*Shown=*/false));
    if (!TRY(SampleAfter(Erase, Screen, ErasePhaseCryptoCheck, HashPass::AfterCrypto,
                         EraseCryptoCheck))) {
      return VerificationFailed(Erase);
    }
    Erase.Record.SanitizeStage = 2;
    TRY(Screen.Start());
  }
  TRY(SanitizePass(Erase, NvmeSanitizeBlockErase, /*Shown=*/true));
  Screen.Stop();
  return Conclude(Erase, Screen, HashPass::After, Erase.Kind);
}

OpalLink::OPAL_SESSION SessionOf(const ERASE_DRIVE_RECORD& Record) {
  return {.Sscp = Record.StorageSecurity,
          .MediaId = Record.MediaId,
          .OpalBaseComId = Record.OpalBaseComId};
}

OpalLink::OpalLockingFeature LockingOf(const ERASE_DRIVE_RECORD& Record) {
  OpalLink::OpalLockingFeature Locking{};
  CopyMemBounded(Locking, AsBytes(Record.LockingFeature));
  return Locking;
}

}  // namespace

Result<OpalPassword> OpalPassword::From(StringView Text) {
  if (Text.size() > MostCharacters) {
    return EFI_INVALID_PARAMETER;
  }
  OpalPassword Password;
  Password.mBytes = TRY(SecretBuffer::Allocate(MostCharacters + 1));
  std::ranges::transform(Text, Password.mBytes.begin(), ConvertCharacter<UINT8, CHAR16>);
  Password.mLength = Text.size();
  return Password;
}

Result<OpalPassword> VerifyOpalPassword(ERASE_DRIVE_RECORD& Record) {
  if (Record.StorageSecurity == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (!OpalLink::LockingEnabled(LockingOf(Record))) {
    return OpalPassword();
  }
  const SecretString Typed = TRY(PromptErasePassword());
  auto Password = TRY(OpalPassword::From(Typed));
  const auto Session = SessionOf(Record);
  for (const auto& Authority : {OpalLink::OpalLockingSpUser1, OpalLink::OpalLockingSpAdmin1}) {
    if (!EFI_ERROR(OpalLink::OpalUtilVerifyPassword(Session, Password.View(), Authority))) {
      return Password;
    }
  }
  ShowFailureMessage(EraseMessageIncorrectPassword);
  return EFI_ABORTED;
}

void RevertOpal(ERASE_DRIVE_RECORD& Record, const OpalPassword& Password) {
  if (Record.StorageSecurity == nullptr || !OpalLink::LockingEnabled(LockingOf(Record))) {
    return;
  }
  std::array<UINT8, OpalLink::OpalMsidSize> Msid{};
  UINTN MsidLength = 0;
  const auto Session = SessionOf(Record);
  if (EFI_ERROR(OpalLink::OpalUtilGetMsid(Session, Msid, MsidLength))) {
    return;
  }
  OpalLink::OpalAttributes Attributes = 0;
  CopyMemBounded(AsBytes(Attributes), AsBytes(Record.SupportedAttributes));
  const bool KeepUserData = HasBit(Attributes, OpalLink::OpalAttributeMediaEncryption);
  const Bytes MsidBytes = Bytes(Msid).first(std::min(MsidLength, Msid.size()));
  bool PasswordFailed = false;
  const auto Revert = HasBit(Attributes, OpalLink::OpalAttributePyriteSsc2)
                          ? OpalLink::OpalUtilRevertAdminSp
                          : OpalLink::OpalUtilRevert;
  if (!EFI_ERROR(Revert(Session, KeepUserData, Password.View(), PasswordFailed, MsidBytes))) {
    Record.LockingFeature[OpalLink::OpalLockingFlagsByte] &=
        static_cast<UINT8>(~(1U << OpalLink::OpalLockingEnabledBit));
  }
}

EFI_STATUS FormatAllNamespaces(const ERASE_DRIVE_RECORD& Record, Bytes Identify,
                               EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL& PassThru,
                               NVME_SECURE_ERASE Ses) {
  if (Record.BehindRaidController) {
    return NvmeFormat(PassThru,
                      NvmeCommandNamespace(true, Record.NamespaceId, NVME_ADMIN_FORMAT_NVM),
                      NvmeFormatTimeout, Ses);
  }
  const UINT32 Namespaces = TRY(ReadAt<UINT32>(Identify, NvmeIdentifyNn));
  UINT32 Namespace = NVME_ALL_NAMESPACES;
  do {
    const EFI_STATUS Next = PassThru.GetNextNamespace(&PassThru, &Namespace);
    if (Next == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    TRY(Next);
    TRY(NvmeFormat(PassThru, Namespace, NvmeFormatTimeout, Ses));
  } while (Namespace < Namespaces);
  return EFI_SUCCESS;
}

EFI_STATUS NvmeFormatErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind) {
  NvmeErase Erase(Record, Kind);
  return Finish(Erase, RunFormat(Erase));
}

EFI_STATUS NvmeSanitizeErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind) {
  NvmeErase Erase(Record, Kind);
  return Finish(Erase, RunSanitize(Erase));
}
