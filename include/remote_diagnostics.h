// Remote diagnostics: its settings and result records, its error codes and its service protocol.
#pragma once

#include "include/variables.h"

/// The diagnostics' own error class.
constexpr EFI_STATUS DiagnosticsError(UINT32 Code) { return OemError(2, Code); }

inline constexpr EFI_STATUS DIAGNOSTICS_NOT_AN_APPLICATION = DiagnosticsError(0x01);
inline constexpr EFI_STATUS DIAGNOSTICS_NOT_SIGNED = DiagnosticsError(0x02);
inline constexpr EFI_STATUS DIAGNOSTICS_BAD_SIGNATURE = DiagnosticsError(0x03);
inline constexpr EFI_STATUS DIAGNOSTICS_NO_TEST_CONFIGURATION = DiagnosticsError(0x04);
inline constexpr EFI_STATUS DIAGNOSTICS_NO_LOGS = DiagnosticsError(0x05);
inline constexpr EFI_STATUS DIAGNOSTICS_NO_MAIL_ADDRESS = DiagnosticsError(0x06);
inline constexpr EFI_STATUS DIAGNOSTICS_NOT_A_TAR_FILE = DiagnosticsError(0x07);
inline constexpr EFI_STATUS DIAGNOSTICS_NO_FTP_LOGIN = DiagnosticsError(0x08);
inline constexpr EFI_STATUS DIAGNOSTICS_CANCELLED = DiagnosticsError(0x09);
inline constexpr EFI_STATUS DIAGNOSTICS_BAD_DOWNLOAD_URL = DiagnosticsError(0x0A);
inline constexpr EFI_STATUS DIAGNOSTICS_BAD_UPLOAD_URL = DiagnosticsError(0x0B);

inline constexpr UINTN DiagnosticsTextField = 256;

/// Stored as it stands; edited through the setup forms. The upload password is kept as typed, so
/// the variable is readable by anything that runs before the operating system and, through the
/// runtime services, by the operating system's administrator.
struct [[gnu::packed]] QZ_REMOTE_DIAGNOSTICS_SETTINGS {
  CHAR16 UploadUrl[DiagnosticsTextField];
  UINT8 CustomDownloadEnabled;
  CHAR16 DownloadUrl[DiagnosticsTextField];
  UINT8 ScheduleEnabled;
  UINT8 ScheduleFrequency;  ///< 0 daily, 1 weekly, 2 monthly.
  CHAR16 UploadUserName[DiagnosticsTextField];
  CHAR16 UploadPassword[DiagnosticsTextField];
  UINT8 UploadUrlIsMail;
  UINT8 RunOnNextBoot;  ///< Cleared when the run is taken.
};
static_assert(sizeof(QZ_REMOTE_DIAGNOSTICS_SETTINGS) == 2053);
static_assert(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl) == 513);
static_assert(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUserName) == 1027);
static_assert(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadPassword) == 1539);
static_assert(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, RunOnNextBoot) == 2052);

inline constexpr UINT64 DiagnosticsNeverExecuted = ~0ULL;

struct [[gnu::packed]] QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION {
  UINT64 LastStatus;
  UINT64 LastExecutionSeconds;  ///< Since 1970; DiagnosticsNeverExecuted before the first run.
  CHAR16 ExecutedOnText[129];
};
static_assert(sizeof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION) == 274);

inline constexpr VariableName RemoteDiagnosticsSettingsVariable{u"QzRemoteDiagnosticsSettings",
                                                                QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName RemoteDiagnosticsResultVariable{
    u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID};

using DIAGNOSTICS_PROGRESS = EFI_STATUS (*)(UINT64 Total, UINT64 Done);

struct QZ_REMOTE_DIAGNOSTICS_PROTOCOL {
  static constexpr EFI_GUID Guid = "68F8E61B-3E94-487F-8683-EF373BF2D4BB"_guid;

  /// A new ASCII text that the caller frees.
  EFI_STATUS (*GetVersion)(QZ_REMOTE_DIAGNOSTICS_PROTOCOL* This, CHAR8** Version);
  /// One run: download, extract, start the application and, when Upload is set, send its logs.
  EFI_STATUS (*Run)(QZ_REMOTE_DIAGNOSTICS_PROTOCOL* This, BOOLEAN Upload,
                    DIAGNOSTICS_PROGRESS UploadProgress, DIAGNOSTICS_PROGRESS Reserved,
                    DIAGNOSTICS_PROGRESS DownloadProgress);
};

/// Installed by the platform while its setup menu is open, so while the form browser holds its own
/// copy of the diagnostics' stores: a run started from setup hands its result to that copy too.
struct QZ_DIAGNOSTICS_RUN_SUPPORT_PROTOCOL {
  static constexpr EFI_GUID Guid = "0742478B-C983-4C66-ABEB-6307F211BB08"_guid;
};
