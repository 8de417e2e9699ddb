// What a board's own firmware gives the graphics checks: the boot mode in the setup HOB, the
// board's subsystem ids, the core service's video initialisation, called once PCI is enumerated,
// and the graphics progress service.
#include "framework/event.h"
#include "include/graphics_platform.h"
#include "include/machine_description.h"
#include "include/platform_services.h"
#include "platform/hobs.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

/// Signalled by the emulated machine's firmware once its PCI root bridges are connected, just
/// before End of DXE.
constexpr EFI_GUID RootBridgesConnectedGroup = "24A2D66F-EEDD-4086-9042-F26E4797EE69"_guid;

/// The board's subsystem vendor and the ids of its integrated and two discrete positions.
constexpr UINT16 BoardSubsystemVendor = 0x51A7;
constexpr UINT16 BoardSubsystemIds[] = {0x8A01, 0x8A02, 0x8A03};

struct GraphicsServices {
  Event VideoInit;
  bool VideoInitialised = false;
};

/// Through the installed interface, where a feature may have wrapped the slot.
void CallVideoInit() {
  GraphicsServices& State = ImageState<GraphicsServices>();
  const auto Core = Locate<QZ_PLATFORM_CORE_PROTOCOL>();
  if (State.VideoInitialised || !Core || (*Core)->InitializeVideo == nullptr) {
    return;
  }
  State.VideoInitialised = true;
  Ignore((*Core)->InitializeVideo());
}

/// The graphics inventory: one line for each controller that it lists.
EFI_STATUS AnswerInventory(MutableBytes Message) {
  constexpr UINTN Entries = 15;
  constexpr UINTN EntrySize = 108;
  const UINT8 Count = ReadAt<UINT8>(Message, 14).ValueOr(0);
  for (UINTN Index = 0; Index < Count && Index < 5; Index++) {
    const Bytes Entry = TRY(Slice(Message, Entries + Index * EntrySize, EntrySize));
    Log(u"[graphics] controller %04X %02X:%02X.%X slot %02X%a", ReadAt<UINT16>(Entry, 2).ValueOr(0),
        Entry[4], Entry[5], Entry[6], Entry[7], Entry[1] == 1 ? " primary" : "");
  }
  CopyMemBounded(Message.subspan(4), AsBytes(static_cast<UINT64>(EFI_SUCCESS)));
  return EFI_SUCCESS;
}

EFI_STATUS PublishSetupHob() {
  UINT8 Data[PLATFORM_SETUP_HOB_SIZE] = {};
  Data[PLATFORM_SETUP_HOB_BOOT_MODE] = MachineDescription().Flag("display.legacy_boot") ? 0 : 1;
  return AppendGuidHob(QZ_PLATFORM_SETUP_HOB_GUID, AsBytes(Data));
}

}  // namespace

EFI_STATUS PlatformInitializeVideo() {
  Log(u"[video] initialised");
  return EFI_SUCCESS;
}

EFI_STATUS StartGraphicsServices() {
  TRY(PublishSetupHob());
  QZ_BOARD_INFO_PROTOCOL Board{};
  Board.Words[1] = BoardSubsystemVendor;
  Board.Words[10] = BoardSubsystemIds[0];
  Board.Words[11] = BoardSubsystemIds[1];
  Board.Words[12] = BoardSubsystemIds[2];
  TRY(Provide(Board));
  TRY(RegisterSmmHandler(QZ_GRAPHICS_INVENTORY_SMM_GUID, AnswerInventory));
  TRY(Provide<QZ_GRAPHICS_PROGRESS_PROTOCOL>({.Signal = [](UINTN Phase, UINTN State) {
    Log(u"[graphics] failure %d %d", Phase, State);
  }}));
  GraphicsServices& State = ImageState<GraphicsServices>();
  State.VideoInit =
      TRY(Event::InGroup(RootBridgesConnectedGroup, TPL_CALLBACK, Call<CallVideoInit>()));
  return EFI_SUCCESS;
}
