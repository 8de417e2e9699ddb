#include "platform/boot_flow.h"

#include "common/screen_lists.h"
#include "framework/console.h"
#include "framework/device_path.h"
#include "framework/variable.h"
#include "include/machine_description.h"
#include "include/modules.h"
#include "include/recovery.h"
#include "include/signals.h"
#include "platform/boot_menu_keys.h"
#include "platform/boot_order_sync.h"
#include "platform/log.h"
#include "platform/recovery_services.h"
#include "platform/screens/keyboard.h"
#include "platform/services.h"
#include "platform/setup_entry.h"
#include "strings/platform.h"

namespace {

struct Phase {
  AsciiView Name;
  EFI_GUID Signal;
};

constexpr Phase Phases[] = {
    {"feature start", QZ_FEATURE_START_PROTOCOL::Guid},
    {"setup callbacks ready", QZ_SETUP_CALLBACKS_READY_PROTOCOL::Guid},
    {"setup information ready", QZ_SETUP_INFO_READY_PROTOCOL::Guid},
    {"boot UI ready", QZ_BOOT_UI_READY_PROTOCOL::Guid},
};

struct HotKey {
  UINT16 ScanCode;
  StringView Name;
  EFI_STRING_ID Label;

  /// Null, or failing with EFI_NOT_FOUND, when the firmware lacks the feature.
  EFI_STATUS (*Run)();
};

/// F11: a user's request for OS recovery, which ends in a reset once it runs.
EFI_STATUS RunRecoveryRequest() {
  auto* Recovery = TRY(Locate<QZ_RECOVERY_REQUEST_PROTOCOL>());
  std::array<UINT8, RECOVERY_TOKEN_SIZE> Token{};
  std::ranges::copy(PlatformRecoveryToken(), Token.begin());
  // A machine whose settings forbid recovery, and that has no factory recovery to hand the request
  // to, answers EFI_NOT_FOUND: to the user the feature is not there.
  return Recovery->StartRecovery(RECOVERY_TRIGGER_USER, Token.data());
}

constexpr HotKey HotKeys[] = {
    {SCAN_F10, u"F10", PlatformStr::Setup, RunSetup},
    {SCAN_F9, u"F9", PlatformStr::BootMenu, RunBootMenu},
    {SCAN_F11, u"F11", PlatformStr::Recovery, RunRecoveryRequest},
    {SCAN_F12, u"F12", PlatformStr::NetworkBoot, RunNetworkBootMenu},
};

EFI_STATUS ShowStartScreen() {
  ScreenLines Lines;
  const auto AddKey = [&](StringView Name, EFI_STRING_ID Label) -> EFI_STATUS {
    return Lines.Add(Format(u"    %-8s%s", Name, TRY(GetModuleString(Label))));
  };
  TRY(Lines.AddByIds({PlatformStr::StartPrompt}));
  TRY(Lines.Add(u""));
  for (const HotKey& Key : HotKeys) {
    TRY(AddKey(Key.Name, Key.Label));
  }
  TRY(Lines.Add(u""));
  TRY(AddKey(u"Enter", PlatformStr::ContinueBoot));
  return ShowLines(TRY(GetModuleString(PlatformStr::StartTitle)).CStr(), Lines);
}

EFI_STATUS ShowNotAvailable() {
  StringList Lines;
  StringList Captions;
  TRY(Lines.AddByIds({PlatformStr::NotAvailable}));
  TRY(Captions.AddByIds({PlatformStr::Ok}));
  return ShowPopupBox(TRY(GetModuleString(PlatformStr::StartTitle)).CStr(), Lines, Captions)
      .Status();
}

/// The hot key that was pressed, or null when the boot is to go on.
const HotKey* WaitForHotKey(std::optional<Duration> Limit) {
  while (const auto Key = WaitForKey(Limit)) {
    if (*Key == EnterKey) {
      break;
    }
    if (const auto* Found = std::ranges::find(HotKeys, Key->ScanCode, &HotKey::ScanCode);
        Found != std::end(HotKeys)) {
      return Found;
    }
  }
  return nullptr;
}

EFI_STATUS RunStartScreen(const MachineDescription& Machine) {
  std::optional<Duration> Limit;
  if (!Machine.Text("boot_delay").empty()) {
    Limit = Seconds(Machine.Number("boot_delay"));
  }
  while (true) {
    TRY(ShowStartScreen());
    const HotKey* Key = WaitForHotKey(Limit);
    if (Key == nullptr) {
      return EFI_SUCCESS;
    }
    if (Key->Run == nullptr || Key->Run() == EFI_NOT_FOUND) {
      Ignore(ShowNotAvailable());
    }
  }
}

/// Set only now: the boot manager replaces a language that the firmware itself does not speak. The
/// machine's language, when it names one, stands for what a board ships with; else setup's choice.
EFI_STATUS ApplyLanguage(AsciiView Language) {
  if (Language.empty()) {
    return RestoreSetupLanguage();
  }
  const auto Tag = TRY(AsciiString::From(Language));
  return SetVariable(PlatformLangVariable, VARIABLE_NV_BS_RT,
                     AsBytes(std::span(Tag.CStr(), Language.size() + 1)));
}

EFI_STATUS RunBootFlow() {
  // The user may take any time, and so may an erase.
  Ignore(gBS->SetWatchdogTimer(0, 0, 0, nullptr));
  const MachineDescription Machine;
  TRY(ApplyLanguage(Machine.Text("language")));
  for (const auto& [Name, Signal] : Phases) {
    Log(u"[phase] %a", Name);
    TRY(Install(Signal, nullptr));
  }
  // The firmware's boot manager has added the options of new devices by now.
  if (const EFI_STATUS Status = SyncPlatformBootOrder(); EFI_ERROR(Status)) {
    Log(u"[error] platform boot order: %X", Status);
  }
  PullGptTriggers();
  TRY(RunStartScreen(Machine));
  Log(u"[phase] boot");
  ClearScreen();
  return EFI_SUCCESS;
}

EFI_STATUS RegisterAsSysPrep() {
  constexpr UINT32 Active = 1;
  constexpr CHAR16 Description[] = u"Preboot";
  const auto Path = TRY(PathInOwnVolume(BOOT_FLOW_FILE_GUID));

  std::array<UINT8, 256> Option;
  ByteWriter Writer(Option);
  Writer.Write(Active);
  Writer.Write(static_cast<UINT16>(Path.Data().size()));
  Writer.Write(Description);
  Writer.Append(Path.Data());
  TRY(SetVariable({u"SysPrep0000", EFI_GLOBAL_VARIABLE}, VARIABLE_NV_BS_RT, TRY(Writer.Finish())));
  return SetVariable({u"SysPrepOrder", EFI_GLOBAL_VARIABLE}, VARIABLE_NV_BS_RT, AsBytes(UINT16{0}));
}

}  // namespace

EFI_STATUS StartBootFlow() {
  TRY(Provide<PLATFORM_BOOT_FLOW_PROTOCOL>({RunBootFlow}));
  return RegisterAsSysPrep();
}
