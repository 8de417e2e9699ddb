// What the network firmware update shares with the platform: its signals, the timer callback
// service, the named-GUID table and the update settings.
#pragma once

#include "include/variables.h"

/// Installed by the platform when a firmware update check is due at this start.
struct QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL {
  static constexpr EFI_GUID Guid = "8A0C6171-58EA-4235-B109-20F15AA309DE"_guid;
};

/// Installed by the update driver at its start when a check was asked for in setup.
struct QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL {
  static constexpr EFI_GUID Guid = "108F05E6-6995-4046-B751-CBE6F978989B"_guid;
};

using TIMER_CALLBACK_FUNCTION = void (*)(void* Context);

/// Runs a function soon at a lower task priority level, for a timer that may not draw.
struct QZ_TIMER_CALLBACK_PROTOCOL {
  static constexpr EFI_GUID Guid = "1C1982EB-61E3-446D-9290-BB1426FC0B55"_guid;

  /// Function runs once, at Tpl, as soon as the level falls below it.
  EFI_STATUS (*Schedule)(QZ_TIMER_CALLBACK_PROTOCOL* This, EFI_TPL Tpl,
                         TIMER_CALLBACK_FUNCTION Function, void* Context);
};

struct QZ_NAMED_GUID_ENTRY {
  EFI_GUID* Guid;
  CHAR16* Name;
};
static_assert(sizeof(QZ_NAMED_GUID_ENTRY) == 16);

/// Names variables for the platform. Built in pool memory that is never freed.
struct QZ_NAMED_GUID_TABLE {
  static constexpr EFI_GUID Guid = "686AC17A-0D8E-41B1-8139-66BFE78A8032"_guid;

  UINT64 Count;
  QZ_NAMED_GUID_ENTRY* Entries;
};
static_assert(sizeof(QZ_NAMED_GUID_TABLE) == 16);

// The update settings. Setup edits most of them.

/// One byte: 0 none; otherwise a check at the next start, interactive when bits 0x81 are both set.
inline constexpr VariableName NetworkUpdateForceCheckVariable{
    u"QzNetBiosUpdateForceCheckOnNextReboot", QZ_SETUP_VARIABLE_GUID};
/// UINT64 seconds since 1970 at which the last check started.
inline constexpr VariableName NetworkUpdateLastTimeStampVariable{u"QzNetBiosUpdateLastTimeStamp",
                                                                 QZ_SETUP_VARIABLE_GUID};
/// One byte, 0..5: the update policy.
inline constexpr VariableName NetworkUpdateAutomaticSettingVariable{
    u"QzNetBiosUpdateAutomaticSetting", QZ_SETUP_VARIABLE_GUID};
/// One byte: 1 takes the catalog from the user's base URL.
inline constexpr VariableName NetworkUpdateSourceTypeVariable{
    u"QzNetBiosUpdateServerBaseSourceType", QZ_SETUP_VARIABLE_GUID};
/// Up to 512 bytes of CHAR16.
inline constexpr VariableName NetworkUpdateUserUrlVariable{
    u"QzNetBiosUpdateServerBaseUserDefinedUrl", QZ_SETUP_VARIABLE_GUID};
inline constexpr UINTN NETWORK_UPDATE_USER_URL_SIZE = 512;
/// The version text of a release that the user chose to skip.
inline constexpr VariableName NetworkUpdateIgnoredVersionVariable{u"QzNetBiosUpdateIgnoredVersion",
                                                                  QZ_SETUP_VARIABLE_GUID};

inline constexpr UINT8 FORCE_CHECK_INTERACTIVE = 0x81;

enum : UINT16 {
  NETWORK_UPDATE_QUESTION_AUTOMATIC = 0x7001,
  NETWORK_UPDATE_QUESTION_CHECK_MAKER = 0x7002,
  NETWORK_UPDATE_QUESTION_EDIT_URL = 0x7003,
  NETWORK_UPDATE_QUESTION_FORCE_CHECK = 0x7004,
  NETWORK_UPDATE_QUESTION_TEST_CONNECTION = 0x7005,
  NETWORK_UPDATE_QUESTION_CHECK_NETWORK = 0x7006,
};
