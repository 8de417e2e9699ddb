// NetworkFirmwareUpdateDxe: at most one firmware update check per start, when the platform asks
// for one and screens may be shown; every check ends with a cold reset. Otherwise it only shows
// the date of the last check in setup.
#include "common/services.h"
#include "common/variables.h"
#include "framework/time.h"
#include "include/error_messages.h"
#include "include/modules.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "network-update/lib/named_guid_table.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

constexpr UINTN SetupInfoLastCheck = 2;
constexpr INT16 TimeZoneUnknown = 0x7FF;
constexpr INT16 LargestTimeZone = 1440;
constexpr UINT64 SecondsPerDay = 86400;
/// Past the last year that a valid time may have: a stored stamp beyond it is no date.
constexpr UINT16 LastValidYear = 2099;

constexpr NamedVariable NamedVariables[] = {
    {QZ_SETUP_VARIABLE_GUID, u"QzNetBiosUpdateForceCheckOnNextReboot"},
};

/// What the driver installs and waits on; an unload ends it all with the image's state.
struct DriverResources {
  Installation Provider;
  QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL ProviderInterface{GetUpdateErrorMessage};
  Installation PendingMarker;
  Event CheckRequest;
  Event BusyBegins;
  Event BusyEnds;
  Event BootUiReady;
};

bool IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

constexpr UINT16 DaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

UINT32 DaysInYear(UINT32 Year) { return IsLeapYear(Year) ? 366 : 365; }

void OnUpdateCheckRequested() {
  if (IsInstalled<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>()) {
    UpdateState().CheckDue = true;
  }
}

void RunDueCheck() {
  NetworkUpdateState& State = UpdateState();
  gBS->RestoreTPL(TPL_APPLICATION);
  if (const auto Now = GetTime()) {
    const UINT64 Stamp = EfiTimeToEpochSeconds(&*Now);
    Ignore(WriteUpdateSetting(NetworkUpdateLastTimeStampVariable, AsBytes(Stamp)));
  }
  bool Interactive = false;
  if (const UINT64 Forced = ReadUpdateSetting(NetworkUpdateForceCheckVariable, 1, 0xFF).ValueOr(0);
      Forced != 0) {
    const UINT8 Cleared = 0;
    Ignore(WriteUpdateSetting(NetworkUpdateForceCheckVariable, AsBytes(Cleared)));
    Interactive = (Forced & FORCE_CHECK_INTERACTIVE) == FORCE_CHECK_INTERACTIVE;
  }
  Ignore(RunNetworkUpdate(Interactive));
  State.CheckDue = false;
  ResetSystem(EfiResetCold);
}

void OnBootUiReady() {
  if (UpdateState().CheckDue) {
    RunDueCheck();
  }
  Ignore(PublishLastCheckDate());
}

}  // namespace

NetworkUpdateState& UpdateState() { return ImageState<NetworkUpdateState>(); }

Result<UINT64> ReadUpdateSetting(const VariableName& Name, UINTN Size, UINT64 MaxValue) {
  const Buffer Data = TRY(GetVariable(Name));
  if (Data.size() > sizeof(UINT64)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data.size() != Size) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Value = 0;
  std::memcpy(&Value, Data.data(), Data.size());
  if (MaxValue != 0 && Value > MaxValue) {
    return EFI_INVALID_PARAMETER;
  }
  return Value;
}

Result<Buffer> ReadUpdateSettingData(const VariableName& Name) { return GetVariable(Name); }

EFI_STATUS WriteUpdateSetting(const VariableName& Name, Bytes Data) {
  return SetVariable(Name, VARIABLE_NV_BS_RT, Data);
}

bool IsEfiTimeValid(const EFI_TIME* Time) {
  if (Time == nullptr) {
    return false;
  }
  const bool ZoneValid = Time->TimeZone == TimeZoneUnknown ||
                         (Time->TimeZone >= -LargestTimeZone && Time->TimeZone <= LargestTimeZone);
  return Time->Year >= 1998 && Time->Year <= LastValidYear && Time->Month >= 1 &&
         Time->Month <= 12 && Time->Day != 0 && Time->Hour <= 23 && Time->Minute <= 59 &&
         Time->Second <= 59 && ZoneValid;
}

UINT64 EfiTimeToEpochSeconds(const EFI_TIME* Time) {
  if (!IsEfiTimeValid(Time)) {
    return 0;
  }
  UINT64 Days = 0;
  for (UINT32 Year = 1970; Year < Time->Year; Year++) {
    Days += DaysInYear(Year);
  }
  Days += DaysBeforeMonth[Time->Month - 1] + (Time->Month > 2 && IsLeapYear(Time->Year) ? 1 : 0);
  Days += Time->Day - 1;
  INT64 Seconds = static_cast<INT64>(Days * SecondsPerDay + Time->Hour * 3600ULL +
                                     Time->Minute * 60ULL + Time->Second);
  if (Time->TimeZone != TimeZoneUnknown) {
    Seconds += static_cast<INT64>(Time->TimeZone) * 60;
  }
  return static_cast<UINT64>(Seconds);
}

Result<EFI_TIME> EpochSecondsToEfiTime(UINT64 Seconds) {
  EFI_TIME Time{};
  UINT64 Days = Seconds / SecondsPerDay;
  UINT64 Rest = Seconds % SecondsPerDay;
  // Counting years one by one stays short only for years that a valid time may have; a stamp
  // beyond them is refused before the count, so no stored value can hold the boot up.
  UINT32 Year = 1970;
  while (Year <= LastValidYear && Days >= DaysInYear(Year)) {
    Days -= DaysInYear(Year);
    Year++;
  }
  if (Year > LastValidYear) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Month = 12;
  while (Month > 1 &&
         Days < DaysBeforeMonth[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1U : 0U)) {
    Month--;
  }
  Days -= DaysBeforeMonth[Month - 1] + (Month > 2 && IsLeapYear(Year) ? 1U : 0U);
  Time.Year = static_cast<UINT16>(Year);
  Time.Month = Month;
  Time.Day = static_cast<UINT8>(Days + 1);
  Time.Hour = static_cast<UINT8>(Rest / 3600);
  Time.Minute = static_cast<UINT8>(Rest / 60 % 60);
  Time.Second = static_cast<UINT8>(Rest % 60);
  Time.TimeZone = TimeZoneUnknown;
  if (!IsEfiTimeValid(&Time)) {
    return EFI_INVALID_PARAMETER;
  }
  return Time;
}

EFI_STATUS PublishLastCheckDate() {
  UINT64 Stamp = TRY(ReadUpdateSetting(NetworkUpdateLastTimeStampVariable, 8, 0));
  if (Stamp == 0) {
    return EFI_NOT_FOUND;
  }
  if (const auto Now = GetTime();
      Now && Now->TimeZone >= -LargestTimeZone && Now->TimeZone <= LargestTimeZone) {
    Stamp -= static_cast<UINT64>(static_cast<INT64>(Now->TimeZone) * 60);
  }
  const EFI_TIME Date = TRY(EpochSecondsToEfiTime(Stamp));
  const String Text = TRY(Format(u"%02d/%02d/%04d", Date.Month, Date.Day, Date.Year));
  if (Text.IsEmpty()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  auto* Info = TRY(Locate<QZ_SETUP_INFO_STRING_PROTOCOL>());
  return Info->SetInfoString(SetupInfoLastCheck, Text.CStr());
}

EFI_STATUS NetworkUpdateUnload(EFI_HANDLE) {
  // The registry would otherwise hand the browser handlers of an image that is gone. The
  // named-GUID table stays: it holds only copies, and belongs to the platform.
  UnregisterUpdateQuestions();
  EndImageState(StateEnd::Destroy);
  return EFI_SUCCESS;
}

namespace {

/// What follows the questions' registration; Registered is its status.
EFI_STATUS StartDriver(EFI_STATUS Registered) {
  TRY(AddModuleStrings(NetworkUpdateStr::Packages()));
  DriverResources& Resources = ImageState<DriverResources>();
  // A protocol-notify event is not signalled at its registration: only later installations count.
  if (!EFI_ERROR(Registered)) {
    Resources.BusyBegins =
        Event::OnInstall(QZ_UI_BUSY_BEGIN_PROTOCOL::Guid, TPL_NOTIFY, Call<PauseProgressRedraw>())
            .ValueOr({});
    Resources.BusyEnds =
        Event::OnInstall(QZ_UI_BUSY_END_PROTOCOL::Guid, TPL_NOTIFY, Call<ResumeProgressRedraw>())
            .ValueOr({});
  }
  if (ReadUpdateSetting(NetworkUpdateForceCheckVariable, 1, 0xFF).ValueOr(0) != 0 &&
      !IsInstalled<QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL>()) {
    Resources.PendingMarker =
        Installation::Of(QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL::Guid, nullptr).ValueOr({});
  }
  Resources.Provider =
      TRY(Installation::Of(QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL::Guid, &Resources.ProviderInterface));
  Resources.CheckRequest = TRY(Event::OnInstall(QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL::Guid,
                                                TPL_CALLBACK, Call<OnUpdateCheckRequested>()));
  // A request that was installed before this driver started is seen at once.
  Resources.CheckRequest.Signal();
  if (IsInstalled<QZ_BOOT_UI_READY_PROTOCOL>()) {
    OnBootUiReady();
    return EFI_SUCCESS;
  }
  Resources.BootUiReady =
      TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<OnBootUiReady>()));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS NetworkUpdateDriverEntry() {
  TRY(InstallSharedListProtocol());
  if (auto Loaded = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle)) {
    (*Loaded)->Unload = NetworkUpdateUnload;
  }
  Ignore(InstallNamedGuidTable(NamedVariables));
  const EFI_STATUS Status = StartDriver(RegisterUpdateQuestions());
  if (EFI_ERROR(Status)) {
    // A driver that does not stay leaves the registry no handler of its own to call.
    UnregisterUpdateQuestions();
  }
  return Status;
}
