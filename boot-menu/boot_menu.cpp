// BootMenuApp: lists the bootable options, or only the network ones when the platform asks for
// the network menu, offers a file to boot, and boots the choice. It always returns success: the
// boot's outcome reaches the platform as status codes.
#include "boot-menu/boot_menu.h"

#include "boot-options/lib/boot.h"
#include "boot-options/lib/boot_filter.h"
#include "common/screen_lists.h"
#include "common/services.h"
#include "common/strings.h"
#include "framework/console.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "include/modules.h"
#include "strings/boot_menu.h"

namespace {

namespace Str = BootMenuStr;

constexpr VIDEO_MODE_SIZE ModeAfterBoot{1024, 768};
constexpr const CHAR16* FileExtensions[] = {u"efi", u"EFI"};

void RestoreModeAfterBoot() {
  if (IsInstalled<QZ_KEEP_VIDEO_MODE_MARKER_PROTOCOL>()) {
    return;
  }
  auto* Graphics = ConsoleGraphics().ValueOr(nullptr);
  if (Graphics == nullptr) {
    return;
  }
  for (UINT32 Mode = 0; Mode < Graphics->Mode->MaxMode; Mode++) {
    const auto Size = ModeSize(*Graphics, Mode);
    if (Size && Size->Horizontal == ModeAfterBoot.Horizontal &&
        Size->Vertical == ModeAfterBoot.Vertical) {
      Ignore(Graphics->SetMode(Graphics, Mode));
      return;
    }
  }
}

bool WantsNetworkMenu() {
  const auto Image = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle);
  return Image && (*Image)->LoadOptionsSize != 0 && (*Image)->LoadOptions != nullptr &&
         *static_cast<const UINT8*>((*Image)->LoadOptions) == NetworkMenuRequest;
}

void Boot(BOOT_MANAGER_LOAD_OPTION& Option) {
  SelectBootVideoMode();
  ClearScreen();
  Ignore(BootLoadOptionWithConsolePrepare(Option));
}

void BootFromFile() {
  const auto Browser = Locate<QZ_FILE_BROWSER_PROTOCOL>();
  if (!Browser) {
    return;
  }
  const FILE_BROWSER_FILTER Filter{FileExtensions, std::size(FileExtensions)};
  CHAR16* Name = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  const EFI_STATUS Status = (*Browser)->Browse(&Filter, &Name, &Path);
  const String FileName = String::Adopt(Name);
  const DevicePath FilePath = DevicePath::Adopt(Path);
  if (EFI_ERROR(Status) || Name == nullptr || Path == nullptr ||
      !IsDevicePathValid(FilePath.Get())) {
    return;
  }
  LoadOption Option;
  const LOAD_OPTION_TRAILER Trailer{0, LOAD_OPTION_TRAILER_SIGNATURE};
  if (EFI_ERROR(EfiBootManagerInitializeLoadOption(
          Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
          FileName.CStr(), FilePath.Get(), nullptr, 0, &Trailer))) {
    return;
  }
  Boot(Option);
}

void BootNumber(UINT64 Number) {
  LoadOption Option;
  if (EFI_ERROR(ReadBootOptionByNumber(Number, Option))) {
    return;
  }
  Boot(Option);
  RestoreModeAfterBoot();
}

/// The menu's choice; EFI_NOT_FOUND for none.
Result<UINT64> ChooseOption(bool NetworkMenu) {
  const auto Order = TRY(ReadBootOrder());
  if (Order.empty()) {
    return EFI_NOT_FOUND;
  }
  auto* Screens = TRY(Locate<QZ_SCREEN_LIST_PROTOCOL>());
  DialogButtons Items;
  for (const UINT16 Number : Order) {
    LoadOption Option;
    if (EFI_ERROR(ReadBootOptionByNumber(Number, Option)) ||
        !IsListedInBootMenu(Option, NetworkMenu)) {
      continue;
    }
    if (auto Caption = BootMenuCaption(Option)) {
      TRY(Items.Add(std::move(Caption), Number));
    }
  }
  if (NetworkMenu && Items.Count() == 1) {
    return Items.Array()[0]->Value;
  }
  if (!NetworkMenu) {
    TRY(Items.Add(GetModuleString(Str::BootFromFile), BootFromFileValue));
  }
  const String Title = TRY(GetModuleString(NetworkMenu ? Str::NetworkTitle : Str::Title));
  UINT64 Selected = 0;
  TRY(Screens->ShowMenu(Title.CStr(), nullptr, nullptr, Items.Array(), true, true, 0, &Selected,
                        false, 0));
  return Selected;
}

}  // namespace

Result<String> BootMenuCaption(const BOOT_MANAGER_LOAD_OPTION& Option) {
  const StringView Prefix = LoadOptionHasIpNode(Option) ? u"UEFI N/W - " : u"UEFI - ";
  String Whole = TRY(Format(u"%s%s", Prefix, ViewOf(Option.Description)));
  if (Whole.Text().size() <= LongestCaption) {
    return Whole;
  }
  return Format(u"%s...", Whole.Text().substr(0, CutCaptionLength));
}

bool IsListedInBootMenu(const BOOT_MANAGER_LOAD_OPTION& Option, bool NetworkMenu) {
  const UINT32 Flags = Option.Trailer.Flags;
  const bool Active = (Option.Attributes & LOAD_OPTION_ACTIVE) != 0 ||
                      (Flags & TRAILER_LIST_INACTIVE_MASK) == TRAILER_LIST_INACTIVE;
  return (!NetworkMenu || LoadOptionHasIpNode(Option)) && (Flags & TRAILER_REFUSED) == 0 &&
         Active && (Option.Attributes & LOAD_OPTION_HIDDEN) == 0 && IsBootOptionAllowed(&Option);
}

EFI_STATUS BootMenuMain() {
  TRY(InstallSharedListProtocol());
  const bool NetworkMenu = WantsNetworkMenu();
  Result<UINT64> Choice = EFI_NOT_FOUND;
  {
    // The menu's strings go before the boot: the booted image may never return.
    const auto Strings =
        HiiAddPackages(QZ_BOOT_MENU_PACKAGE_GUID, nullptr, {BootMenuStr::Packages()});
    Choice = ChooseOption(NetworkMenu);
  }
  if (!Choice) {
    return EFI_SUCCESS;
  }
  if (*Choice == BootFromFileValue) {
    BootFromFile();
  } else {
    BootNumber(*Choice);
  }
  return EFI_SUCCESS;
}
