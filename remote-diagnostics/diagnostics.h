// The diagnostics driver's parts: its settings, the due decision, the run and the log upload.
#pragma once

#include "framework/text.h"
#include "include/network_services.h"
#include "include/remote_diagnostics.h"
#include "include/setup_services.h"

using DiagnosticsSettings = Secret<QZ_REMOTE_DIAGNOSTICS_SETTINGS>;

/// A text field of the settings, copied out of the packed record, where it lies unaligned. Wiped
/// when it goes, as it may be the password.
struct SettingText {
  CHAR16 Characters[DiagnosticsTextField + 1] = {};

  SettingText() = default;
  SettingText(const SettingText&) = delete;
  SettingText& operator=(const SettingText&) = delete;
  ~SettingText() { Wipe(AsBytes(Characters)); }

  StringView Text() const { return FieldText(Characters); }
};

/// Offset is that of a field, such as offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl).
void ReadSettingText(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings, UINTN Offset,
                     SettingText& Text);
/// Cuts the text to the field's 255 characters and clears the rest of the field.
void WriteSettingText(QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings, UINTN Offset, StringView Text);

/// The stored settings; EFI_BAD_BUFFER_SIZE for a record shorter than its format.
Result<DiagnosticsSettings> ReadDiagnosticsSettings();
EFI_STATUS WriteDiagnosticsSettings(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings);
Result<QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION> ReadDiagnosticsResult();

/// Whether an unattended run is due now: a request for this boot, which is taken (cleared) here,
/// or a schedule whose period has passed since the last run.
Result<bool> IsDiagnosticsDue();
/// Frequency 0 daily, 1 weekly, 2 monthly; other values are never due.
Result<bool> IsScheduleDue(UINT8 Frequency, UINT64 LastSeconds);

/// Build settings of the driver.
extern const CHAR8* const BuiltInDownloadUrl;
extern const CHAR8* const AnonymousUserName;
extern const CHAR8* const AnonymousPassword;

/// The address to download from: the custom one when it is enabled, else the built-in one.
Result<AsciiString> GetDownloadUrl(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings);
/// The path of the application in the archive: the download address's last element with its first
/// ".tar" and all after it replaced by ".efi".
Result<String> BuildApplicationPath(AsciiView Url);

using SecretAsciiString = BasicString<CHAR8, Secrecy::Secret>;

/// The upload address with its login inserted, or an empty text when the settings have none.
/// TRANSFER_MAIL_URL for a mail address.
Result<SecretAsciiString> BuildUploadUrl(const QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings);

bool IsFtpUrl(AsciiView Url);
bool IsMailUrl(AsciiView Url);

/// The log names that the diagnostics application writes, by kind of run.
struct LogNames {
  const CHAR8* const* Interactive;
  const CHAR8* const* Unattended;
};
extern const LogNames DiagnosticsLogNames;

struct MachineNames {
  AsciiView Serial = "UNKNOWNSERIAL";
  AsciiView Sku = "UNKNOWNSKU";
};

/// The serial number and SKU of the first SMBIOS system record, or the texts for unknown ones.
MachineNames ReadMachineNames();

/// serial_sku_time.log, where time is the run's time stamp, or NOTFOUND when the clock fails.
Result<AsciiString> BuildLogBaseName(AsciiView Serial, AsciiView Sku, const EFI_TIME* Now);
/// The name under which a log is sent: serial_logname_sku_time.log.
Result<AsciiString> BuildRemoteLogName(AsciiView BaseName, AsciiView LogName);
/// Name up to its first hyphen, the serial number, and the rest.
Result<AsciiString> InsertSerialIntoLogName(AsciiView Serial, AsciiView Name);
Result<AsciiString> PercentEncode(AsciiView Text);

/// Sends every log that the application left on the volume; DIAGNOSTICS_NO_LOGS when none.
EFI_STATUS UploadLogs(EFI_HANDLE Volume, AsciiView UploadUrl, bool Unattended,
                      DIAGNOSTICS_PROGRESS Progress);

/// The driver's entry: the setup actions, the service, and the unattended run when one is due.
EFI_STATUS RemoteDiagnosticsEntry();

/// One run, as slot 1 of the service, which has no extraction progress.
EFI_STATUS RunDiagnostics(bool Upload, bool Unattended, DIAGNOSTICS_PROGRESS UploadProgress,
                          DIAGNOSTICS_PROGRESS ExtractProgress,
                          DIAGNOSTICS_PROGRESS DownloadProgress);

// The setup questions of the diagnostics pages.
enum : EFI_QUESTION_ID {
  DownloadUrlQuestion = 0x7007,
  ExecuteQuestion = 0x7008,
  UploadUrlQuestion = 0x7009,
  UserNameQuestion = 0x700A,
  PasswordQuestion = 0x700B,
  LastResultQuestion = 0x700E,
};

struct DiagnosticsState {
  /// Set only for the run at the feature start, and cleared before its reset.
  bool Unattended = false;
  /// Of the confirmation and result boxes, in seconds; 0 waits for the user.
  UINT8 DialogTimeout = 0;
  /// The console was readied for the network and is to be given back.
  bool ConsolePrepared = false;
};

DiagnosticsState& DriverState();

/// Runs the diagnostics once with the screens around them and records the result; the unattended
/// run ends in a warm reset.
EFI_STATUS ExecuteDiagnosticsAction(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS ShowLastResult(SETUP_QUESTION_CALLBACK_ARGS* Args);

/// "Status of last attempt to execute: %s" with the text of Status.
String BuildStatusText(EFI_STATUS Status);

/// Draws the progress of one step, a quarter of the whole from Base on, when the percent changed
/// or two seconds have passed since the last drawing.
EFI_STATUS UpdateStepProgress(UINT64 Total, UINT64 Done, UINT8 Base, EFI_STRING_ID StepLine);

/// The editors of the settings' texts. Each edits the form browser's copy of the settings, which
/// reaches the variable only when the user saves setup.
EFI_STATUS EditDownloadUrl(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS EditUploadUrl(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS EditUploadUserName(SETUP_QUESTION_CALLBACK_ARGS* Args);
EFI_STATUS EditUploadPassword(SETUP_QUESTION_CALLBACK_ARGS* Args);
