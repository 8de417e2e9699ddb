// Where this machine's catalog lies, the network under it, and the downloads with their progress
// and cancel key.
#include "common/network.h"
#include "common/url_credentials.h"
#include "common/variables.h"
#include "framework/console.h"
#include "framework/pcd.h"
#include "framework/uefi/smbios.h"
#include "include/boot_options.h"
#include "include/pcds.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

constexpr UINT8 SmbiosTypeBiosInformation = 0;
constexpr UINT8 SmbiosTypeBaseboard = 2;
constexpr UINTN SmbiosProductStringOffset = 5;  // also the BIOS version's, in type 0
/// Records whose strings run further than this are taken as broken.
constexpr UINTN SmbiosStringAreaLimit = 0x10000;

constexpr AsciiView BuiltInBase = "https://" QZ_NETWORK_UPDATE_HOST "/firmware/";
constexpr StringView CatalogLabel = u"(BIOS catalog)";

enum : UINTN { ReleaseKeepForDownload = 0, ReleaseKeepFirst = 2 };

const EFI_SMBIOS_TABLE_HEADER* FindSmbiosRecord(UINT8 Type) {
  const auto Smbios = LocateCached<EFI_SMBIOS_PROTOCOL>();
  if (!Smbios) {
    return nullptr;
  }
  UINT16 Handle = 0xFFFE;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  if (EFI_ERROR((*Smbios)->GetNext(*Smbios, &Handle, &Type, &Record, nullptr))) {
    return nullptr;
  }
  return Record;
}

/// String Number (from 1) of the record's string area; empty when it has none.
std::optional<AsciiView> SmbiosString(const EFI_SMBIOS_TABLE_HEADER& Record, UINT8 Number) {
  if (Number == 0) {
    return std::nullopt;
  }
  const auto* Area = reinterpret_cast<const CHAR8*>(&Record) + Record.Length;
  UINTN Offset = 0;
  for (UINT8 Index = 1; Offset < SmbiosStringAreaLimit; Index++) {
    const CHAR8* Start = Area + Offset;
    UINTN Length = 0;
    while (Offset + Length < SmbiosStringAreaLimit && Start[Length] != 0) {
      Length++;
    }
    if (Length == 0) {
      return std::nullopt;
    }
    if (Index == Number) {
      return AsciiView(Start, Length);
    }
    Offset += Length + 1;
  }
  return std::nullopt;
}

std::optional<AsciiView> SmbiosRecordString(UINT8 Type, UINTN FieldOffset) {
  const EFI_SMBIOS_TABLE_HEADER* Record = FindSmbiosRecord(Type);
  if (Record == nullptr || Record->Length <= FieldOffset) {
    return std::nullopt;
  }
  return SmbiosString(*Record, reinterpret_cast<const UINT8*>(Record)[FieldOffset]);
}

void SetDefault(QZ_FILE_TRANSFER_PROTOCOL& Transfer, UINTN Item, const void* Probe,
                const void* Value, bool& Stop) {
  if (!Stop && Transfer.GetOption(&Transfer, Item, const_cast<void*>(Probe)) == EFI_NOT_FOUND) {
    Stop = EFI_ERROR(Transfer.SetOption(&Transfer, Item, Value));
  }
}

/// Gives the service this driver's defaults where the platform set none.
void SetTransferDefaults(QZ_FILE_TRANSFER_PROTOCOL& Transfer) {
  UINT32 Timeout = 60;
  UINT16 Attempts = 1;
  UINT16 Pause = 100;
  UINT64 Probe = 0;
  bool Stop = false;
  SetDefault(Transfer, OptionTimeoutSeconds.Item, &Probe, &Timeout, Stop);
  SetDefault(Transfer, OptionConnectAttempts.Item, &Probe, &Attempts, Stop);
  SetDefault(Transfer, OptionRetryPauseMs.Item, &Probe, &Pause, Stop);
  BOOLEAN Follow = 1;
  bool Again = false;
  SetDefault(Transfer, OptionFollowRedirects.Item, &Probe, &Follow, Again);
}

/// Done of Total in whole percent, without overflow for any sizes.
UINT64 PercentOf(UINT64 Done, UINT64 Total) {
  if (Done >= Total) {
    return 100;
  }
  return Done <= ~UINT64{0} / 100 ? Done * 100 / Total : Done / (Total / 100);
}

void SetProgressLabel(StringView Label) {
  NetworkUpdateState& State = UpdateState();
  State.ProgressLabel = FixedString<100>(Label);
}

Result<Buffer> Download(const AsciiString& Url, UINT64 Limit, DOWNLOAD_INFORMATION* Information) {
  NetworkUpdateState& State = UpdateState();
  QZ_FILE_TRANSFER_PROTOCOL* Transfer = TRY(TransferService(Limit));
  TRY(ShowUpdateStatus(4, false, true));
  State.ProgressTitleId = Str::UpdateTitle;
  State.LastPercent = 0;
  void* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Transfer->DownloadWithContext(Transfer, Url.CStr(), &Data, &Size,
                                                          Information, TransferProgress);
  Buffer Received = Buffer::Adopt(static_cast<UINT8*>(Data), Size);
  if (std::exchange(State.CancelRequested, false)) {
    return UPDATE_CANCELLED;
  }
  TRY(Status);
  return Received;
}

}  // namespace

Result<AsciiString> GetCatalogBaseUrl() {
  if (ReadUpdateSetting(NetworkUpdateSourceTypeVariable, 1, 1).ValueOr(0) != 1) {
    return AsciiString::From(BuiltInBase);
  }
  const Buffer Stored = TRY(GetVariableZeroTerminated(NetworkUpdateUserUrlVariable));
  // The text ends at its terminator, at the setting's size, or at the variable's end, whichever
  // comes first: a stored URL without its terminator is not read beyond.
  const UINTN Characters = std::min(Stored.size(), NETWORK_UPDATE_USER_URL_SIZE) / sizeof(CHAR16);
  StringView Text(reinterpret_cast<const CHAR16*>(Stored.data()), Characters);
  Text = Text.substr(0, Text.find(u'\0'));
  auto Url = TRY(AsciiString::Allocate(Text.size()));
  std::ranges::transform(Text, Url.Data().begin(),
                         [](CHAR16 C) { return C < 0x80 ? static_cast<CHAR8>(C) : '?'; });
  return Url;
}

Result<AsciiString> GetSystemId() {
  const auto Product = SmbiosRecordString(SmbiosTypeBaseboard, SmbiosProductStringOffset);
  if (!Product) {
    return EFI_NOT_FOUND;
  }
  return AsciiString::From(*Product);
}

UINT32 GetCurrentVersionNumber() {
  const auto Version = SmbiosRecordString(SmbiosTypeBiosInformation, SmbiosProductStringOffset);
  if (!Version || Version->size() <= 3) {
    return 0;
  }
  const auto Copy = AsciiString::From(Version->substr(3));
  return Copy ? static_cast<UINT32>(DigitsToNumber(Copy->CStr())) : 0;
}

Result<AsciiString> BuildUpdateUrl(AsciiView Base, AsciiView SystemId, AsciiView FileName) {
  const bool Slash = !Base.empty() && Base.back() == '/';
  const UINTN Length = Base.size() + (Slash ? 0 : 1) + SystemId.size() + 1 + FileName.size();
  auto Url = TRY(AsciiString::Allocate(Length));
  auto Out = Url.Data().begin();
  Out = std::ranges::copy(Base, Out).out;
  if (!Slash) {
    *Out++ = '/';
  }
  Out = std::ranges::copy(SystemId, Out).out;
  *Out++ = '/';
  std::ranges::copy(FileName, Out);
  return Url;
}

Result<AsciiString> UpdateFileUrl(AsciiView FileName) {
  const AsciiString Base = TRY(GetCatalogBaseUrl());
  const AsciiString SystemId = TRY(GetSystemId());
  if (!FileName.empty()) {
    return BuildUpdateUrl(Base, SystemId, FileName);
  }
  auto CatalogName = TRY(AsciiString::Allocate(SystemId.Text().size() + 4));
  std::ranges::copy(SystemId.Text(), CatalogName.Data().begin());
  std::ranges::copy(AsciiView(".xml"), CatalogName.Data().begin() + SystemId.Text().size());
  return BuildUpdateUrl(Base, SystemId, CatalogName);
}

Result<String> ShownUrl(AsciiView Url) { return String::From(TRY(MaskUrlPassword(Url)).Text()); }

Result<QZ_FILE_TRANSFER_PROTOCOL*> TransferService(UINT64 SizeLimit) {
  NetworkUpdateState& State = UpdateState();
  if (State.Transfer == nullptr) {
    State.Transfer = TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
    SetTransferDefaults(*State.Transfer);
  }
  Ignore(State.Transfer->SetOption(State.Transfer, OptionMaximumSize.Item, &SizeLimit));
  return State.Transfer;
}

EFI_STATUS PrepareConsole() {
  auto* Console = TRY(Locate<QZ_CONSOLE_PREPARE_PROTOCOL>());
  TRY(Console->Prepare());
  UpdateState().ConsolePrepared = true;
  return EFI_SUCCESS;
}

EFI_STATUS BringUpNetwork(UINT32 CurrentVersion, const CHAR16* UpdateText, UINT64 UpdateType,
                          EFI_STRING_ID TitleId) {
  NetworkUpdateState& State = UpdateState();
  if (State.NetworkUp && !State.ConsolePrepared) {
    return EFI_SUCCESS;
  }
  String CurrentText;
  if (CurrentVersion != 0) {
    CurrentText = VersionToText(CurrentVersion).ValueOr(String());
  }
  DiscardPendingKeys();
  Ignore(StartProgressTimer(CurrentText.IsEmpty() ? nullptr : CurrentText.CStr(), UpdateText,
                            UpdateType, TitleId));
  const EFI_STATUS Status = SelectNetworkInterface(!State.CheckDue, WirelessFallback::Allowed);
  StopProgressTimer();
  State.NetworkUp = !EFI_ERROR(Status);
  return Status == EFI_NOT_FOUND ? UPDATE_NO_NETWORK : Status;
}

EFI_HANDLE SelectedNic() {
  return reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(GetPcd(PcdSelectedNic)));
}

EFI_STATUS TransferProgress(UINT64 Total, UINT64 Done, void* Information) {
  NetworkUpdateState& State = UpdateState();
  if (Total == 0) {
    State.LastPercent = 0;
  } else {
    const auto Percent = static_cast<UINT8>(PercentOf(Done, Total));
    if (Percent > State.LastPercent) {
      State.LastPercent = Percent;
      if (Information != nullptr) {
        Ignore(DrawImageDownloadScreen(*static_cast<const DOWNLOAD_INFORMATION*>(Information)));
      } else {
        Ignore(DrawCatalogDownloadScreen());
      }
    }
  }
  if (const auto Key = PollKey(); Key && Key->ScanCode == SCAN_ESC) {
    State.CancelRequested = true;
    return UPDATE_CANCELLED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TransferProgressWithoutRecord(UINT64 Total, UINT64 Done) {
  return TransferProgress(Total, Done, nullptr);
}

Result<Buffer> DownloadCatalog(UINT32 CurrentVersion) {
  Ignore(PrepareConsole());
  const AsciiString Url = TRY(UpdateFileUrl({}));
  SetProgressLabel(CatalogLabel);
  TRY(BringUpNetwork(CurrentVersion, nullptr, 2, Str::UpdateTitle));
  DiscardPendingKeys();
  auto Catalog = Download(Url, CATALOG_TRANSFER_LIMIT, nullptr);
  ReleaseNetwork(SelectedNic(), ReleaseKeepForDownload);
  return Catalog;
}

Result<Buffer> DownloadImage(AsciiView FileName, DOWNLOAD_INFORMATION& Information) {
  const AsciiString Url = TRY(UpdateFileUrl(FileName));
  DiscardPendingKeys();
  return Download(Url, IMAGE_TRANSFER_LIMIT, &Information);
}

void ReleaseNetwork(EFI_HANDLE Nic, UINTN Mode) {
  NetworkUpdateState& State = UpdateState();
  if (Mode == ReleaseKeepForDownload) {
    State.ActiveNic = Nic;
    return;
  }
  if (Mode == ReleaseKeepFirst) {
    if (State.ActiveNic == nullptr) {
      State.ActiveNic = Nic;
    }
    return;
  }
  if (State.ActiveNic != nullptr || Nic != nullptr || State.NetworkUp) {
    RestoreNetworkInterfaceConfig();
  }
  State.NetworkUp = false;
  if (State.ConsolePrepared) {
    const auto Console = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>();
    if (Console && ((*Console)->Restore == nullptr || !EFI_ERROR((*Console)->Restore()))) {
      State.ConsolePrepared = false;
    }
  }
  State.ActiveNic = nullptr;
}
