// NetworkFirmwareUpdateDxe: what its parts share.
#pragma once

#include "common/screen_lists.h"
#include "framework/event.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "include/network_services.h"
#include "include/network_update.h"
#include "network-update/catalog.h"

/// What the update's cancel key gives.
inline constexpr EFI_STATUS UPDATE_CANCELLED = TRANSFER_CANCELLED;
/// No interface was found for the update.
inline constexpr EFI_STATUS UPDATE_NO_NETWORK = EFI_STATUS{0x8000000000000066};

inline constexpr UINT64 CATALOG_TRANSFER_LIMIT = CATALOG_MAXIMUM_SIZE;
inline constexpr UINT64 IMAGE_TRANSFER_LIMIT = 0x6000000;

/// The record that a download passes back to the progress callback.
struct DOWNLOAD_INFORMATION {
  UINT32 CurrentVersion;
  const CHAR16* UpdateVersionText;
  UINT64 UpdateType;
};

struct ProgressContext {
  String CurrentText;
  String UpdateText;
  UINT64 UpdateType = 0;
  EFI_STRING_ID TitleId = 0;
};

struct NetworkUpdateState {
  bool CheckDue = false;

  // Downloads.
  QZ_FILE_TRANSFER_PROTOCOL* Transfer = nullptr;
  FixedString<100> ProgressLabel;
  bool CancelRequested = false;
  UINT8 LastPercent = 0;
  EFI_STRING_ID ProgressTitleId = 0;

  // The network.
  bool NetworkUp = false;
  bool ConsolePrepared = false;
  EFI_HANDLE ActiveNic = nullptr;

  // The redraw of the network progress box.
  Event ProgressTimer;
  UINT64 TickCount = 0;
  volatile bool RedrawPaused = false;
  ProgressContext Progress;
};

NetworkUpdateState& UpdateState();

/// The driver's own string, in the platform language else in English; empty when missing.
String DriverString(EFI_STRING_ID Id);

// Settings.

/// A setting of Size bytes (1, 2, 4 or 8) that must not exceed MaxValue when that is non-zero.
Result<UINT64> ReadUpdateSetting(const VariableName& Name, UINTN Size, UINT64 MaxValue);
/// A setting of any size.
Result<Buffer> ReadUpdateSettingData(const VariableName& Name);
EFI_STATUS WriteUpdateSetting(const VariableName& Name, Bytes Data);

// Times.
bool IsEfiTimeValid(const EFI_TIME* Time);
UINT64 EfiTimeToEpochSeconds(const EFI_TIME* Time);
Result<EFI_TIME> EpochSecondsToEfiTime(UINT64 Seconds);
EFI_STATUS PublishLastCheckDate();

// Errors and status lines.
UINT32 ErrorCategoryOfStatus(EFI_STATUS Status);
Result<UINT32> ErrorCodeOfCategory(UINT32 Category);
EFI_STRING_ID StatusStringId(UINT32 Number);
EFI_STATUS GetUpdateErrorMessage(UINT32 Code, const CHAR8* Language, CHAR16** Title, CHAR16** Body,
                                 CHAR16** Footer);
EFI_STATUS ShowUpdateStatus(UINT32 Number, bool AsMessageBox, bool WithWaitLines);
EFI_STATUS ShowTransferErrorText(EFI_STATUS Status);
/// The transfer service's text for the status, else its category's message and status code.
void ReportUpdateFailure(EFI_STATUS Status, std::optional<UINT32> Category = {});

// The catalog and the network.
Result<AsciiString> GetCatalogBaseUrl();
Result<AsciiString> GetSystemId();
UINT32 GetCurrentVersionNumber();
Result<AsciiString> BuildUpdateUrl(AsciiView Base, AsciiView SystemId, AsciiView FileName);
/// The address of a file beside the catalog, or of the catalog itself for an empty name.
Result<AsciiString> UpdateFileUrl(AsciiView FileName);
/// The URL as it may be shown: without its password.
Result<String> ShownUrl(AsciiView Url);
Result<QZ_FILE_TRANSFER_PROTOCOL*> TransferService(UINT64 SizeLimit);
EFI_STATUS PrepareConsole();
EFI_STATUS BringUpNetwork(UINT32 CurrentVersion, const CHAR16* UpdateText, UINT64 UpdateType,
                          EFI_STRING_ID TitleId);
EFI_STATUS TransferProgress(UINT64 Total, UINT64 Done, void* Information);
EFI_STATUS TransferProgressWithoutRecord(UINT64 Total, UINT64 Done);
Result<Buffer> DownloadCatalog(UINT32 CurrentVersion);
Result<Buffer> DownloadImage(AsciiView FileName, DOWNLOAD_INFORMATION& Information);
void ReleaseNetwork(EFI_HANDLE Nic, UINTN Mode);
EFI_HANDLE SelectedNic();

// Releases and the policy.
enum UpdateDecision : UINT8 {
  DecisionInstallUpdate = 0,
  DecisionNothing = 1,
  DecisionInstallRollback = 2,
  DecisionUpToDate = 3,
  DecisionSkipUpdate = 4,
};

inline constexpr UINT8 POLICY_DEFAULT = 2;

Result<String> VersionToText(UINT32 Version);
bool IsIgnoredVersion(UINT32 Version);
/// Applies the choice rules to one release of the catalog.
void OfferRelease(CATALOG_RELEASE& Release, UINT32 Current, UINT8 Policy, CATALOG_RELEASE& Update,
                  CATALOG_RELEASE& Rollback);
EFI_STATUS ChooseReleases(UINT32 Current, UINT8 Policy, CATALOG_RELEASE& Update,
                          CATALOG_RELEASE& Rollback);
Result<UpdateDecision> DecideUpdate(CATALOG_RELEASE& Update, CATALOG_RELEASE& Rollback,
                                    UINT32 Current, bool Interactive, UINT8 Policy);

// The run.
EFI_STATUS RunNetworkUpdate(bool Interactive);
EFI_STATUS StageFirmwareImage(Bytes Image);

// Screens.
Result<String> LevelText(UINT64 Level);
EFI_STATUS ShowTextScreen(const CHAR16* Title, const ScreenLines& Lines,
                          std::optional<UINT8> Percent = {});
Result<UINT64> ShowStandardBoxByIds(EFI_STRING_ID TitleId, std::initializer_list<EFI_STRING_ID> Ids,
                                    UINT8 Buttons, UINT8 DefaultMask, UINT8 TimeoutSeconds);
EFI_STATUS DrawNetworkProgressBox(const ProgressContext& Context);
EFI_STATUS StartProgressTimer(const CHAR16* CurrentText, const CHAR16* UpdateText,
                              UINT64 UpdateType, EFI_STRING_ID TitleId);
void StopProgressTimer();
void PauseProgressRedraw();
void ResumeProgressRedraw();
EFI_STATUS DrawImageDownloadScreen(const DOWNLOAD_INFORMATION& Information);
EFI_STATUS DrawCatalogDownloadScreen();
EFI_STATUS ShowUpToDateNotice(UINT32 Current);
EFI_STATUS ShowDiskEncryptionNotice();
/// The text that the user typed, empty after Esc or nothing typed.
Result<String> ShowInputScreen(const CHAR16* Title, const ScreenLines& Lines);

// Setup questions.
EFI_STATUS RegisterUpdateQuestions();
void UnregisterUpdateQuestions();
