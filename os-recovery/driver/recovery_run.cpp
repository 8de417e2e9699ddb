// One recovery run: candidates from the enabled sources, the best one installed into the RAM disk,
// the recovery devices refreshed, the agent's settings handed over and the agent booted. Every run
// ends in a cold reset.
#include "boot-options/lib/boot.h"
#include "boot-options/lib/video_mode.h"
#include "common/cmos.h"
#include "common/files.h"
#include "common/services.h"
#include "common/status_gate.h"
#include "common/variables.h"
#include "framework/console.h"
#include "framework/device_path.h"
#include "framework/print.h"
#include "framework/status_code.h"
#include "include/platform_services.h"
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/recovery.h"

namespace {

constexpr UINT32 RecoveryStatusType = 0x40000001;
constexpr UINT32 RecoveryStatusValue = 0xF0870000;
constexpr UINT16 SourceFailureTag = 0x2C84;
constexpr StringView AgentPath = u"\\efi\\boot\\bootx64.efi";
constexpr UINTN FailoverEntries = 15;

constexpr UINT8 FromBcd(UINT8 Value) {
  return static_cast<UINT8>((Value >> 4) * 10 + (Value & 0xF));
}

/// Reads the log, lets Change edit it, and writes it back; nothing happens when it is missing.
void UpdateInfoLog(FunctionRef<void(OS_RECOVERY_INFO_LOG&)> Change) {
  auto Log = GetVariableRecord<OS_RECOVERY_INFO_LOG>(OsRecoveryInfoLogVariable);
  if (!Log) {
    return;
  }
  Change(*Log);
  Ignore(SetVariable(OsRecoveryInfoLogVariable, VARIABLE_NV_BS_RT, AsBytes(*Log)));
}

EFI_STATUS SetAgentVariable(const CHAR16* Name, Bytes Data) {
  return SetVariable({Name, QZ_OS_RECOVERY_AGENT_VARIABLE_GUID}, VARIABLE_BS_RT, Data);
}

/// An ASCII text with its terminator, only when it is not empty.
EFI_STATUS SetAgentText(const CHAR16* Name, AsciiView Text) {
  if (Text.empty()) {
    return EFI_SUCCESS;
  }
  return SetAgentVariable(Name,
                          Bytes(reinterpret_cast<const UINT8*>(Text.data()), Text.size() + 1));
}

UINT32 ReadSettingsWord(EFI_STATUS (*Slot)(void*, UINTN)) {
  UINT8 Answer[RECOVERY_FLAGS_SIZE] = {};
  if (Slot == nullptr || EFI_ERROR(Slot(Answer, sizeof(Answer)))) {
    return 0;
  }
  return *ReadAt<UINT32>(Answer, 4);
}

EFI_STATUS PublishFailover(QZ_RECOVERY_SETTINGS_PROTOCOL& Settings) {
  UINT8 Mask[RECOVERY_FAILOVER_MASK_SIZE] = {};
  if (EFI_ERROR(Settings.GetFailoverMask(Mask))) {
    return EFI_SUCCESS;
  }
  const UINT16 Bits = *ReadAt<UINT16>(Mask, RECOVERY_FAILOVER_MASK_OFFSET);
  for (UINT8 Index = 1; Index <= FailoverEntries; Index++) {
    RECOVERY_FAILOVER_ENTRY Entry{};
    if (!HasBit(Bits, Index) || EFI_ERROR(Settings.GetFailoverEntry(2, Index, &Entry))) {
      continue;
    }
    const std::pair<StringView, const CHAR8*> Items[] = {
        {u"OsRecoveryOSImageSrcFailover", Entry.Url},
        {u"OsRecoveryUsernameFailover", Entry.UserName},
        {u"OsRecoveryPasswordFailover", Entry.Password}};
    for (const auto& [Base, Text] : Items) {
      const auto Name = FormatFixed<48>(u"%s%d", Base, Index);
      TRY(SetAgentText(Name.CStr(), ViewOf(Text)));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS BootRecoveryAgent(EFI_HANDLE Esp) {
  LoadOption Option;
  auto Path = DevicePath::OfFile(DevicePathFromHandle(Esp), AgentPath);
  const FixedString<32> Description(AgentPath);
  if (!Path || EFI_ERROR(EfiBootManagerInitializeLoadOption(
                   Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                   Description.CStr(), Path->Get(), nullptr, 0))) {
    SetInfoLogFailureReason(ReasonBootOptionFailed);
    return RECOVERY_BOOT_FAILED;
  }
  SelectBootVideoMode();
  ClearScreen();
  // The agent's path is a full one, on the RAM disk: there is no short form to expand.
  Ignore(BootLoadOptionWithConsolePrepare(Option, BmFullPathAsGiven));
  return Option.Status;
}

EFI_STATUS ClearRamDisk(EFI_HANDLE Esp) {
  const File Root = TRY(OpenRootDirectory(Esp));
  return DeleteTree(Root, u"", {});
}

/// Steps 9 and 10: the recovery devices that the platform keeps.
void RefreshRecoveryDevices(EFI_HANDLE Esp, UINT32 SourceType) {
  const UINT8 AedFlags = ReadAedFactoryFlags();
  const auto Pci = GetEmbeddedStoragePciProtocol();
  const bool EmbeddedPresent = Pci && (*Pci)->IsPresent();
  const auto Flags = ReadConfigFlags();
  std::optional<EFI_STATUS> Refresh;
  if (AedFlags != 0 && EmbeddedPresent && SourceType != SourceEmbeddedDevice) {
    Refresh = RefreshEmbeddedRecoveryDevice(Esp);
  } else if (Flags && (*Flags & RECOVERY_CONFIG_LOCAL_DRIVE_FIRST) != 0 && AedFlags == 0 &&
             SourceType != SourceLocalDrive) {
    Refresh = RefreshLocalRecoveryVolume(Esp);
  }
  if (Refresh) {
    EFI_ERROR(*Refresh) ? SetInfoLogFailureReason(ReasonRefreshFailed) : SetInfoLogRefreshed();
  }
  if (AedFlags != 0 && EmbeddedPresent) {
    const UINT16 Version = Recovery().Candidates[0] ? Recovery().Candidates[0]->AgentVersion : 0;
    Ignore(SetVariable(OsRecoveryAgentVerVariable, VARIABLE_NV_BS_RT, AsBytes(Version)));
  }
}

/// Steps 3 to 8; the source type in use, or SourceNone, and the run's status.
std::pair<UINT32, EFI_STATUS> InstallBestCandidate(UINT32 TriggerType, UINT32 Selection,
                                                   EFI_HANDLE& Esp) {
  RecoveryState& State = Recovery();
  const auto Agent = ReadRecoveryConfig(1);
  if (!Agent) {
    return {SourceNone, Agent.Status()};
  }
  State.AgentKey = Agent->PublicKey;
  Ignore(SetAgentBaseUrl(*Agent));
  if (const EFI_STATUS Collected = CollectRecoveryCandidates(Selection); EFI_ERROR(Collected)) {
    return {SourceNone, Collected};
  }
  UpdateInfoLogCandidates();
  const auto Disk = CreateRecoveryRamDisk(State.RamDiskMemory);
  if (!Disk) {
    return {SourceNone, RECOVERY_RAM_DISK_FAILED};
  }
  Esp = Disk->Esp;
  EFI_STATUS Last = RECOVERY_NO_VALID_MANIFEST;
  for (UINTN Index = 0; Index < MaxCandidates && State.Candidates[Index]; Index++) {
    // Installing the first candidate that works: the array is sorted best first.
    const RECOVERY_CANDIDATE& Candidate = *State.Candidates[Index];
    Last = InstallCandidate(Esp, Candidate, TriggerType);
    if (!EFI_ERROR(Last)) {
      std::swap(State.Candidates[0], State.Candidates[Index]);
      return {State.Candidates[0]->SourceType, EFI_SUCCESS};
    }
    Ignore(ReportSourceFailure(Candidate.SourceType, Last));
    Ignore(ClearRamDisk(Esp));
  }
  return {SourceNone, Last == RECOVERY_RETRIES_EXHAUSTED ? Last : RECOVERY_NO_VALID_MANIFEST};
}

}  // namespace

EFI_STATUS WriteFreshInfoLog(UINT32 TriggerType, Bytes Cpr) {
  OS_RECOVERY_INFO_LOG Log{
      .TriggerType = TriggerType,
      .Year = static_cast<UINT16>(FromBcd(ReadRtcCmosRegister(RtcYear)) + 2000),
      .Month = FromBcd(ReadRtcCmosRegister(RtcMonth)),
      .Day = FromBcd(ReadRtcCmosRegister(RtcDay)),
      .Hour = FromBcd(ReadRtcCmosRegister(RtcHours)),
      .Minute = FromBcd(ReadRtcCmosRegister(RtcMinutes))};
  std::copy_n(Cpr.begin(), std::min<UINTN>(Cpr.size(), 4), Log.Cpr);
  Log.ManufacturingMode = IsManufacturingMode() ? 1 : 0;
  const auto Pci = GetEmbeddedStoragePciProtocol();
  Log.EmbeddedPresent = Pci && (*Pci)->IsPresent() ? 1 : 0;
  Log.EmbeddedEnabled = IsSourceEnabled(SourceEmbeddedDevice) ? 1 : 0;
  Log.AedFactoryFlags = ReadAedFactoryFlags();
  return SetVariable(OsRecoveryInfoLogVariable, VARIABLE_NV_BS_RT, AsBytes(Log));
}

void UpdateInfoLogCandidates() {
  UpdateInfoLog([](OS_RECOVERY_INFO_LOG& Log) {
    Log.CandidateCount = 0;
    for (const auto& Candidate : Recovery().Candidates) {
      if (Candidate) {
        Log.Candidates[Log.CandidateCount].AgentVersion = Candidate->AgentVersion;
        Log.Candidates[Log.CandidateCount].SourceType = Candidate->SourceType;
        Log.CandidateCount++;
      }
    }
  });
}

void SetInfoLogRefreshed() {
  UpdateInfoLog([](OS_RECOVERY_INFO_LOG& Log) { Log.Refreshed = 1; });
}

void SetInfoLogFailureReason(UINT32 Reason) {
  UpdateInfoLog([&](OS_RECOVERY_INFO_LOG& Log) { Log.FailureReason = Reason; });
}

EFI_STATUS ReportSourceFailure(UINT32 SourceType, EFI_STATUS Status) {
  if (SourceType >= SourceNone) {
    return EFI_INVALID_PARAMETER;
  }
  struct [[gnu::packed]] {
    UINT8 Reserved[8];
    UINT16 Tag;
    UINT8 Kind;
    UINT8 Source;
    UINT32 Code;
  } Data{.Tag = SourceFailureTag,
         .Kind = 2,
         .Source = static_cast<UINT8>(SourceType),
         .Code = (static_cast<UINT64>(Status) >> 56) == 0xC3 ? static_cast<UINT32>(Status)
                                                             : 0xFFFFFFFFU};
  static_assert(sizeof(Data) == 16);
  if (!IsStatusCodeReportingEnabled()) {
    return EFI_UNSUPPORTED;
  }
  ReportStatusCodeEx(RecoveryStatusType, RecoveryStatusValue, AsBytes(Data));
  return EFI_SUCCESS;
}

EFI_STATUS PublishHandOverVariables(UINT32 TriggerType, const RECOVERY_AGENT_CONFIG& Image) {
  const auto Run = [&]() -> EFI_STATUS {
    TRY(SetAgentText(u"OsRecoveryOSImageSrc", Image.Url));
    TRY(SetAgentText(u"OsRecoveryUsername", Image.UserName));
    TRY(SetAgentText(u"OsRecoveryPassword", Image.Password));
    TRY(SetAgentVariable(u"OsRecoveryImageSign", Image.PublicKey));
    const UINT8 Managed = ReadOsRecoveryNeeded();
    TRY(SetAgentVariable(u"OsRecoveryManaged", AsBytes(Managed)));
    const auto Settings = LocateCached<QZ_RECOVERY_SETTINGS_PROTOCOL>();
    if (Managed != 0 || TriggerType == RECOVERY_TRIGGER_MANAGED) {
      const UINT32 Trigger = ReadSettingsWord(Settings ? (*Settings)->GetTriggerFlags : nullptr);
      TRY(SetAgentVariable(u"OsRecoveryTriggerFlags", AsBytes(Trigger)));
    }
    const UINT32 Config = ReadSettingsWord(Settings ? (*Settings)->GetConfigFlags : nullptr);
    TRY(SetAgentVariable(u"OsRecoveryConfigFlags", AsBytes(Config)));
    return Settings ? PublishFailover(**Settings) : EFI_SUCCESS;
  };
  const EFI_STATUS Status = Run();
  if (EFI_ERROR(Status)) {
    SetInfoLogFailureReason(ReasonHandOverFailed);
  }
  return Status;
}

void FreeCandidates() {
  for (auto& Candidate : Recovery().Candidates) {
    Candidate.reset();
  }
}

void RunRecovery(UINT32 TriggerType, UINT32 Selection, const UINT8* Token) {
  if (IsSourceEnabled(SourceEmbeddedDevice)) {
    if (const auto Pci = GetEmbeddedStoragePciProtocol()) {
      Ignore((*Pci)->Prepare());
    }
  }
  Ignore(SetPcd(PcdMemoryTypeInformationUpdate, false));
  Ignore(SendRecoveryEvent(RECOVERY_SMM_RUN_STARTS, Token, static_cast<UINT8>(TriggerType)));
  EFI_HANDLE Esp = nullptr;
  auto [SourceType, Status] = InstallBestCandidate(TriggerType, Selection, Esp);
  Ignore(SendRecoveryEvent(RECOVERY_SMM_RUN_ENDED, Token, static_cast<UINT8>(TriggerType),
                           SourceType));
  if (!EFI_ERROR(Status)) {
    RefreshRecoveryDevices(Esp, SourceType);
  }
  FreeCandidates();
  if (!EFI_ERROR(Status)) {
    if (auto Image = ReadRecoveryConfig(2)) {
      Status = PublishHandOverVariables(TriggerType, *Image);
    } else {
      Status = Image.Status();
    }
  }
  if (!EFI_ERROR(Status)) {
    Recovery().ManagedAtReadyToBoot.Close();
    Recovery().PendingAtReadyToBoot.Close();
    Status = BootRecoveryAgent(Esp);
  }
  if (EFI_ERROR(Status)) {
    Ignore(SetVariable(OsRecoveryStatusVariable, VARIABLE_NV_BS_RT,
                       AsBytes(static_cast<UINT32>(Status))));
    ShowRecoveryFailure(Status, TriggerType);
  }
  ResetSystem(EfiResetCold);
}
