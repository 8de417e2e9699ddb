// OsRecoveryDxe's parts and the one object that holds its state.
#pragma once

#include "framework/event.h"
#include "framework/file.h"
#include "include/boot_options.h"
#include "include/network_services.h"
#include "include/recovery.h"
#include "os-recovery/driver/ram_disk.h"

enum RecoverySource : UINT32 {
  SourceNetwork = 0,
  SourceEmbeddedDevice = 1,
  SourceNever = 2,
  SourceLocalDrive = 3,
  SourceNone = 4,
};

/// Source selections of a run.
enum : UINT32 {
  SelectNetwork = 0,
  SelectLocal = 1,
  SelectAll = 4,
};

/// Failure reasons of the log.
enum : UINT32 {
  ReasonNoManifest = 1,
  ReasonInstallFailed = 2,
  ReasonRefreshFailed = 3,
  ReasonHandOverFailed = 4,
  ReasonBootOptionFailed = 5,
};

/// A source that delivered a manifest with a good signature. It owns both.
struct RECOVERY_CANDIDATE {
  UINT32 SourceType;
  Buffer Manifest;
  UINT16 AgentVersion;
  Buffer Signature;
};

inline constexpr UINTN MaxCandidates = 4;

/// The agent's or the operating-system image's source, as ASCII copies.
struct RECOVERY_AGENT_CONFIG {
  std::array<UINT8, 256> PublicKey{};
  AsciiString UserName;
  BasicString<CHAR8, Secrecy::Secret> Password;
  AsciiString Url;
};

struct [[gnu::packed]] OS_RECOVERY_INFO_LOG {
  UINT8 CandidateCount;
  struct [[gnu::packed]] {
    UINT16 AgentVersion;
    UINT32 SourceType;
  } Candidates[MaxCandidates];
  UINT32 TriggerType;
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Cpr[4];
  UINT8 ManufacturingMode;
  UINT8 Refreshed;
  UINT8 EmbeddedPresent;
  UINT8 EmbeddedEnabled;
  UINT8 AedFactoryFlags;
  UINT32 FailureReason;
};
static_assert(sizeof(OS_RECOVERY_INFO_LOG) == 48);
static_assert(offsetof(OS_RECOVERY_INFO_LOG, TriggerType) == 25);
static_assert(offsetof(OS_RECOVERY_INFO_LOG, Cpr) == 35);
static_assert(offsetof(OS_RECOVERY_INFO_LOG, FailureReason) == 44);

struct ProgressState {
  String Title;
  String FirstLine;
  String Message;
  String Action;
  String FileName;
  UINT32 SourceType = SourceNetwork;
  std::optional<UINT64> LastSecond;
  UINT8 LastPercent = 0;
};

struct RecoveryState : Pinned {
  EFI_HII_HANDLE Strings = nullptr;
  std::array<UINT8, RECOVERY_TOKEN_SIZE> Token{};
  UINT8 PendingTrigger = 0;
  bool MarkerAbsent = false;
  Event TokenAtEndOfDxe;
  Event MarkerCheck;
  Event CprReset;
  Event ManagedAtReadyToBoot;
  Event PendingAtReadyToBoot;
  std::array<std::optional<RECOVERY_CANDIDATE>, MaxCandidates> Candidates;
  std::array<UINT8, 256> AgentKey{};
  String BaseUrl;
  UINT32 RetryCount = 0;
  bool NetworkUsed = false;
  Pages RamDiskMemory;
  /// The recovery volume of the installation under way, found once for all its files.
  EFI_HANDLE InstallVolume = nullptr;
  ProgressState Progress;
};

RecoveryState& Recovery();

// Entry and triggers.
bool IsRecoverySuppressed();
UINT8 ReadOsRecoveryNeeded();
std::optional<UINT8> ReadPendingTrigger();
UINT8 ReadAedFactoryFlags();
void InstallFeatureActiveMarker();
void MoveEmbeddedStorageBootOptions();
/// The reordering itself: embedded-storage options to the end, each group in its order; an entry's
/// enable byte moves with its number.
bool MoveEmbeddedEntriesLast(QZ_UEFI_BOOT_ORDER& Order, FunctionRef<bool(UINT16)> IsEmbedded);

// The run.
[[noreturn]] void RunRecovery(UINT32 TriggerType, UINT32 Selection, const UINT8* Token);
EFI_STATUS PublishHandOverVariables(UINT32 TriggerType, const RECOVERY_AGENT_CONFIG& ImageConfig);
void UpdateInfoLogCandidates();
void SetInfoLogRefreshed();
void SetInfoLogFailureReason(UINT32 Reason);
EFI_STATUS WriteFreshInfoLog(UINT32 TriggerType, Bytes Cpr);
EFI_STATUS ReportSourceFailure(UINT32 SourceType, EFI_STATUS Status);
void FreeCandidates();

// Requests and prompts.
EFI_STATUS StartRecovery(UINT32 TriggerType, UINT8* Token);
EFI_STATUS ShowNoBootOptionNotice(UINT32 Kind);
UINT32 ChooseRecoverySource(bool NetworkAllowed, UINT32 TriggerType, bool& Cancelled);
bool ConfirmWithTypedCode(bool SkipInManufacturing, EFI_STRING_ID TitleId, EFI_STRING_ID PromptId,
                          std::array<UINTN, 3> Options, std::span<const EFI_STRING_ID> Lines);
Result<UINT64> ShowManagedFailureDialog();
EFI_STATUS AppendErrorCodeToFailureText(EFI_STATUS Status);
EFI_STATUS CancelRecovery(UINT32 TriggerType);

// SMM.
EFI_STATUS SendRecoverySmmCommand(UINT8 Command, MutableBytes Data, UINT32* Size);
EFI_STATUS FetchRecoveryToken();
EFI_STATUS SendRecoveryEvent(UINT8 Command, const UINT8* Token, UINT8 Value, UINT32 SourceType = 0);

// Configuration and sources.
Result<RECOVERY_AGENT_CONFIG> ReadRecoveryConfig(UINT32 Kind);
Result<UINT32> ReadConfigFlags();
bool IsLocalDriveFirst();
bool IsSourceEnabled(UINT32 Source);
Result<AsciiString> ComposeSourceUrl(const RECOVERY_AGENT_CONFIG& Config);
EFI_STATUS SetAgentBaseUrl(const RECOVERY_AGENT_CONFIG& Config);
/// The sources of a selection in the order they are tried.
Vector<UINT32> RecoverySourceOrder(UINT32 Selection);
EFI_STATUS CollectRecoveryCandidates(UINT32 Selection);

// Manifests and installation.
EFI_STATUS VerifyManifestSignature(Bytes Manifest, Bytes Signature, Bytes Key);
EFI_STATUS VerifyFileHash(Bytes Data, std::span<const UINT8, 32> ExpectedDigest);
EFI_STATUS AddCandidate(UINT32 SourceType);
/// Inserts in descending version order; EFI_OUT_OF_RESOURCES when all slots hold versions at least
/// as high.
EFI_STATUS InsertCandidate(RECOVERY_CANDIDATE Candidate);
EFI_STATUS InstallCandidate(EFI_HANDLE Esp, const RECOVERY_CANDIDATE& Candidate,
                            UINT32 TriggerType);
bool IsLocalRecoveryAvailable();

// Source access.
/// Without ShowProgress, as the source dialog probes, the progress screen stays away.
Result<Buffer> FetchFile(UINT32 SourceType, StringView Name, UINTN ExpectedSize,
                         bool ShowProgress = true);
Result<Buffer> FetchWithRetry(UINT32 SourceType, StringView Name, UINTN ExpectedSize);
EFI_STATUS SetNetworkState(bool Up);
Result<EFI_HANDLE> FindLocalRecoveryVolume();
Result<EFI_HANDLE> FindEmbeddedRecoveryVolume();
Result<Buffer> ReadBcdReplacement(StringView EntryName, std::span<const UINT8, 32> Digest);
Result<String> BuildNetworkUrl(StringView Base, StringView Name);

// Refresh.
EFI_STATUS RefreshEmbeddedRecoveryDevice(EFI_HANDLE RamDiskEsp);
EFI_STATUS RefreshLocalRecoveryVolume(EFI_HANDLE RamDiskEsp);

// Screens.
EFI_STATUS RecoveryProgressCallback(UINT64 Total, UINT64 Done);
EFI_STATUS SetProgressFileName(StringView Name);
Result<UINT64> ShowRecoveryDialog(EFI_STRING_ID Title, std::span<const EFI_STRING_ID> Lines,
                                  std::span<const EFI_STRING_ID> Buttons, UINT16 DefaultIndex,
                                  bool Timer, UINT16 TimeoutSeconds);
Result<String> FormatExecutionStatus(EFI_STATUS Status);
void ShowRecoveryFailure(EFI_STATUS Status, UINT32 TriggerType);
