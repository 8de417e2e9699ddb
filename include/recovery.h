// What OS recovery shares with the platform: its request protocol, the recovery settings, the
// prompts and signals it relies on, its variables and its SMM messages.
#pragma once

#include "include/variables.h"

/// OS recovery's own error class.
constexpr EFI_STATUS RecoveryError(UINT32 Code) { return OemError(3, Code); }

inline constexpr EFI_STATUS RECOVERY_NO_DOWNLOAD_URL = RecoveryError(0x01);
inline constexpr EFI_STATUS RECOVERY_NO_CONFIGURATION_URL = RecoveryError(0x02);
inline constexpr EFI_STATUS RECOVERY_RAM_DISK_FAILED = RecoveryError(0x03);
inline constexpr EFI_STATUS RECOVERY_DOWNLOAD_INSTALL_FILES = RecoveryError(0x04);
inline constexpr EFI_STATUS RECOVERY_BOOT_FAILED = RecoveryError(0x05);
inline constexpr EFI_STATUS RECOVERY_BAD_URL = RecoveryError(0x06);
inline constexpr EFI_STATUS RECOVERY_BAD_SIGNATURE = RecoveryError(0x07);
inline constexpr EFI_STATUS RECOVERY_BAD_HASH = RecoveryError(0x08);
inline constexpr EFI_STATUS RECOVERY_SAVE_FAILED = RecoveryError(0x09);
inline constexpr EFI_STATUS RECOVERY_READ_BACK_FAILED = RecoveryError(0x0A);
inline constexpr EFI_STATUS RECOVERY_DOWNLOAD_FAILED = RecoveryError(0x0B);
inline constexpr EFI_STATUS RECOVERY_BAD_FILE_SIZE = RecoveryError(0x0C);
inline constexpr EFI_STATUS RECOVERY_TRANSFER_TIMEOUT = RecoveryError(0x0D);
inline constexpr EFI_STATUS RECOVERY_COPY_FAILED = RecoveryError(0x0E);
inline constexpr EFI_STATUS RECOVERY_NO_VALID_MANIFEST = RecoveryError(0x0F);
inline constexpr EFI_STATUS RECOVERY_NO_SOURCE = RecoveryError(0x10);
inline constexpr EFI_STATUS RECOVERY_LOCAL_LAUNCH_FAILED = RecoveryError(0x11);
inline constexpr EFI_STATUS RECOVERY_RETRIES_EXHAUSTED = RecoveryError(0x12);

inline constexpr EFI_GUID QZ_OS_RECOVERY_VARIABLE_GUID =
    "0882EE6F-2BD4-4F34-8F3C-46747AB018DE"_guid;
inline constexpr EFI_GUID QZ_OS_RECOVERY_LOG_VARIABLE_GUID =
    "3598ABF7-7958-404F-840F-9F485BE66938"_guid;
/// The vendor of the variables that the booted recovery agent reads.
inline constexpr EFI_GUID QZ_OS_RECOVERY_AGENT_VARIABLE_GUID =
    "221394C3-B7A7-44A2-AC5F-404832E83894"_guid;
inline constexpr EFI_GUID QZ_AED_FACTORY_VARIABLE_GUID =
    "A7917A8B-E7A6-432D-90E8-AAE6A68D891D"_guid;

/// Byte 0 = 1: recovery allowed; byte 1: the network source allowed; byte 2: recover after a boot
/// failure; byte 3: with byte 2, the typed code is asked for first.
inline constexpr VariableName QzCprVariable{u"QzCpr", QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryNeededVariable{u"OsRecoveryNeeded",
                                                       QZ_OS_RECOVERY_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryPendingTriggerVariable{u"OsRecoveryPendingTrigger",
                                                               QZ_OS_RECOVERY_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryUpdateAedVariable{u"OsRecoveryUpdateAed",
                                                          QZ_OS_RECOVERY_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryStatusVariable{u"OsRecoveryStatus",
                                                       QZ_OS_RECOVERY_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryAgentVerVariable{u"OsRecoveryAgentVer",
                                                         QZ_OS_RECOVERY_VARIABLE_GUID};
inline constexpr VariableName OsRecoveryInfoLogVariable{u"OsRecoveryInfoLog",
                                                        QZ_OS_RECOVERY_LOG_VARIABLE_GUID};
inline constexpr VariableName AedFactoryConfigFlagsVariable{u"AEDFactoryConfigFlags",
                                                            QZ_AED_FACTORY_VARIABLE_GUID};
inline constexpr VariableName AndroidSupportVariable{u"AndroidSupport", QZ_SETUP_VARIABLE_GUID};

enum : UINT32 {
  RECOVERY_TRIGGER_USER = 1,
  RECOVERY_TRIGGER_BOOT_FAILURE = 2,
  RECOVERY_TRIGGER_MANAGED = 3,
  RECOVERY_TRIGGER_WATCHDOG = 4,
};

inline constexpr UINTN RECOVERY_TOKEN_SIZE = 32;

/// How the platform asks for a recovery. No slot takes This.
struct QZ_RECOVERY_REQUEST_PROTOCOL {
  static constexpr EFI_GUID Guid = "427C9B9E-1470-4251-8556-B23F5520B574"_guid;

  /// A run ends in a reset and does not return.
  EFI_STATUS (*StartRecovery)(UINT32 TriggerType, UINT8* Token);
  EFI_STATUS (*ShowNoBootOptionNotice)(UINT32 Kind);
};

/// One source of the recovery agent, or of the operating-system image. The strings belong to the
/// caller, who frees them.
struct RECOVERY_SETTINGS_RECORD {
  UINT16 Reserved;
  UINT8 PublicKey[256];
  UINT8 Reserved2[6];
  CHAR16* UserName;
  UINT8 Reserved3[8];
  CHAR16* Password;
  UINT8 Reserved4[8];
  CHAR16* Url;
  UINT8 Reserved5[16];
};
static_assert(sizeof(RECOVERY_SETTINGS_RECORD) == 320);
static_assert(offsetof(RECOVERY_SETTINGS_RECORD, PublicKey) == 2);
static_assert(offsetof(RECOVERY_SETTINGS_RECORD, UserName) == 264);
static_assert(offsetof(RECOVERY_SETTINGS_RECORD, Password) == 280);
static_assert(offsetof(RECOVERY_SETTINGS_RECORD, Url) == 296);

/// A fail-over source of the operating-system image. The strings stay the platform's.
struct RECOVERY_FAILOVER_ENTRY {
  UINT8 Reserved[8];
  CHAR8* UserName;
  UINT8 Reserved2[8];
  CHAR8* Password;
  UINT8 Reserved3[8];
  CHAR8* Url;
  UINT8 Reserved4[8];
};
static_assert(sizeof(RECOVERY_FAILOVER_ENTRY) == 56);
static_assert(offsetof(RECOVERY_FAILOVER_ENTRY, UserName) == 8);
static_assert(offsetof(RECOVERY_FAILOVER_ENTRY, Password) == 24);
static_assert(offsetof(RECOVERY_FAILOVER_ENTRY, Url) == 40);

inline constexpr UINTN RECOVERY_FAILOVER_MASK_SIZE = 26;
inline constexpr UINTN RECOVERY_FAILOVER_MASK_OFFSET = 22;
inline constexpr UINTN RECOVERY_FLAGS_SIZE = 8;

/// Bits of the first word of the configuration flags.
enum : UINT32 {
  RECOVERY_CONFIG_WIFI_ALLOWED = 1U << 1,
  RECOVERY_CONFIG_LOCAL_DRIVE_FIRST = 1U << 2,
  RECOVERY_CONFIG_EMBEDDED_DEVICE = 1U << 3,
  RECOVERY_CONFIG_PREPARE = 1U << 4,
};
inline constexpr UINT32 RecoveryRetryDelayUnits(UINT32 Flags) { return (Flags >> 8) & 0xF; }
inline constexpr UINT32 RecoveryRetryCount(UINT32 Flags) { return (Flags >> 12) & 0x7; }

/// The platform's recovery settings. No slot takes This; each fills a zeroed buffer of the caller.
struct QZ_RECOVERY_SETTINGS_PROTOCOL {
  static constexpr EFI_GUID Guid = "C77043D6-1D67-49CB-9C27-0F881DCBD445"_guid;

  EFI_STATUS (*GetAgentConfig)(RECOVERY_SETTINGS_RECORD* Record);
  EFI_STATUS (*GetImageConfig)(RECOVERY_SETTINGS_RECORD* Record);
  EFI_STATUS (*GetFailoverMask)(void* Buffer);
  EFI_STATUS (*GetTriggerFlags)(void* Buffer, UINTN Size);
  EFI_STATUS (*GetConfigFlags)(void* Buffer, UINTN Size);
  UNUSED_SLOT Slot5;
  /// Kind is always 2.
  EFI_STATUS (*GetFailoverEntry)(UINTN Kind, UINT8 Index, RECOVERY_FAILOVER_ENTRY* Entry);
};
static_assert(offsetof(QZ_RECOVERY_SETTINGS_PROTOCOL, GetFailoverEntry) == 6 * sizeof(void*));

/// Asks the user to type a code that it shows. No slot takes This.
struct QZ_TYPED_CODE_PROMPT_PROTOCOL {
  static constexpr EFI_GUID Guid = "ABF91B19-2DC0-4346-80F9-BE14DB3CAE14"_guid;

  UNUSED_SLOT Slot0;
  /// EFI_SUCCESS when the user typed the code of DigitCount digits within Attempts tries.
  EFI_STATUS (*Confirm)(const CHAR16* Title, const CHAR16* const* Lines, UINTN LineCount,
                        const CHAR16* Prompt, UINTN DigitCount, UINTN Attempts, UINTN Reserved,
                        UINTN Option1, UINTN Option2, UINTN Option3, UINTN Reserved2,
                        UINTN Reserved3);
};

/// Takes over a user's recovery request when this system's recovery is not allowed.
struct QZ_FACTORY_RECOVERY_PROTOCOL {
  static constexpr EFI_GUID Guid = "D63E51A4-EEC4-461C-A32A-5020CCB73C79"_guid;

  EFI_STATUS (*Request)(UINT32 TriggerType, UINT8* Token);
};

/// Two steps of the platform before a recovery that its settings ask to prepare.
struct QZ_RECOVERY_PREPARE_PROTOCOL_A {
  static constexpr EFI_GUID Guid = "FAE8D1BC-F77C-40A5-B230-B15663EE9EBB"_guid;

  void (*Prepare)();
};

struct QZ_RECOVERY_PREPARE_PROTOCOL_B {
  static constexpr EFI_GUID Guid = "BD28F835-70EC-4D33-874D-5281C92EABC4"_guid;

  EFI_STATUS (*Prepare)();
};

/// Installed once SMM can hand out the recovery token.
struct QZ_SMM_TOKEN_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = "ED447CDD-DDB0-4DB7-AAF1-6319D0A04B23"_guid;
};

/// Installed when the platform has made its boot options for this boot.
struct QZ_BOOT_OPTIONS_READY_PROTOCOL {
  static constexpr EFI_GUID Guid = "21CC7125-A405-4C94-BC63-61CE24445E84"_guid;
};

/// On a file system that no recovery may use.
struct QZ_VOLUME_EXCLUDE_MARKER_PROTOCOL {
  static constexpr EFI_GUID Guid = "233F48F8-D758-45FE-B10C-C042C1D9768A"_guid;
};

/// Signalled by the platform when a recovery after a boot failure must restart the machine.
inline constexpr EFI_GUID QZ_CPR_RESET_EVENT_GROUP = "67752911-B395-4217-8CC6-1F89E3700A76"_guid;

inline constexpr EFI_GUID QZ_RECOVERY_SMM_GUID = "67511BA8-5A25-4BBA-AC59-F00FEB85DFFA"_guid;

enum : UINT8 {
  RECOVERY_SMM_FETCH_TOKEN = 4,
  RECOVERY_SMM_REQUEST_ACCEPTED = 5,
  RECOVERY_SMM_RUN_STARTS = 6,
  RECOVERY_SMM_CANCELLED = 7,
  RECOVERY_SMM_RUN_ENDED = 8,
};

/// The message after the communicate header.
struct [[gnu::packed]] RECOVERY_SMM_MESSAGE {
  UINT64 DataAddress;
  UINT32 DataSize;
  UINT8 Command;
  UINT8 Reserved[3];
  EFI_STATUS Status;
};
static_assert(sizeof(RECOVERY_SMM_MESSAGE) == 24 && offsetof(RECOVERY_SMM_MESSAGE, Status) == 16);

/// The data block that a message points to.
struct [[gnu::packed]] RECOVERY_SMM_RECORD {
  UINT8 Token[RECOVERY_TOKEN_SIZE];
  UINT8 Value;
  UINT32 SourceType;
  UINT8 ResetRequested;
  UINT8 MarkerAbsent;
};
static_assert(sizeof(RECOVERY_SMM_RECORD) == 39);
static_assert(offsetof(RECOVERY_SMM_RECORD, ResetRequested) == 37);
