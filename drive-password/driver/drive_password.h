// DrivePasswordDxe: ATA security and Opal passwords for the machine's drives. It lists the drives
// that can be locked, asks for their passwords at boot, sets and removes passwords from setup,
// keeps drives locked with a generated password in automatic mode, and hands the passwords that
// worked to SMM for the unlock on resume.
#pragma once

#include "drive-password/driver/drive_records.h"
#include "framework/event.h"
#include "framework/opal/opal.h"
#include "framework/text.h"
#include "framework/uefi/ata.h"
#include "framework/uefi/storage.h"
#include "include/credentials.h"
#include "include/drive_password.h"
#include "include/setup_platform.h"
#include "include/setup_services.h"
#include "include/variables.h"

/// The driver's strings (strings/drive_password).
enum DRIVE_PASSWORD_STRING : EFI_STRING_ID {
  StrOk = 2,
  StrContinueLocked = 3,
  StrSetUserTitle = 4,
  StrEnterUserPasswordDot = 5,
  StrDisableTitle = 6,
  StrEnterUserPassword = 7,
  StrSetMasterTitle = 8,
  StrEnterMasterPassword = 9,
  StrConfirm = 10,
  StrNotSame = 11,
  StrEmpty = 12,
  StrPasswordRequired = 13,
  StrPowerOff = 14,
  StrUserExhausted = 15,
  StrPowerCycle = 16,
  StrCaution = 17,
  StrLosing = 18,
  StrImmediate = 19,
  StrSidConflict = 20,
  StrBlank = 21,
  StrIncorrect = 22,
  StrCorrect = 23,
  StrEnterAdminForAutomatic = 24,
  StrIncorrectShort = 25,
  StrAdminExiting = 26,
  StrDriveExiting = 27,
  StrSetAdminTitle = 28,
  StrEnterCurrentAdmin = 29,
  StrEnterNewAdmin = 30,
  StrEnterCurrent = 31,
  StrEnterNewUser = 32,
  StrPromptTitle = 33,
  StrNotAccepted = 34,
};

/// Question ids of the Security formset that this driver answers.
enum DRIVE_PASSWORD_QUESTION : EFI_QUESTION_ID {
  QuestionChangeUser = 0x201E,
  QuestionDisableAta = 0x201F,
  QuestionChangeMaster = 0x2020,
  QuestionEnableAta = 0x2021,
  QuestionSetMaster = 0x2022,
  QuestionAutomaticAta = 0x2026,
  QuestionAutomaticOpal = 0x2030,
  QuestionEnableOpal = 0x3028,
  QuestionChangeOpalAdmin = 0x3029,
  QuestionDisableOpal = 0x302A,
  QuestionChangeOpalUser = 0x302B,
  QuestionTakeOverAta = 0x301B,
  QuestionTakeOverOpal = 0x302C,
  QuestionFirstDrive = 0x4000,
};

inline constexpr EFI_FORM_ID DriveListForm = 8;
inline constexpr EFI_FORM_ID AtaDriveForm = 9;
inline constexpr EFI_FORM_ID OpalDriveForm = 14;

inline constexpr UINTN DriveNameLength = 69;  ///< With the null character.

inline constexpr VariableName TessarilVariable{u"QZ_Tessaril", QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName LockedDriveNamesVariable{u"351AA8EC", QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName ColdBootVariable{u"F10_COLD_BOOT_ON_EXIT",
                                               QZ_COLD_BOOT_VARIABLE_GUID};
inline constexpr VariableName BlockSidVariable{u"BlockSidAuthSetup", QZ_SETUP_VARIABLE_GUID};

struct DRIVE_ENTRY {
  EFI_HANDLE Controller;
  UINT16 Port;
  UINT16 PortMultiplierPort;
  CHAR16 Name[DriveNameLength];
  EFI_STRING_ID NameStringId;
  EFI_STRING_ID HelpStringId;
  DRIVE_SECURITY_STATE State;
  BOOLEAN IsAta;
  EFI_STORAGE_SECURITY_COMMAND_PROTOCOL* Sscp;
  UINT32 MediaId;
  UINT16 OpalBaseComId;
  BOOLEAN PyriteSscV2;
  BOOLEAN MediaEncryption;

  StringView NameText() const { return ViewOf(Name); }
  OPAL_SESSION Session() const { return {Sscp, MediaId, OpalBaseComId}; }
};

/// Everything the driver keeps for the rest of the boot.
struct DrivePasswordState {
  Vector<PoolPtr<DRIVE_ENTRY>> Drives;
  EFI_HII_HANDLE Strings = nullptr;
  bool PopupsPresent = false;
  QZ_PASSWORD_STORE_PROTOCOL* PasswordStore = nullptr;
  PendingIdentities Pending;
  /// The derived administrator credential that was proven in this boot.
  SecretBuffer CredentialCache;
  /// The records for the unlock on resume, until they are sent.
  SecretBuffer AtaS3Records;
  Vector<SecretBuffer> OpalS3Records;
  SecretBuffer PackedOpalS3Records;
  bool S3RecordsSent = false;
  Vector<UINT32> AtaBridges;
  /// Protected ATA drives found before the consoles were there, whose unlock waits for them.
  Vector<DRIVE_ENTRY*> WaitingAtaDrives;
  EFI_HANDLE ModuleInfoHandle = nullptr;
};

DrivePasswordState& DriveLock();

/// The image entry.
EFI_STATUS DrivePasswordMain();

// The drive list and setup plumbing.
DRIVE_ENTRY* GetDriveEntryByIndex(UINT16 Index);
EFI_STATUS AppendDriveEntry(PoolPtr<DRIVE_ENTRY> Drive);
EFI_STATUS BuildDriveListForm();
EFI_STATUS SelectDriveCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
void AppendLockedDriveName(const DRIVE_ENTRY& Drive);
void SetColdBootOnExit();
EFI_HII_HANDLE SecurityFormsetHandle();
void SetDriveNameStrings(DRIVE_ENTRY& Drive);

/// The form browser's copy of QZ_Tessaril and of QZ_BootOptions.
Result<DRIVE_SECURITY_STATE> GetBrowserState();
EFI_STATUS SetBrowserState(const DRIVE_SECURITY_STATE& State);
void ClearFastBootInBrowser();
/// The drive that the browser's copy names, and that copy.
struct SelectedDrive {
  DRIVE_ENTRY* Drive;
  DRIVE_SECURITY_STATE State;
};
Result<SelectedDrive> GetSelectedDrive();

// ATA drives.
void OnAtaPassThruInstalled();
EFI_STATUS AddAtaDrive(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, EFI_HANDLE Controller, UINT16 Port,
                       UINT16 PortMultiplierPort);
/// The automatic or the prompted unlock of a protected drive.
void UnlockAtaDrive(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                    ATA_IDENTIFY_DATA& Identify);
void UnlockWaitingAtaDrives();
Result<EFI_ATA_PASS_THRU_PROTOCOL*> AtaPassThruOf(const DRIVE_ENTRY& Drive);
EFI_STATUS AtaIdentifyDevice(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                             UINT16 PortMultiplierPort, ATA_IDENTIFY_DATA& Identify);
Result<ATA_IDENTIFY_DATA> IdentifyDrive(const DRIVE_ENTRY& Drive);
/// SECURITY UNLOCK (0xF2) or SECURITY DISABLE PASSWORD (0xF6).
EFI_STATUS AtaSecurityDataOut(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                              UINT16 PortMultiplierPort, UINT8 Identifier, Bytes Password,
                              UINT8 Command);
/// SECURITY SET PASSWORD (0xF1); MasterRevision only for a master password.
EFI_STATUS AtaSetPassword(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, UINT16 Port,
                          UINT16 PortMultiplierPort, UINT8 Identifier, Bytes Password,
                          UINT16 MasterRevision);

// Boot-time unlock, prompts and digests.
void UnlockAtaDriveAtBoot(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru, DRIVE_ENTRY& Drive,
                          ATA_IDENTIFY_DATA& Identify);
Result<UINT8> VerifyPasswordDigest(const DRIVE_ENTRY& Drive, StringView Password);
void StorePasswordDigest(const DRIVE_ENTRY& Drive, StringView Password, UINT8 Kind);
Result<FixedString<12>> DigestVariableOf(const DRIVE_ENTRY& Drive);
Result<SecretString> PromptDrivePassword(StringView DriveName, EFI_STRING_ID PromptId);
EFI_STATUS ShowIncorrectPasswordBox();
EFI_STATUS ShowCorrectPasswordNotice();
[[noreturn]] void HaltPasswordRequired();
EFI_STATUS ReportUnlockFailure(const DRIVE_ENTRY* Drive, bool UserPasswordExhausted);
bool PromptAllowed();

// Setup questions.
Result<SecretString> PromptNewPassword(EFI_QUESTION_ID QuestionId);
EFI_STATUS SetMasterPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS SetUserPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS DisableAtaPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);

// Opal drives.
void OnFeatureStart();
UINT32 UnlockOpalDrive(DRIVE_ENTRY& Drive, Bytes Password);
EFI_STATUS EnableOpalLocking(DRIVE_ENTRY& Drive, Bytes Password);
EFI_STATUS RevertOpalDrive(DRIVE_ENTRY& Drive, Bytes Password);
EFI_STATUS EnableOpalCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS ChangeOpalAdminPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS ChangeOpalUserPasswordCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS DisableOpalCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
Result<DRIVE_IDENTITY> ComputeNvmeDriveIdentity(EFI_HANDLE Handle);

// Automatic mode.
void InitializeAutomaticMode();
Result<DRIVE_IDENTITY> ComputeAtaDriveIdentity(const ATA_IDENTIFY_DATA& Identify);
Result<SecretBuffer> ReadAutoRecordBytes(bool Ata);
Result<AUTO_LOCK_RECORD> ReadAutoRecord(bool Ata);
EFI_STATUS WriteAutoRecord(const AUTO_LOCK_RECORD& Record, bool Ata);
EFI_STATUS AddIdentityToAutoRecord(const DRIVE_IDENTITY& Identity, bool Ata);
EFI_STATUS RemoveIdentityFromAutoRecord(const DRIVE_IDENTITY& Identity, bool Ata);
void CreateAutoRecords();
/// TRUE or FALSE only when the store could tell; a failure of the store is an error.
Result<bool> IsAdministratorPasswordSet();
Result<SecretBuffer> GetAdministratorCredentialForm(bool PromptIfMissing, bool UseCache);
Result<SecretBuffer> DeriveCredential(StringView Typed);
bool UnlockAtaDriveAutomatically(EFI_ATA_PASS_THRU_PROTOCOL& AtaPassThru,
                                 const ATA_IDENTIFY_DATA& Identify, DRIVE_ENTRY& Drive);
EFI_STATUS AutomaticCheckboxCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS TakeOverAutomaticCallback(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS EnableAutomaticMode(DRIVE_ENTRY& Drive);
EFI_STATUS DisableAutomaticMode(DRIVE_ENTRY& Drive, bool TakeOverFirst);
void ApplyAutomaticModeChanges();

// Records for the unlock on resume.
EFI_STATUS AddAtaS3Record(EFI_HANDLE Controller, UINT16 Port, UINT16 PortMultiplierPort,
                          Bytes Password, UINT8 Kind);
void AddOpalS3Record(const DRIVE_ENTRY& Drive, Bytes Password);
void PackOpalS3Records();
void SendUnlockRecordsToSmm();

/// SHA-256 through the platform's crypto service.
EFI_STATUS HashSha256(Bytes Data, MutableBytes Digest);

// Events and tones.
EFI_STATUS ReportDrivePasswordEvent(UINT8 Kind, const CHAR8* Serial);
EFI_STATUS ReportOpalDriveEvent(UINT8 Kind, const DRIVE_ENTRY& Drive);
void PlayFailureTone();
void PlaySuccessTone();
