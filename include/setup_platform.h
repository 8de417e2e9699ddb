// The platform's side of setup: defaults, commit, the signal when setup is left, and the reports
// that the setup hub reads.
#pragma once

#include "framework/uefi/types.h"

/// The data that a defaults request carries.
struct SETUP_DEFAULTS_DATA {
  UINT32 Tag;  ///< Always 4.
  UINT8 Reserved1[4];
  void* Data;
  UINT64 DataSize;
  UINT32 Reserved2;
};
static_assert(offsetof(SETUP_DEFAULTS_DATA, DataSize) == 16);

struct SETUP_DEFAULTS_REQUEST {
  UINT8 Kind;  ///< Always 1.
  UINT8 Reserved[7];
  SETUP_DEFAULTS_DATA* Data;
};
static_assert(sizeof(SETUP_DEFAULTS_REQUEST) == 16);

struct QZ_SETUP_DEFAULTS_PROTOCOL {
  static constexpr EFI_GUID Guid = "B62097BB-458D-48FE-B10E-1773B0435B52"_guid;

  EFI_STATUS (*ApplyFactoryDefaults)(SETUP_DEFAULTS_REQUEST* Request);
  EFI_STATUS (*ApplyCustomDefaults)(SETUP_DEFAULTS_REQUEST* Request);
  /// After the "_CUSTOM_BS" copies of the stores were written.
  EFI_STATUS (*SaveCustomDefaults)(SETUP_DEFAULTS_REQUEST* Request);
  /// The request's data is the administrator's typed password. EFI_SUCCESS when done.
  EFI_STATUS (*RestoreSecurityDefaults)(SETUP_DEFAULTS_REQUEST* Request);
};

/// Appended to a store's name for the copy that Save Custom Defaults writes.
inline constexpr const CHAR16* CUSTOM_DEFAULTS_SUFFIX = u"_CUSTOM_BS";

struct QZ_SETUP_COMMIT_PROTOCOL {
  static constexpr EFI_GUID Guid = "6CA54068-7482-4AD6-A457-542D327B4837"_guid;

  /// Commits the changes of this visit to setup. TRUE when a reset must follow.
  BOOLEAN (*Commit)();
  /// TRUE when a restart into the add-in cards' option ROM setup is to follow.
  BOOLEAN (*OptionRomManagement)();
  /// Setup is to end once the form browser returns, instead of going back to its front page.
  void (*LeaveAfterBrowser)();
};

/// Installed by the platform each time the user leaves setup.
struct QZ_SETUP_LEAVE_PROTOCOL {
  static constexpr EFI_GUID Guid = "2314528C-05A4-4855-8E90-23DF16CD7DB4"_guid;
};

/// The platform's capability report: 32 bytes.
struct QZ_PLATFORM_INFO_PROTOCOL {
  static constexpr EFI_GUID Guid = "A1B8CF93-F8C0-440F-AF50-52EC4CF2A42E"_guid;

  EFI_STATUS (*GetReport)(UINT8* Report);
};
inline constexpr UINTN PLATFORM_INFO_REPORT_SIZE = 32;

/// Named apart, for the images that also see another declaration of the protocol's name.
inline constexpr EFI_GUID QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID =
    "06F317DC-2AFA-4A2A-BD74-8FAEF8918D7C"_guid;

/// Updates the firmware from a USB drive or a local disk.
struct QZ_LOCAL_MEDIA_UPDATE_PROTOCOL {
  static constexpr EFI_GUID Guid = QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID;

  EFI_STATUS (*Run)();

  /// Takes a downloaded firmware image for flashing. EFI_INVALID_PARAMETER: not for this machine;
  /// EFI_SECURITY_VIOLATION: its signature does not hold.
  EFI_STATUS (*FlashImage)(const void* Image, UINTN Size);
};

/// The platform's SMM handlers for factory data and for the platform support query.
inline constexpr EFI_GUID QZ_FACTORY_DATA_SMM_GUID = "3B46CDA7-0BD6-4323-A03B-BDF94A023F0A"_guid;
inline constexpr EFI_GUID QZ_PLATFORM_SUPPORT_SMM_GUID =
    "FEFB7305-20A7-4780-8848-F8ACFEAEB72E"_guid;

enum FACTORY_DATA_KIND : UINT8 {
  FactoryDataCheckFeatureByte = 0,
  FactoryDataWriteFactoryConfig = 1,
  FactoryDataWriteBuildId = 2,
};

struct FACTORY_DATA_SMM_REQUEST {
  UINT8 Kind;
  UINT8 Reserved[7];
  void* Data;
  EFI_STATUS Status;
};
static_assert(sizeof(FACTORY_DATA_SMM_REQUEST) == 24);

inline constexpr EFI_GUID QZ_DIAGNOSTICS_APP_FILE_GUID =
    "AF8898C9-9B92-4556-8318-E425C9DE0A65"_guid;
inline constexpr EFI_GUID QZ_BORN_ON_DATE_VARIABLE_GUID =
    "82E68CF4-EE18-4593-82D3-2E96EE5E8704"_guid;

/// F10_COLD_BOOT_ON_EXIT: set by the drive lock when a change that it made in setup needs a cold
/// start when setup is left.
inline constexpr EFI_GUID QZ_COLD_BOOT_VARIABLE_GUID = "D19C1115-306F-417D-8F4A-77BDF299479E"_guid;
