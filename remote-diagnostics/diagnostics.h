// The diagnostics driver's parts: its settings, the due decision, the run and the log upload.
#pragma once

#include "framework/text.h"
#include "include/network_services.h"
#include "include/remote_diagnostics.h"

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

/// One run, as slot 1 of the service.
EFI_STATUS RunDiagnostics(bool Upload, bool Unattended, DIAGNOSTICS_PROGRESS UploadProgress,
                          DIAGNOSTICS_PROGRESS DownloadProgress);
