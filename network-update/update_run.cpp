// One update check: confirm, choose a release, download it, leave a copy on a disk, and hand it to
// the platform's flash service.
#include "common/files.h"
#include "common/message_box.h"
#include "common/services.h"
#include "framework/device_path.h"
#include "framework/uefi/boot.h"
#include "include/setup_platform.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

constexpr UINT32 CategoryFlash = 10;
constexpr UINT8 GptSignature = 2;

constexpr const CHAR16* StagedFileName = u"Firmware.BIN";

struct StagingPlace {
  const CHAR16* Required;
  const CHAR16* Parent;
  const CHAR16* Directory;
};

// Named without a closing backslash, which not every file system takes when it creates a folder.
constexpr StagingPlace GptPlace{u"\\EFI", u"\\EFI\\QZ", u"\\EFI\\QZ\\DEVFW"};
constexpr StagingPlace OtherPlace{u"\\QZ", u"\\QZ", u"\\QZ\\DEVFW"};

enum : UINTN { ReleaseBeforeCheck = 1, ReleaseAfterCheck = 3 };

bool IsGptVolume(EFI_HANDLE Handle) {
  const auto* Partition = FindNode<HARDDRIVE_DEVICE_PATH>(DevicePathFromHandle(Handle));
  return Partition != nullptr && Partition->SignatureType == GptSignature;
}

bool HasFreeSpace(const File& Root, UINTN Size) {
  const auto Volume = Root.Volume();
  return Volume && Volume->FreeSpace >= Size;
}

/// Opens the directory, or makes it.
EFI_STATUS OpenOrCreateDirectory(const File& Root, const CHAR16* Path) {
  if (Root.Open(Path)) {
    return EFI_SUCCESS;
  }
  return Root.Open(Path, File::Create, EFI_FILE_DIRECTORY).Status();
}

EFI_STATUS StageOnVolume(EFI_HANDLE Handle, const StagingPlace& Place, Bytes Image) {
  const File Root = TRY(OpenRootDirectory(Handle));
  if (!HasFreeSpace(Root, Image.size())) {
    return EFI_OUT_OF_RESOURCES;
  }
  TRY(Root.Open(Place.Required));
  TRY(OpenOrCreateDirectory(Root, Place.Parent));
  TRY(OpenOrCreateDirectory(Root, Place.Directory));
  const File Directory = TRY(Root.Open(Place.Directory));
  // A shorter image leaves no tail of the file before it, and a failed write no file at all.
  return ReplaceFileInDirectory(Directory, StagedFileName, Image);
}

void BeginScope() {
  if (const auto Scope = LocateCached<QZ_UI_SCOPE_PROTOCOL>()) {
    (*Scope)->Begin(&gModuleGuid);
  }
}

void EndScope() {
  if (const auto Scope = LocateCached<QZ_UI_SCOPE_PROTOCOL>()) {
    (*Scope)->End(&gModuleGuid);
  }
}

EFI_STATUS ConfirmDiskEncryption() {
  const auto Chosen =
      ShowStandardBoxByIds(Str::UpdateTitle,
                           {Str::EncryptionNotice1, Str::EncryptionNotice2, Str::EncryptionNotice3,
                            Str::EncryptionNotice4},
                           ButtonCancel | ButtonContinue, ButtonContinue, NoTimeout);
  if (!Chosen) {
    return Chosen.Status();
  }
  return *Chosen == ButtonContinue ? EFI_SUCCESS : UPDATE_CANCELLED;
}

/// The outcome of handing the image over, and whether a failure is the flash service's.
struct FlashOutcome {
  EFI_STATUS Status;
  bool FromFlashService;
};

FlashOutcome InstallRelease(const CATALOG_RELEASE& Release, UINT32 Current) {
  if (Release.Bin.IsEmpty()) {
    return {EFI_INVALID_PARAMETER, false};
  }
  DOWNLOAD_INFORMATION Information{Current, Release.VersionText.CStr(), Release.Level};
  auto Image = DownloadImage(Release.Bin, Information);
  ReleaseNetwork(nullptr, ReleaseAfterCheck);
  if (!Image) {
    return {Image.Status(), false};
  }
  if (Image->empty()) {
    return {EFI_INVALID_PARAMETER, false};
  }
  Ignore(StageFirmwareImage(*Image));
  Ignore(ShowUpdateStatus(6, false, true));
  EndScope();
  auto Flash = Locate<QZ_LOCAL_MEDIA_UPDATE_PROTOCOL>();
  if (!Flash) {
    return {Flash.Status(), false};
  }
  const EFI_STATUS Status = (*Flash)->FlashImage(Image->data(), Image->size());
  if (Status == EFI_INVALID_PARAMETER) {
    return {EFI_INCOMPATIBLE_VERSION, true};
  }
  if (!EFI_ERROR(Status)) {
    UpdateState().CheckDue = false;
  }
  return {Status, true};
}

}  // namespace

EFI_STATUS StageFirmwareImage(Bytes Image) {
  const auto Handles = HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
  if (!Handles) {
    return Handles.Status();
  }
  for (const EFI_HANDLE Handle : *Handles) {
    if (IsGptVolume(Handle) && !EFI_ERROR(StageOnVolume(Handle, GptPlace, Image))) {
      return EFI_SUCCESS;
    }
  }
  for (const EFI_HANDLE Handle : *Handles) {
    if (!IsGptVolume(Handle) && !EFI_ERROR(StageOnVolume(Handle, OtherPlace, Image))) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RunNetworkUpdate(bool Interactive) {
  BeginScope();
  EFI_STATUS Status = Interactive ? ConfirmDiskEncryption() : EFI_SUCCESS;
  Ignore(ShowUpdateStatus(2, false, false));
  bool CatalogChecked = false;
  bool FromFlashService = false;
  if (!EFI_ERROR(Status)) {
    UINT8 Policy = static_cast<UINT8>(
        ReadUpdateSetting(NetworkUpdateAutomaticSettingVariable, 1, 5).ValueOr(0));
    if (Policy == 0) {
      Policy = POLICY_DEFAULT;
    }
    const UINT32 Current = GetCurrentVersionNumber();
    CATALOG_RELEASE Update{};
    CATALOG_RELEASE Rollback{};
    Status = ChooseReleases(Current, Policy, Update, Rollback);
    std::optional<UpdateDecision> Decision;
    if (!EFI_ERROR(Status)) {
      CatalogChecked = true;
      auto Decided = DecideUpdate(Update, Rollback, Current, Interactive, Policy);
      Status = Decided.Status();
      if (Decided) {
        Decision = *Decided;
      }
    }
    if (Decision) {
      switch (*Decision) {
        case DecisionUpToDate:
          Ignore(ShowUpToDateNotice(Current));
          break;
        case DecisionSkipUpdate: {
          const StringView Text = Update.VersionText.Text();
          Status = WriteUpdateSetting(
              NetworkUpdateIgnoredVersionVariable,
              Bytes(reinterpret_cast<const UINT8*>(Text.data()), (Text.size() + 1) * 2));
          break;
        }
        case DecisionNothing:
          break;
        case DecisionInstallUpdate:
        case DecisionInstallRollback: {
          const auto Outcome =
              InstallRelease(*Decision == DecisionInstallUpdate ? Update : Rollback, Current);
          Status = Outcome.Status;
          FromFlashService = Outcome.FromFlashService;
          if (!EFI_ERROR(Status)) {
            Ignore(ShowUpdateStatus(0, true, false));
          }
          break;
        }
      }
    }
  }
  if (EFI_ERROR(Status) && Status != UPDATE_CANCELLED && Status != EFI_ABORTED) {
    // A failure of the flash service is a flash failure, whatever its status says.
    ReportUpdateFailure(Status,
                        FromFlashService ? std::optional<UINT32>(CategoryFlash) : std::nullopt);
  }
  ReleaseNetwork(nullptr, CatalogChecked ? ReleaseAfterCheck : ReleaseBeforeCheck);
  EndScope();
  return Status;
}
