// How feature drivers take part in setup.
#pragma once

#include "framework/uefi/hii.h"

/// One call of the form browser, valid while the handler runs.
struct [[gnu::packed]] SETUP_QUESTION_CALLBACK_ARGS {
  const EFI_HII_CONFIG_ACCESS_PROTOCOL* This;
  EFI_BROWSER_ACTION Action;
  EFI_QUESTION_ID QuestionId;
  UINT8 Type;
  EFI_IFR_TYPE_VALUE* Value;
  EFI_BROWSER_ACTION_REQUEST* ActionRequest;
};
static_assert(sizeof(SETUP_QUESTION_CALLBACK_ARGS) == 35);
static_assert(offsetof(SETUP_QUESTION_CALLBACK_ARGS, Value) == 19);

using SETUP_QUESTION_HANDLER = EFI_STATUS (*)(SETUP_QUESTION_CALLBACK_ARGS* Args);

struct QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL {
  static constexpr EFI_GUID Guid = "EE63CE96-B809-41D5-AB97-FC978DA526F0"_guid;

  EFI_STATUS (*RegisterHandler)(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler);
  /// For a driver that is unloaded: its handler is no longer handed out. EFI_NOT_FOUND when it
  /// was not registered for that question.
  EFI_STATUS (*UnregisterHandler)(UINT64 QuestionId, SETUP_QUESTION_HANDLER Handler);

  /// EFI_VOLUME_FULL gives a handler and asks to be called again; EFI_SUCCESS gives the last one.
  EFI_STATUS (*Lookup)(UINT64 QuestionId, SETUP_QUESTION_HANDLER* Handler);
};

/// Sets the text of a numbered information item. The text stays the caller's.
struct QZ_SETUP_INFO_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = "4C55150B-5245-4F24-AE9E-9CEA0255F986"_guid;

  EFI_STATUS (*SetInfoString)(UINTN Index, const CHAR16* Text);
};

/// Tells where the text of a numbered information item lives. Installed by the setup hub.
struct QZ_PLATFORM_STRING_PROTOCOL {
  static constexpr EFI_GUID Guid = "BD5C43F3-7BEB-4764-855C-22A1D793ADEC"_guid;

  EFI_STATUS (*GetSetupStringInfo)(UINT32 Index, EFI_HII_HANDLE* HiiHandle,
                                   EFI_STRING_ID* StringId);
};

enum SETUP_INFO_INDEX : UINT32 {
  SetupInfoSystemBios = 1,
  SetupInfoProductName = 3,
  SetupInfoSerialNumber = 4,
  SetupInfoUuid = 8,
};

inline constexpr EFI_GUID QZ_SETUP_FORMSET_CLASS_GUID = "940591D7-BF74-4A56-AFAC-F7A02BEAE023"_guid;
inline constexpr EFI_GUID QZ_MAIN_FORMSET_GUID = "4D2B0B66-3C1E-4115-B810-30EF8669EB08"_guid;
inline constexpr EFI_GUID QZ_SECURITY_FORMSET_GUID = "D6E5D4DD-1537-4680-B804-676FB7E36DB5"_guid;
inline constexpr EFI_GUID QZ_ADVANCED_FORMSET_GUID = "61F90F18-922D-4F5A-BA21-5D11ED8DD1D5"_guid;
inline constexpr EFI_GUID QZ_UEFI_DRIVERS_FORMSET_GUID =
    "23D6D0FE-1F6F-4260-8AE2-5E97BF09B0C9"_guid;

/// The HII handle of one of the setup hub's formsets. Installed by the setup hub.
struct QZ_FORMSET_HANDLE_PROTOCOL {
  static constexpr EFI_GUID Guid = "456D3AC5-CAF0-4E4A-A06C-9EBE60D3C5F1"_guid;

  /// Null for a GUID of no formset, or of one that could not be added.
  EFI_HII_HANDLE (*GetFormsetHiiHandle)(const EFI_GUID* FormsetGuid);
};

/// Changes that question handlers made in the form browser's copy of a formset, such as an address
/// typed into an editor. The firmware's browser counts as changed only its own questions, so it
/// neither saves these nor asks about them. Installed by the setup hub.
struct QZ_SETUP_HANDLER_EDITS_PROTOCOL {
  static constexpr EFI_GUID Guid = "8C659BE9-4E70-46B7-B1D5-780CA29DA3A2"_guid;

  /// Called each time the browser returns from a formset: asks whether to save the changes that
  /// it left unsaved, and saves them on Yes. Either way they are forgotten.
  void (*FormsetLeft)();
};
