// Reading one named file from a recovery source: the network, the embedded recovery device or the
// local drive's recovery volume.
#include "common/files.h"
#include "common/network.h"
#include "common/services.h"
#include "common/transfer_options.h"
#include "framework/device_path.h"
#include "framework/print.h"
#include "include/boot_options.h"
#include "include/network_services.h"
#include "include/platform_services.h"
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/recovery.h"

namespace {

constexpr StringView LocalLabel = u"KV_AED";
constexpr StringView EmbeddedLabel = u"QZ_AED";
constexpr const CHAR16* BcdReplacementPath = u"\\efi\\microsoft\\boot\\qz_bcd";
constexpr UINT32 DefaultRetries = 3;
constexpr UINT32 RetryDelayUnit = 300;
constexpr UINTN UrlCharacterLimit = 1'000'000;

bool IsSeparator(CHAR16 C) { return C == '/' || C == '\\'; }

bool VolumeHasLabel(const File& Root, StringView Label) {
  const auto Volume = Root.Volume();
  return Volume && Volume->Label.Text() == Label;
}

/// The first volume, in handle order, that passes Accept and carries the label.
Result<EFI_HANDLE> FindLabelledVolume(StringView Label, FunctionRef<bool(EFI_HANDLE)> Accept) {
  const HandleList Handles = TRY(HandlesWith<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>());
  for (const EFI_HANDLE Handle : Handles) {
    void* Marker = nullptr;
    if (gBS->HandleProtocol(Handle, &QZ_VOLUME_EXCLUDE_MARKER_PROTOCOL::Guid, &Marker) ==
            EFI_SUCCESS ||
        !Accept(Handle)) {
      continue;
    }
    if (const auto Root = OpenRootDirectory(Handle); Root && VolumeHasLabel(*Root, Label)) {
      return Handle;
    }
  }
  return EFI_NOT_FOUND;
}

/// Whether the handle's path starts with Prefix, compared without the end node.
bool StartsWithPath(EFI_HANDLE Handle, const PathNode* Prefix) {
  const PathNode* Path = DevicePathFromHandle(Handle);
  return Path != nullptr && PathStartsWith(Path, Prefix);
}

bool HasPciLocation(EFI_HANDLE Handle, const EMBEDDED_STORAGE_LOCATION& Location) {
  const PathNode* Path = DevicePathFromHandle(Handle);
  const auto* Pci = Path != nullptr ? FindNode<PCI_DEVICE_PATH>(Path) : nullptr;
  return Pci != nullptr && Pci->Device == Location.Device && Pci->Function == Location.Function;
}

Result<Buffer> ReadVolumeFile(Result<EFI_HANDLE> Volume, StringView Name, UINTN ExpectedSize,
                              TRANSFER_PROGRESS Progress) {
  if (!Volume) {
    return RECOVERY_BAD_HASH;
  }
  if (Progress != nullptr) {
    Ignore(Progress(100, 5));
  }
  const auto Path = String::From(Name);
  if (!Path) {
    return RECOVERY_BAD_HASH;
  }
  auto Data = ReadFileFromHandle(*Volume, Path->CStr(), ExpectedSize);
  if (!Data) {
    return RECOVERY_BAD_HASH;
  }
  if (Progress != nullptr) {
    Ignore(Progress(100, 100));
  }
  return Data;
}

Result<Buffer> DownloadFile(StringView Url, UINTN ExpectedSize, TRANSFER_PROGRESS Progress) {
  auto* Transfer = TRY(LocateCached<QZ_FILE_TRANSFER_PROTOCOL>());
  const AsciiString Ascii =
      TRY(AsciiString::From(Url.substr(0, std::min<UINTN>(Url.size(), UrlCharacterLimit))));
  std::optional<UINT64> Saved;
  if (ExpectedSize != 0) {
    if (const auto Current = GetOption(*Transfer, OptionMaximumSize)) {
      Saved = *Current;
    }
    TRY(SetOption(*Transfer, OptionMaximumSize, ExpectedSize));
  }
  void* Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = Transfer->Download(Transfer, Ascii.CStr(), &Data, &Size, Progress);
  if (ExpectedSize != 0) {
    Ignore(Saved ? SetOption(*Transfer, OptionMaximumSize, *Saved)
                 : Transfer->SetOption(Transfer, OptionMaximumSize.Item, nullptr));
  }
  auto Owned = Buffer::Adopt(static_cast<UINT8*>(Data), Size);
  TRY(Status);
  return Owned;
}

Result<EFI_HANDLE> InstallVolumeOr(Result<EFI_HANDLE> (*Find)()) {
  const EFI_HANDLE Kept = Recovery().InstallVolume;
  return Kept != nullptr ? Result<EFI_HANDLE>(Kept) : Find();
}

struct RetryPolicy {
  UINT32 Maximum;  ///< 0: without end.
  UINT32 DelaySeconds;
};

RetryPolicy ReadRetryPolicy() {
  const auto Flags = ReadConfigFlags();
  if (!Flags) {
    return {DefaultRetries, RetryDelayUnit};
  }
  return {RecoveryRetryCount(*Flags), RecoveryRetryDelayUnits(*Flags) * RetryDelayUnit};
}

}  // namespace

Result<String> BuildNetworkUrl(StringView Base, StringView Name) {
  const bool HasSeparator =
      (!Base.empty() && IsSeparator(Base.back())) || (!Name.empty() && IsSeparator(Name.front()));
  String Url =
      TRY(HasSeparator ? Format(u"%s%s", Base, Name) : Format(u"%s%s%s", Base, u"/", Name));
  ConvertSeparators(Url.Data(), Separator::ToSlash);
  return Url;
}

Result<Buffer> FetchFile(UINT32 SourceType, StringView Name, UINTN ExpectedSize,
                         bool ShowProgress) {
  const TRANSFER_PROGRESS Progress = ShowProgress ? RecoveryProgressCallback : nullptr;
  Ignore(SetProgressFileName(Name));
  Recovery().Progress.SourceType = SourceType;
  switch (SourceType) {
    case SourceNetwork:
      return DownloadFile(TRY(BuildNetworkUrl(Recovery().BaseUrl, Name)), ExpectedSize, Progress);
    case SourceEmbeddedDevice:
      return ReadVolumeFile(InstallVolumeOr(FindEmbeddedRecoveryVolume), Name, ExpectedSize,
                            Progress);
    case SourceLocalDrive:
      return ReadVolumeFile(InstallVolumeOr(FindLocalRecoveryVolume), Name, ExpectedSize, Progress);
    default:
      return EFI_INVALID_PARAMETER;
  }
}

Result<Buffer> FetchWithRetry(UINT32 SourceType, StringView Name, UINTN ExpectedSize) {
  const RetryPolicy Policy = ReadRetryPolicy();
  UINT32& Failures = Recovery().RetryCount;
  while (true) {
    auto Data = FetchFile(SourceType, Name, ExpectedSize);
    if (Data) {
      return Data;
    }
    Failures++;
    if (Policy.Maximum != 0 && Failures >= Policy.Maximum) {
      return RECOVERY_RETRIES_EXHAUSTED;
    }
    if (Policy.DelaySeconds != 0) {
      const EFI_STRING_ID Lines[] = {34};
      const EFI_STRING_ID Buttons[] = {35};
      Ignore(
          ShowRecoveryDialog(20, Lines, Buttons, 0, true,
                             static_cast<UINT16>(std::min<UINT32>(Policy.DelaySeconds, 0xFFFF))));
    }
  }
}

EFI_STATUS SetNetworkState(bool Up) {
  RecoveryState& State = Recovery();
  if (!State.NetworkUsed) {
    State.NetworkUsed = true;
    if (const auto Console = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>()) {
      Ignore(Console->Prepare());
    }
  }
  const auto Wireless = Locate<QZ_WIRELESS_CONNECT_PROTOCOL>();
  if (!Up) {
    RestoreNetworkInterfaceConfig();
    if (Wireless && Wireless->SetAutoConnect != nullptr) {
      Ignore(Wireless->SetAutoConnect(1));
    }
    return EFI_SUCCESS;
  }
  const auto Flags = ReadConfigFlags();
  const bool WifiAllowed = !Flags || (*Flags & RECOVERY_CONFIG_WIFI_ALLOWED) != 0;
  if (!WifiAllowed && Wireless) {
    if (Wireless->SetAutoConnect != nullptr) {
      Ignore(Wireless->SetAutoConnect(0));
    }
    if (Wireless->Disconnect != nullptr) {
      Ignore(Wireless->Disconnect());
    }
  }
  return SelectNetworkInterface(ReadOsRecoveryNeeded() == 0, WifiAllowed
                                                                 ? WirelessFallback::Allowed
                                                                 : WirelessFallback::Forbidden);
}

Result<EFI_HANDLE> FindLocalRecoveryVolume() {
  return FindLabelledVolume(LocalLabel, [](EFI_HANDLE) { return true; });
}

Result<EFI_HANDLE> FindEmbeddedRecoveryVolume() {
  const PathNode* Prefix = nullptr;
  if (const auto Paths = Locate<QZ_EMBEDDED_STORAGE_PATH_PROTOCOL>()) {
    if (EFI_ERROR((*Paths)->GetPath(&Prefix))) {
      Prefix = nullptr;
    }
  }
  if (Prefix != nullptr) {
    return FindLabelledVolume(EmbeddedLabel,
                              [&](EFI_HANDLE Handle) { return StartsWithPath(Handle, Prefix); });
  }
  EMBEDDED_STORAGE_LOCATION Location{};
  auto* Pci = TRY(GetEmbeddedStoragePciProtocol());
  TRY(Pci->GetLocation(&Location));
  return FindLabelledVolume(EmbeddedLabel,
                            [&](EFI_HANDLE Handle) { return HasPciLocation(Handle, Location); });
}

Result<Buffer> ReadBcdReplacement(StringView EntryName, std::span<const UINT8, 32> Digest) {
  const EFI_HANDLE Volume = TRY(FindLocalRecoveryVolume());
  Buffer Replacement = TRY(ReadFileFromHandle(Volume, BcdReplacementPath));
  TRY(VerifyFileHash(Replacement, Digest));
  // The volume's own copy is repaired too.
  const File Root = TRY(OpenRootDirectory(Volume));
  const String Name = TRY(String::From(EntryName));
  if (auto Damaged = Root.Open(Name.CStr(), File::ReadWrite)) {
    Ignore(std::move(*Damaged).Delete());
  }
  TRY(ReplaceFileInDirectory(Root, Name.CStr(), Replacement));
  return Replacement;
}
