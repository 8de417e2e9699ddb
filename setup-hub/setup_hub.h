// SetupHubDxe: the setup menu's four formsets, their configuration access and the dispatch of
// question callbacks to the handlers that feature drivers register.
#pragma once

#include "common/browser_data.h"
#include "framework/device_path.h"
#include "framework/event.h"
#include "framework/functional.h"
#include "framework/hii.h"
#include "framework/variable.h"
#include "include/setup_services.h"
#include "include/variables.h"
#include "setup-hub/lib/ifr.h"

/// Wrong old passwords in a row that end password changes until the next start.
inline constexpr UINTN PasswordAttempts = 3;

inline constexpr VariableName SecurityOptionsVariable{u"QZ_SecurityOptions",
                                                      QZ_SETUP_VARIABLE_GUID};
inline constexpr VariableName SetupMemFlagsVariable{u"SetupMemFlags", QZ_SETUP_VARIABLE_GUID};

/// The letters "SMSI".
inline constexpr UINT64 SETUP_FORMSET_SIGNATURE = 0x49534D53;

/// One formset on a driver handle of its own.
struct SETUP_FORMSET_RECORD {
  UINT64 Signature;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_GUID FormsetGuid;
};

/// The formsets in the order that the entry adds them.
enum SETUP_FORMSET_INDEX : UINTN {
  UefiDriversFormset,
  AdvancedFormset,
  SecurityFormset,
  MainFormset,
  FormsetCount,
};

/// The vendor node that names a formset, and the end node.
struct [[gnu::packed]] FORMSET_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(FORMSET_DEVICE_PATH) == 24);

/// A store whose browser copy question handlers changed, such as an address typed into an editor.
/// The firmware's browser saves a store only when one of its own questions changed, so setup
/// saves these bytes itself.
struct EditedStore {
  EFI_GUID Vendor;
  String Name;
  /// Non-zero for each byte of the store that a handler changed.
  Buffer Changed;
  /// The store as the last handler left it; it may hold a password.
  SecretBuffer Value;
};

/// Lives for the rest of the boot: the browser calls through the records' interfaces.
struct SetupHubState {
  PoolArray<SETUP_FORMSET_RECORD> Records;
  PoolArray<FORMSET_DEVICE_PATH> Paths;
  /// The strings-only package list of the hub's own messages.
  EFI_HII_HANDLE StringHandle = nullptr;
  /// For each record: its package list is the one that the database lists first for its GUID.
  std::array<bool, FormsetCount> FoundFirst{};
  bool OwnHandlersRegistered = false;

  // Passwords.
  UINTN PasswordAttemptsLeft = PasswordAttempts;
  bool PasswordAttemptsAllowed = true;
  /// A password was created, changed or removed since setup was entered.
  bool PasswordPolicyPending = false;

  /// The bytes of PlatformSupport as last written.
  std::array<UINT8, 39> PlatformSupport{};

  /// Save Changes and Exit was chosen: the commit waits until the browser has saved and left.
  bool SaveAndExitChosen = false;
  /// The stores whose browser copies handlers changed since setup was entered.
  Vector<EditedStore> Edited;
  Event SetupLeft;
  Event InfoReady;
  Event EndOfDxe;
};

SetupHubState& Hub();

// Formsets and the two services of other drivers.
/// Adds the formsets in table order; the first failure ends the walk.
EFI_STATUS PublishFormsets(SetupHubState& State);
EFI_HII_HANDLE GetFormsetHiiHandle(const EFI_GUID* FormsetGuid);
/// The form package of the formset whose configuration access This is; empty for any other.
Bytes FormsetPackage(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This);
EFI_STATUS GetSetupStringInfo(UINT32 Index, EFI_HII_HANDLE* HiiHandle, EFI_STRING_ID* StringId);

// Configuration access.
EFI_STATUS ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                         CHAR16** Progress, CHAR16** Results);
EFI_STATUS RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                       CHAR16** Progress);

struct ConfigHeader {
  EFI_GUID Vendor;
  String Name;
};

/// Writes a store's variable with Change applied to its bytes, when that changed them. A missing or
/// empty variable is left as it is, and the factory's flags are never written: false for those.
Result<bool> UpdateStore(const VariableName& Variable, FunctionRef<EFI_STATUS(Buffer&)> Change);

/// "GUID=<32 hex digits>&NAME=<4 hex digits a character>&...". The walk stays within Text.
Result<ConfigHeader> ParseConfigHeader(StringView Text);

// Question callbacks.
EFI_STATUS Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);

/// The hub's own handlers, registered through the registry on the first callback.
struct OwnQuestionHandler {
  UINT64 QuestionId;
  SETUP_QUESTION_HANDLER Handler;
};
std::span<const OwnQuestionHandler> OwnQuestionHandlers();

// The browser's copy of a store, which handlers edit before the user saves.
Result<SecretBuffer> GetBrowserData(const VariableName& Store, UINTN Size);
EFI_STATUS SetBrowserData(const VariableName& Store, Bytes Data);

/// The browser's copies of the stores of one formset, taken before its handlers run.
struct StoreCopies {
  Vector<IfrBufferStore> Stores;
  Vector<SecretBuffer> Bytes;
};
StoreCopies CopyFormsetStores(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This);
/// Remembers the bytes that handlers changed since Before was taken.
void NoteHandlerEdits(const StoreCopies& Before);
/// Writes the remembered bytes over the stored variables and forgets them; tells the user when a
/// write fails.
EFI_STATUS SaveHandlerEdits();
/// The browser saved Store itself, with the handlers' bytes in its copy.
void ForgetHandlerEdits(const VariableName& Store);
/// The browser left the formset: asks whether to save what handlers changed and it did not.
void OfferToSaveHandlerEdits();

// Passwords.
EFI_STATUS CreatePassword(const CHAR16* Name);
EFI_STATUS ChangePassword(const CHAR16* Name);
EFI_STATUS ShowPasswordPolicyMessage();
/// True when the administrator is proven, or there is none. Typed receives what was typed.
bool VerifyAdministratorCredential(SecretString& Typed);
/// Commits (true) or drops the staged password changes.
EFI_STATUS ApplyPasswordPolicy(bool Commit);

// Exit actions, defaults and launches.
EFI_STATUS SaveCustomDefaults();
/// True when the defaults service restored the security settings.
bool RestoreSecurityDefaults();
/// The commit that Save Changes and Exit asked for, once the browser has saved and left.
void CommitOnLeave();
EFI_STATUS LaunchSystemDiagnostics();
EFI_STATUS SetFastBootCmosBit(UINT8 FastBoot);

/// The store list of Save Custom Defaults: every buffer store of every formset in the database.
struct VariableStoreEntry {
  EFI_GUID Vendor;
  String Name;
  UINT16 Size;
};
Result<Vector<VariableStoreEntry>> CollectVariableStores();

// Machine unique data.
/// Edits Value, Size characters with the terminator, in the screen service's text dialog.
EFI_STATUS TextEntryDialog(std::span<CHAR16> Value, const CHAR16* Title, bool ShowClearHint);
/// The factory's SMM handler: checks or writes factory data. Gives the handler's answer.
EFI_STATUS FactoryDataSmmRequest(UINT8 Kind, Bytes Data);

// Condition flags and the system information page.
bool FeatureByteHasCode(StringView Code);
EFI_STATUS BuildPlatformSupport();
EFI_STATUS WriteConditionFlags();
/// At End of DXE: the report bytes that are known only then.
void RefreshPlatformSupport();
/// Once the platform's information service is ready.
void ScanSystemInformation();
