// OsRecoveryDxe: decides whether recovery is available, fetches the recovery token, offers the
// request protocol and arms the triggers that start a recovery at Ready To Boot.
#include "boot-options/lib/boot_filter.h"
#include "common/cmos.h"
#include "common/services.h"
#include "common/strings.h"
#include "common/variables.h"
#include "framework/device_path.h"
#include "framework/hii.h"
#include "framework/print.h"
#include "include/boot_options.h"
#include "include/platform_services.h"
#include "os-recovery/driver/recovery.h"
#include "os-recovery/lib/notify.h"
#include "strings/os_recovery.h"

namespace {

constexpr UINTN FactoryConfigFlagsSize = 26;
constexpr UINTN RecoverySuppressedByte = 24;
constexpr UINTN FactoryConfigSize = 500;
constexpr UINTN AlternateOsCodeLimit = 244;
constexpr std::u16string_view AlternateOsCode = u"qV";
constexpr StringView VolumeLabels[] = {u"QZ_AED", u"KV_AED"};

QZ_RECOVERY_REQUEST_PROTOCOL& RequestProtocol() {
  static constinit QZ_RECOVERY_REQUEST_PROTOCOL Interface{StartRecovery, ShowNoBootOptionNotice};
  return Interface;
}

bool HasAlternateOsCode() {
  const auto Config = GetVariableWithMinimumSize({u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID},
                                                 FactoryConfigSize);
  if (!Config) {
    return false;
  }
  const std::span Text(reinterpret_cast<const CHAR16*>(Config->data()), FactoryConfigSize / 2);
  if (Text[0] == 0 || Text[1] == 0) {
    return false;
  }
  for (UINTN At = 0; At <= AlternateOsCodeLimit; At += 2) {
    if (StringView(&Text[At], 2) == AlternateOsCode) {
      return true;
    }
  }
  return false;
}

void FetchTokenOnce() {
  Recovery().TokenAtEndOfDxe.Close();
  Ignore(FetchRecoveryToken());
}

void NoteMissingMarker() {
  if (!IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    Recovery().MarkerAbsent = true;
  }
}

void ResetOnCprEvent() {
  Recovery().CprReset.Close();
  WriteRtcCmosRegister(CmosPlatformStateRegister,
                       ReadRtcCmosRegister(CmosPlatformStateRegister) & ~UINT8{1});
  UpdateCmosChecksum(CmosChecksummedStart, CmosChecksumRegister);
  ResetSystem(EfiResetCold);
}

void ManagedRecoveryAtReadyToBoot() {
  RecoveryState& State = Recovery();
  State.ManagedAtReadyToBoot.Close();
  if (ReadOsRecoveryNeeded() == 0) {
    if (GetVariableWithMinimumSize(OsRecoveryUpdateAedVariable, 1)) {
      Ignore(StartRecovery(RECOVERY_TRIGGER_MANAGED, State.Token.data()));
    }
    return;
  }
  const auto Status = GetVariableRecord<UINT32>(OsRecoveryStatusVariable);
  if (Status && *Status != 0) {
    if (EFI_ERROR(AppendErrorCodeToFailureText(EFI_STATUS{*Status}))) {
      return;
    }
    const auto Choice = ShowManagedFailureDialog();
    if (Choice && *Choice == 1) {
      Ignore(CancelRecovery(RECOVERY_TRIGGER_MANAGED));
      return;
    }
  }
  Ignore(StartRecovery(RECOVERY_TRIGGER_MANAGED, State.Token.data()));
}

void PendingRecoveryAtReadyToBoot() {
  RecoveryState& State = Recovery();
  State.PendingAtReadyToBoot.Close();
  Ignore(StartRecovery(State.PendingTrigger, State.Token.data()));
}

void RunRecoveryPreparation() {
  const auto Flags = ReadConfigFlags();
  if (!Flags || (*Flags & RECOVERY_CONFIG_PREPARE) == 0) {
    return;
  }
  if (const auto First = Locate<QZ_RECOVERY_PREPARE_PROTOCOL_A>()) {
    (*First)->Prepare();
  }
  if (const auto Second = Locate<QZ_RECOVERY_PREPARE_PROTOCOL_B>()) {
    Ignore((*Second)->Prepare());
  }
}

void RegisterRecoveryVolumeLabels() {
  const auto Filter = Locate<QZ_VOLUME_LABEL_FILTER_PROTOCOL>();
  if (!Filter) {
    return;
  }
  for (const StringView Label : VolumeLabels) {
    Ignore((*Filter)->Register(Label.data(), Label.size() + 1));
  }
}

/// Whether a boot option starts on the embedded storage device.
bool IsEmbeddedStorageOption(UINT16 Number) {
  LoadOption Option;
  if (EFI_ERROR(ReadBootOptionByNumber(Number, Option)) || Option.FilePath == nullptr) {
    return false;
  }
  const PathNode* Prefix = nullptr;
  if (const auto Paths = Locate<QZ_EMBEDDED_STORAGE_PATH_PROTOCOL>();
      Paths && !EFI_ERROR((*Paths)->GetPath(&Prefix)) && Prefix != nullptr) {
    return PathStartsWith(Option.FilePath, Prefix);
  }
  EMBEDDED_STORAGE_LOCATION Location{};
  const auto Pci = GetEmbeddedStoragePciProtocol();
  if (!Pci || EFI_ERROR((*Pci)->GetLocation(&Location))) {
    return false;
  }
  for (const PathNode& Node : PathNodes(Option.FilePath)) {
    const auto* Function = NodeAs<PCI_DEVICE_PATH>(Node);
    if (Function != nullptr && Function->Header.Length == sizeof(PCI_DEVICE_PATH) &&
        Function->Device == Location.Device && Function->Function == Location.Function) {
      return true;
    }
  }
  return false;
}

void ArmManagedTriggers(RecoveryState& State) {
  const auto Cpr = GetVariableWithMinimumSize(QzCprVariable, 4);
  if (!Cpr) {
    return;
  }
  if ((*Cpr)[2] != 0 && IsPlatformSpecialStateActive()) {
    auto Reset = Event::InGroup(QZ_CPR_RESET_EVENT_GROUP, TPL_CALLBACK, Call<ResetOnCprEvent>());
    if (!Reset) {
      return;
    }
    State.CprReset = std::move(*Reset);
  }
  if (auto Managed = Event::InGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK,
                                    Call<ManagedRecoveryAtReadyToBoot>())) {
    State.ManagedAtReadyToBoot = std::move(*Managed);
  }
}

/// Steps 2 to 7 of the entry; each failure leaves only its own triggers unarmed.
void ArmRecovery(RecoveryState& State) {
  if (auto Strings = AddModuleStrings(OsRecoveryStr::Packages())) {
    State.Strings = *Strings;
  }
  bool Armed = true;
  if (IsInstalled<QZ_SMM_TOKEN_READY_PROTOCOL>()) {
    Ignore(FetchRecoveryToken());
  } else if (auto AtEndOfDxe = Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK,
                                              Call<FetchTokenOnce>())) {
    State.TokenAtEndOfDxe = std::move(*AtEndOfDxe);
  } else {
    Armed = false;
  }
  if (Armed && Install(RequestProtocol())) {
    ArmManagedTriggers(State);
  }
  const bool Special = IsPlatformSpecialStateActive();
  if (const auto Pending = ReadPendingTrigger()) {
    State.PendingTrigger = *Pending;
    if (auto Event = Event::InGroup(EFI_EVENT_GROUP_READY_TO_BOOT, TPL_CALLBACK,
                                    Call<PendingRecoveryAtReadyToBoot>())) {
      State.PendingAtReadyToBoot = std::move(*Event);
      if (Special) {
        InstallFeatureActiveMarker();
      }
    }
  }
  const bool Needed = ReadOsRecoveryNeeded() != 0;
  if (Needed && Special) {
    InstallFeatureActiveMarker();
  }
  if (Needed || State.PendingTrigger != 0) {
    if (IsInstalled<QZ_RECOVERY_SETTINGS_PROTOCOL>()) {
      RunRecoveryPreparation();
    } else {
      Ignore(RegisterProtocolNotifyCallback(QZ_RECOVERY_SETTINGS_PROTOCOL::Guid, TPL_NOTIFY,
                                            Call<RunRecoveryPreparation>()));
    }
  }
}

}  // namespace

RecoveryState& Recovery() { return ImageState<RecoveryState>(); }

bool IsRecoverySuppressed() {
  const auto Flags = GetVariableWithMinimumSize(
      {u"FactoryConfigFlags", QZ_FACTORY_DATA_VARIABLE_GUID}, FactoryConfigFlagsSize);
  if (Flags && (*Flags)[RecoverySuppressedByte] != 0) {
    return true;
  }
  const auto Android = GetVariableWithMinimumSize(AndroidSupportVariable, 1);
  return Android && (*Android)[0] == 1 && HasAlternateOsCode();
}

UINT8 ReadOsRecoveryNeeded() {
  const auto Needed = GetVariableWithMinimumSize(OsRecoveryNeededVariable, 1);
  return Needed ? (*Needed)[0] : 0;
}

std::optional<UINT8> ReadPendingTrigger() {
  const auto Pending = GetVariableWithMinimumSize(OsRecoveryPendingTriggerVariable, 1);
  if (!Pending || (*Pending)[0] < RECOVERY_TRIGGER_USER ||
      (*Pending)[0] > RECOVERY_TRIGGER_WATCHDOG) {
    return std::nullopt;
  }
  return (*Pending)[0];
}

UINT8 ReadAedFactoryFlags() {
  const auto Flags = GetVariableWithMinimumSize(AedFactoryConfigFlagsVariable, 1);
  return Flags ? (*Flags)[0] : 1;
}

void InstallFeatureActiveMarker() {
  if (!IsInstalled<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>()) {
    Ignore(InstallSignal<QZ_FEATURE_ACTIVE_MARKER_PROTOCOL>());
  }
}

bool MoveEmbeddedEntriesLast(QZ_UEFI_BOOT_ORDER& Order, FunctionRef<bool(UINT16)> IsEmbedded) {
  const UINTN Count = std::min<UINTN>(Order.Count, PLATFORM_BOOT_ENTRIES);
  bool Moved = false;
  for (UINTN Position = Count; Position-- > 1;) {
    if (IsEmbedded(Order.OptionNumber[Position])) {
      continue;
    }
    std::optional<UINTN> Found;
    for (UINTN Index = Position; Index > 0 && !Found; Index--) {
      if (IsEmbedded(Order.OptionNumber[Index - 1])) {
        Found = Index - 1;
      }
    }
    if (!Found) {
      break;
    }
    const UINTN Embedded = *Found;
    // The entry's number and its enable byte move together.
    const UINT16 Number = Order.OptionNumber[Embedded];
    const UINT8 Enabled = Order.Enabled[Embedded];
    for (UINTN Index = Embedded; Index < Position; Index++) {
      Order.OptionNumber[Index] = Order.OptionNumber[Index + 1];
      Order.Enabled[Index] = Order.Enabled[Index + 1];
    }
    Order.OptionNumber[Position] = Number;
    Order.Enabled[Position] = Enabled;
    Moved = true;
  }
  return Moved;
}

void MoveEmbeddedStorageBootOptions() {
  if (!IsInstalled<QZ_EMBEDDED_STORAGE_PCI_PROTOCOL>()) {
    return;
  }
  const auto Data = GetVariableWithMinimumSize(UefiBootOrderVariable, sizeof(QZ_UEFI_BOOT_ORDER));
  if (!Data) {
    return;
  }
  auto Order = *ReadAt<QZ_UEFI_BOOT_ORDER>(*Data);
  if (Order.KeepOrder != 0 || Order.Count < 2) {
    return;
  }
  const auto IsEmbedded = [](UINT16 Number) { return IsEmbeddedStorageOption(Number); };
  if (MoveEmbeddedEntriesLast(Order, IsEmbedded)) {
    Ignore(SetVariable(UefiBootOrderVariable, VARIABLE_NV_BS_RT, AsBytes(Order)));
  }
}

EFI_STATUS OsRecoveryEntry() {
  // The shared list record is the constructor's, as in every image; the entry itself never fails.
  Ignore(InstallSharedListProtocol());
  RecoveryState& State = Recovery();
  if (!IsRecoverySuppressed()) {
    ArmRecovery(State);
  }
  if (IsManufacturingMode()) {
    Ignore(RegisterProtocolNotifyCallback(QZ_BOOT_OPTIONS_READY_PROTOCOL::Guid, TPL_NOTIFY,
                                          Call<MoveEmbeddedStorageBootOptions>()));
  }
  if (auto Check = Event::InGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, TPL_CALLBACK,
                                  Call<NoteMissingMarker>())) {
    State.MarkerCheck = std::move(*Check);
  }
  if (IsInstalled<QZ_VOLUME_LABEL_FILTER_PROTOCOL>()) {
    RegisterRecoveryVolumeLabels();
  } else {
    Ignore(RegisterProtocolNotifyCallback(QZ_VOLUME_LABEL_FILTER_PROTOCOL::Guid, TPL_CALLBACK,
                                          Call<RegisterRecoveryVolumeLabels>()));
  }
  return EFI_SUCCESS;
}
