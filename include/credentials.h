// The platform's credential store and the services around it, as setup and the drive locks call
// them. No slot takes a This argument.
#pragma once

#include "include/pcds.h"

inline constexpr const CHAR16* ADMIN_PASSWORD_NAME = u"AdminPW";
inline constexpr const CHAR16* POWER_ON_PASSWORD_NAME = u"PowerOnPW";
inline constexpr const CHAR16* ENHANCED_AUTH_USER_NAME = u"BeamLocalUser1";

/// What slot 6 of the store fills: the first word names the credential to slots 1, 2 and 3.
struct CREDENTIAL_RECORD {
  UINT64 Credential;
  UINT8 Reserved[56];
};
static_assert(sizeof(CREDENTIAL_RECORD) == 64);

/// The type that slot 6 gives for a credential that is set.
inline constexpr UINTN CREDENTIAL_TYPE_SET = 1;

/// The longest password that the store takes, in characters.
inline constexpr UINTN CREDENTIAL_MAX_LENGTH = 32;

struct QZ_PASSWORD_STORE_PROTOCOL {
  static constexpr EFI_GUID Guid = "DC6FB3A7-45C9-6444-FCDE-379C56AD387B"_guid;

  /// EFI_SECURITY_VIOLATION when the password breaks the policy. The change is staged.
  EFI_STATUS (*Create)(const CHAR16* Name, const CHAR16* Password, UINT32* Result);
  /// EFI_SECURITY_VIOLATION for the policy, EFI_ACCESS_DENIED for a wrong old password.
  EFI_STATUS (*Change)(UINT64 Credential, BOOLEAN Reserved, const CHAR16* OldPassword,
                       const CHAR16* NewPassword);
  BOOLEAN (*Remove)(UINT64 Credential);
  /// TRUE when the password is the credential's. ByteLength leaves out the null character.
  BOOLEAN (*Verify)(UINT64 Credential, BOOLEAN Reserved1, UINTN Reserved2, const CHAR16* Password,
                    UINTN ByteLength);
  UNUSED_SLOT Slots4To5[2];
  /// EFI_NOT_FOUND, with *Type 0, for a credential that was never set.
  EFI_STATUS (*GetRecord)(const CHAR16* Name, const CHAR16* Reserved, UINTN* Size, void* Record,
                          UINTN* Type);
  UNUSED_SLOT Slots7To8[2];
  /// EFI_SUCCESS or EFI_ALREADY_STARTED while passwords may be changed.
  EFI_STATUS (*CanChange)();
  /// Writes (TRUE) or drops (FALSE) the staged changes.
  EFI_STATUS (*Commit)(BOOLEAN Commit);
  /// The 32-byte form that drives hold, of a typed password; with no password, of the
  /// administrator credential that was proven in this boot (EFI_NOT_STARTED when none was). The
  /// caller frees *Derived.
  EFI_STATUS (*Derive)(const CHAR16* Password, UINTN ByteLength, void** Derived,
                       UINTN* DerivedSize);
  /// TRUE when the administrator password changed since setup was entered.
  EFI_STATUS (*AdminChanged)(BOOLEAN* Changed);
};
static_assert(offsetof(QZ_PASSWORD_STORE_PROTOCOL, GetRecord) == 6 * sizeof(void*));
static_assert(offsetof(QZ_PASSWORD_STORE_PROTOCOL, Derive) == 11 * sizeof(void*));

inline constexpr UINTN DERIVED_CREDENTIAL_SIZE = 32;

struct QZ_ENHANCED_AUTH_PROTOCOL {
  static constexpr EFI_GUID Guid = "356F0B71-D78E-4196-8CCF-D107D0D151BC"_guid;

  UNUSED_SLOT Slots0To6[7];
  /// EFI_ABORTED when the user cancelled.
  EFI_STATUS (*Authenticate)(BOOLEAN Reserved);
  /// The password attempts are used up.
  void (*AttemptsExhausted)();
};

struct QZ_PASSWORD_CHANGE_NOTIFY_PROTOCOL {
  static constexpr EFI_GUID Guid = "5CEE1652-7C4E-4A1D-8A77-8A77BF5F1D2E"_guid;

  UNUSED_SLOT Slot0;
  /// Set is TRUE after a password was created or changed, FALSE after it was removed.
  void (*Changed)(const CHAR16* Name, BOOLEAN Set);
};

/// Its byte, when non-zero, lets the administrator password stand for the old power-on password.
inline constexpr Pcd<const BOOLEAN*> PcdAdminForPowerOn{1, &QZ_PASSWORD_PCD_TOKEN_SPACE_GUID};

/// Variables that the platform keeps away from the operating system. Slot 0 reads like GetVariable
/// (Attributes may be null), slot 1 writes like SetVariable. No slot takes a This argument.
struct QZ_PROTECTED_VARIABLE_PROTOCOL {
  static constexpr EFI_GUID Guid = "653D81B9-B943-43B4-8E69-D4362EFF8857"_guid;

  EFI_STATUS (*GetVariable)(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                            UINTN* Size, void* Data);
  EFI_STATUS (*SetVariable)(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                            UINTN Size, const void* Data);
};
