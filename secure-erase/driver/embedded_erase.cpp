// The erase of the embedded storage device that the platform asks for at the next start. It is
// served once: the request goes before the erase, and the machine restarts afterwards.
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "drive-password/lib/dialogs.h"
#include "framework/device_path.h"
#include "framework/event.h"
#include "framework/print.h"
#include "framework/uefi/pci.h"
#include "framework/uefi/storage.h"
#include "include/platform_services.h"
#include "include/variables.h"
#include "secure-erase/driver/erase_service.h"
#include "secure-erase/lib/erase_log.h"
#include "strings/secure_erase_service.h"

namespace {

namespace Str = SecureEraseServiceStr;

constexpr VariableName EmbeddedEraseRequest{u"11eff3ed", QZ_SETUP_VARIABLE_GUID};
constexpr UINT64 EstimatedMinutes = 5;
constexpr Duration NoticePause = Seconds(5);

struct PciLocation {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

void ShowEraseNotice() {
  ScreenLines Lines;
  if (EFI_ERROR(Lines.AddByIds({Str::NoProgress, Str::InterruptWarning, Str::WaitForCompletion})) ||
      EFI_ERROR(
          Lines.Add(Format(u"%s %d %s", GetModuleString(Str::EstimatedTime).ValueOr(String()),
                           EstimatedMinutes, GetModuleString(Str::Minutes).ValueOr(String()))))) {
    return;
  }
  const String Title = GetModuleString(Str::Title).ValueOr(String());
  Ignore(ShowLines(Title.CStr(), Lines));
}

/// Whether the platform's path of the embedded device, without its end, starts Candidate. A path
/// that is only an end node names no device.
Result<bool> IsEmbeddedStoragePath(const PathNode* Candidate) {
  auto* Paths = TRY(LocateCached<QZ_EMBEDDED_STORAGE_PATH_PROTOCOL>());
  const PathNode* Platform = nullptr;
  TRY(Paths->GetPath(&Platform));
  if (Platform == nullptr || Candidate == nullptr || !IsDevicePathValid(Platform) ||
      !IsDevicePathValid(Candidate)) {
    return false;
  }
  if (PathBytes(Platform).size() <= sizeof(PathNode)) {
    return false;
  }
  return PathStartsWith(Candidate, Platform);
}

Result<bool> IsEmbeddedStorageController(const PathNode* Path) {
  auto* Pci = TRY(ProtocolOnPath<EFI_PCI_IO_PROTOCOL>(Path));
  UINTN Segment = 0;
  PciLocation Found{};
  TRY(Pci->GetLocation(Pci, &Segment, &Found.Bus, &Found.Device, &Found.Function));
  auto* Platform = TRY(GetEmbeddedStoragePciProtocol());
  EMBEDDED_STORAGE_LOCATION Location{};
  TRY(Platform->GetLocation(&Location));
  return Location.Bus == Found.Bus && Location.Device == Found.Device &&
         Location.Function == Found.Function;
}

bool IsEmbeddedStorage(EFI_HANDLE Handle) {
  const auto Info = ProtocolOn<EFI_DISK_INFO_PROTOCOL>(Handle);
  if (!Info || Info->Interface != EFI_DISK_INFO_SD_MMC_INTERFACE_GUID) {
    return false;
  }
  const PathNode* Path = DevicePathFromHandle(Handle);
  if (Path == nullptr) {
    return false;
  }
  // The platform's path decides when it can be had; its PCI location otherwise.
  if (const auto ByPath = IsEmbeddedStoragePath(Path)) {
    return *ByPath;
  }
  return IsEmbeddedStorageController(Path).ValueOr(false);
}

/// The whole medium, LBA 0 to its last block, in one request of the erase-block service.
EFI_STATUS EraseWholeMedium(EFI_HANDLE Handle) {
  auto* BlockIo = TRY(ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle));
  auto* Erase = TRY(ProtocolOn<EFI_ERASE_BLOCK_PROTOCOL>(Handle));
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  const UINT64 Blocks = TRY(CheckedAdd(Media.LastBlock, UINT64{1}));
  const UINT64 Size = TRY(CheckedMultiply(Blocks, UINT64{Media.BlockSize}));
  EFI_ERASE_BLOCK_TOKEN Token{};
  return Erase->EraseBlocks(Erase, Media.MediaId, 0, &Token, Size);
}

}  // namespace

EFI_STATUS EraseEmbeddedStorageDevice() {
  const auto Handles = HandlesWith<EFI_DISK_INFO_PROTOCOL>();
  if (!Handles) {
    return EFI_NOT_FOUND;
  }
  // Every matching device is erased; a failure on any of them is the result.
  bool Matched = false;
  EFI_STATUS Result = EFI_SUCCESS;
  for (const EFI_HANDLE Handle : *Handles) {
    if (!IsEmbeddedStorage(Handle)) {
      continue;
    }
    const EFI_STATUS Erased = EraseWholeMedium(Handle);
    if (!EFI_ERROR(Result)) {
      Result = Erased;
    }
    Matched = true;
  }
  return Matched ? Result : EFI_NOT_FOUND;
}

void EraseEmbeddedStorageAtBoot() {
  // Deleted first and whatever its attributes, or a failing erase would come back at every start.
  // A request that cannot be deleted is not served: it would erase and restart the machine for
  // ever.
  if (EFI_ERROR(DeleteVariable(EmbeddedEraseRequest))) {
    return;
  }
  Ignore(AddModuleStrings(SecureEraseServiceStr::Packages()));
  ShowEraseNotice();
  {
    const TplScope Drawn(TPL_APPLICATION);
    Stall(NoticePause);
  }
  const EFI_STATUS Status = EraseEmbeddedStorageDevice();
  Stall(NoticePause);

  const EFI_STRING_ID Line[] = {EFI_ERROR(Status) ? Str::EraseFailed : Str::EraseSucceeded};
  Ignore(ShowDialogByStringIds(Str::Title, Line, Str::Continue));
  if (const auto Name = GetModuleString(Str::EmbeddedDevice)) {
    const auto Model = AsciiString::From(Name->Text());
    if (Model) {
      WriteSecureEraseLog(!EFI_ERROR(Status), Model->Text(), "");
    }
  }
  ResetSystem(EfiResetCold);
}
