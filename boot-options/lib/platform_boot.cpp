#include "boot-options/lib/platform_boot.h"

#include "boot-options/lib/boot_filter.h"
#include "boot-options/lib/path_expansion.h"
#include "common/services.h"
#include "common/smm.h"
#include "common/strings.h"
#include "common/variables.h"
#include "drive-password/lib/storage_devices.h"
#include "framework/hardware.h"
#include "framework/hii.h"
#include "framework/pcd.h"
#include "framework/uefi/pci.h"
#include "framework/uefi/storage.h"
#include "include/variables.h"
#include "strings/secure_boot_notice.h"

namespace {

namespace Str = SecureBootNoticeStr;

constexpr UINTN MbrEntries = 4;
constexpr UINTN MbrEntryOffset = 446;
constexpr UINTN MbrEntrySize = 16;
constexpr UINTN MbrEntryStartLba = 8;
constexpr UINTN SmallestBlock = 512;
constexpr UINT8 BitLockerSignature[] = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-'};

/// The disk part of a path: everything before its first hard-drive node.
Result<DevicePath> DiskPathOf(const PathNode* Path) {
  const Bytes Whole = PathBytes(Path);
  for (const PathNode& Node : PathNodes(Path)) {
    if (Node.Kind == HARDDRIVE_DEVICE_PATH::Kind) {
      return DevicePath::Join({Whole.first(NodeBytes(Node).data() - Whole.data())});
    }
  }
  return DevicePath::CopyOf(Path);
}

bool ReadBlock(EFI_BLOCK_IO_PROTOCOL& BlockIo, EFI_LBA Lba, MutableBytes Block) {
  return !EFI_ERROR(BlockIo.ReadBlocks(&BlockIo, BlockIo.Media->MediaId, Lba,
                                       BlockIo.Media->BlockSize, Block.data()));
}

bool HoldsBitLockerVolume(EFI_BLOCK_IO_PROTOCOL& BlockIo) {
  if (BlockIo.Media->RemovableMedia != 0 || BlockIo.Media->BlockSize == 0) {
    return false;
  }
  // Reads fill whole blocks, and the tests look at the first 512 bytes of each.
  auto Block0 = Buffer::Allocate(std::max<UINTN>(SmallestBlock, BlockIo.Media->BlockSize));
  auto Block = Buffer::Allocate(std::max<UINTN>(SmallestBlock, BlockIo.Media->BlockSize));
  if (!Block0 || !Block || !ReadBlock(BlockIo, 0, *Block0)) {
    return false;
  }
  bool AnyEmpty = false;
  for (UINTN Entry = 0; Entry < MbrEntries; Entry++) {
    const UINT32 Lba =
        *ReadAt<UINT32>(*Block0, MbrEntryOffset + Entry * MbrEntrySize + MbrEntryStartLba);
    AnyEmpty |= Lba == 0;
    if (ReadBlock(BlockIo, Lba, *Block) && IsBitLockerBootSector(*Block)) {
      return true;
    }
  }
  return !AnyEmpty && IsBitLockerBootSector(*Block0);
}

}  // namespace

bool ProbePlatformBootService() {
  return Cpuid(PLATFORM_BOOT_PROBE_LEAF, 0).Edx == PLATFORM_BOOT_ACKNOWLEDGE;
}

EFI_STATUS SetPlatformBootService(bool On) {
  if (!ProbePlatformBootService()) {
    return EFI_NOT_READY;
  }
  return Cpuid(PLATFORM_BOOT_SWITCH_LEAF, On ? 1 : 0).Ecx == PLATFORM_BOOT_ACKNOWLEDGE
             ? EFI_SUCCESS
             : EFI_ACCESS_DENIED;
}

void ReportLoadedImageToPlatform(const void* FileBuffer, UINTN FileSize, const void* ImageBase,
                                 UINT64 ImageSize) {
  auto Record = MakePool<PLATFORM_IMAGE_REPORT>(
      PLATFORM_IMAGE_REPORT{reinterpret_cast<UINTN>(FileBuffer), FileSize,
                            reinterpret_cast<UINTN>(ImageBase), ImageSize});
  if (Record) {
    // The leaf carries only the low half of the address.
    Ignore(Cpuid(PLATFORM_BOOT_IMAGE_REPORT_LEAF,
                 static_cast<UINT32>(reinterpret_cast<UINTN>(Record->get()))));
  }
}

UINT64 SendPrebootSmmNotification() {
  UINT64 Value = 0;
  if (const auto Notify = GetPrebootNotifyProtocol()) {
    const UINT64 Token = (*Notify)->GetToken != nullptr ? (*Notify)->GetToken() : 0;
    Value = (*Notify)->GetNotifyValue != nullptr ? (*Notify)->GetNotifyValue(Token) : 0;
  }
  if (auto Request = SmmRequest::To(QZ_PREBOOT_SMM_NOTIFY_GUID, sizeof(PREBOOT_SMM_MESSAGE))) {
    CopyMemBounded(Request->Message(), AsBytes(PREBOOT_SMM_MESSAGE{Value}));
    Ignore(Request->Send());
  }
  return Value;
}

void ShowSecureBootViolationNotice() {
  if (IsManufacturingMode()) {
    return;
  }
  const auto SecureBoot = GetVariableWithMinimumSize({u"SecureBoot", EFI_GLOBAL_VARIABLE}, 1);
  if (!SecureBoot || (*SecureBoot)[0] != 1) {
    return;
  }
  const auto Notice = Locate<QZ_NOTICE_DIALOG_PROTOCOL>();
  if (!Notice) {
    return;
  }
  const auto Package =
      HiiAddPackages(QZ_SECURE_BOOT_NOTICE_PACKAGE_GUID, nullptr, {Str::Packages()});
  if (!Package) {
    return;
  }
  const auto Title = GetStringWithEnglishFallback(Package->Handle(), Str::Title);
  const auto First = GetStringWithEnglishFallback(Package->Handle(), Str::NotAuthenticated);
  const auto Second = GetStringWithEnglishFallback(Package->Handle(), Str::PressEnter);
  std::array<const CHAR16*, 2> Lines{};
  UINTN LineCount = 0;
  for (const auto* Line : {&First, &Second}) {
    if (*Line) {
      Lines[LineCount++] = (*Line)->CStr();
    }
  }
  const EFI_INPUT_KEY Keys[] = {{SCAN_NULL, CHAR_CARRIAGE_RETURN}};
  UINTN Selection = 0;
  const UiScope Scope;
  Ignore((*Notice)->Show(Title ? Title->CStr() : u"", Lines.data(), LineCount, Keys, 1, false, 0,
                         &Selection, true));
}

bool IsBitLockerBootSector(Bytes Sector) {
  const auto Signature = Slice(Sector, 3, sizeof(BitLockerSignature));
  const auto Zeros = Slice(Sector, 14, 7);
  const auto Word = ReadAt<UINT16>(Sector, 22);
  const auto Long = ReadAt<UINT32>(Sector, 32);
  return Signature && SameBytes(*Signature, BitLockerSignature) && Zeros && IsAllZero(*Zeros) &&
         Word && *Word == 0 && Long && *Long == 0;
}

bool IsBitLockerBootTarget(const BOOT_MANAGER_LOAD_OPTION* Option, PathExpander Expand) {
  if (Option == nullptr || Option->FilePath == nullptr) {
    return false;
  }
  const auto Handles = HandlesWith<EFI_BLOCK_IO_PROTOCOL>();
  if (!Handles) {
    return false;
  }
  DevicePath Expanded;
  if (Option->FilePath->Kind == HARDDRIVE_DEVICE_PATH::Kind) {
    Expanded = Expand(Option->FilePath, nullptr).ValueOr({});
  }
  const PathNode* Target = Expanded.Get() != nullptr ? Expanded.Get() : Option->FilePath;
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Disk = DiskPathOf(DevicePathFromHandle(Handle));
    auto* BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle).ValueOr(nullptr);
    if (!Disk || BlockIo == nullptr || !MatchStorageDevicePath(Disk->Get(), Target)) {
      continue;
    }
    if (HoldsBitLockerVolume(*BlockIo)) {
      return true;
    }
  }
  return false;
}

EFI_STATUS ConnectUsbHostControllers() {
  EFI_STATUS Status = EFI_SUCCESS;
  for (const EFI_HANDLE Handle : TRY(HandlesWith<EFI_PCI_IO_PROTOCOL>())) {
    auto* PciIo = TRY(ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle));
    PCI_CLASS_CODE Class{};
    Status =
        PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, sizeof(Class), &Class);
    if (!EFI_ERROR(Status) && Class.BaseClass == PCI_CLASS_SERIAL_BUS &&
        Class.SubClass == PCI_SUBCLASS_USB) {
      Status = gBS->ConnectController(Handle, nullptr, nullptr, true);
    }
  }
  return Status;
}

std::optional<UINT32> RunBitLockerTargetSteps() {
  std::optional<UINT32> Restore;
  const auto Flags = GetVariableWithMinimumSize(
      {u"FactoryConfigFlags", QZ_FACTORY_DATA_VARIABLE_GUID}, FactoryConfigFlagsMinimumSize);
  if (Flags && (*Flags)[FactoryNotificationFlag] != 0 && GetPcd(PcdFactoryNotificationAllowed)) {
    UINT32 State = 0;
    if (const auto Factory = Locate<QZ_FACTORY_EVENT_PROTOCOL>()) {
      Ignore((*Factory)->GetState(&State));
    }
    SetFactoryState(FactoryStateProtectedBoot);
    Restore = State;
  }
  if (IsPlatformSpecialStateActive()) {
    if (const auto Hook = Locate<QZ_BOOT_PLATFORM_HOOK_PROTOCOL>()) {
      Ignore((*Hook)->BeforeProtectedBoot());
    }
    if (!GetPcd(PcdUsbHostControllersConnected) && !EFI_ERROR(ConnectUsbHostControllers())) {
      Ignore(SetPcd(PcdUsbHostControllersConnected, true));
    }
  }
  return Restore;
}
