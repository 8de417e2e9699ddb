// The recovery configuration of the platform's settings service: the sources, their order, and the
// agent's download URL.
#include "common/buffers.h"
#include "common/url_credentials.h"
#include "common/variables.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "os-recovery/driver/recovery.h"

namespace {

constexpr AsciiView Schemes[] = {"https://", "http://", "ftp://"};

/// A pool string of the platform's, converted and freed.
template <class Target>
Result<Target> TakeAscii(CHAR16*& Text) {
  const String Owned = String::Adopt(std::exchange(Text, nullptr));
  return Target::From(Owned.Text());
}

/// The record's strings are freed on every road, the password wiped first.
struct SettingsRecord : Pinned {
  Buffer Storage;
  RECOVERY_SETTINGS_RECORD* Record = nullptr;

  ~SettingsRecord() {
    if (Record != nullptr) {
      FreePool(Record->UserName);
      if (Record->Password != nullptr) {
        Wipe(AsBytes(std::span(Record->Password, ViewOf(Record->Password).size())));
      }
      FreePool(Record->Password);
      FreePool(Record->Url);
    }
  }
};

}  // namespace

Result<RECOVERY_AGENT_CONFIG> ReadRecoveryConfig(UINT32 Kind) {
  auto* Settings = TRY(LocateCached<QZ_RECOVERY_SETTINGS_PROTOCOL>());
  SettingsRecord Read;
  TRY(AllocateRuntimeZeroBufferInto(Read.Storage, sizeof(RECOVERY_SETTINGS_RECORD)));
  Read.Record = reinterpret_cast<RECOVERY_SETTINGS_RECORD*>(Read.Storage.data());
  TRY(Kind == 1 ? Settings->GetAgentConfig(Read.Record) : Settings->GetImageConfig(Read.Record));
  RECOVERY_AGENT_CONFIG Config;
  std::ranges::copy(Read.Record->PublicKey, Config.PublicKey.begin());
  Config.UserName = TRY(TakeAscii<AsciiString>(Read.Record->UserName));
  Config.Password = TRY(TakeAscii<BasicString<CHAR8, Secrecy::Secret>>(Read.Record->Password));
  Config.Url = TRY(TakeAscii<AsciiString>(Read.Record->Url));
  return Config;
}

Result<UINT32> ReadConfigFlags() {
  auto* Settings = TRY(LocateCached<QZ_RECOVERY_SETTINGS_PROTOCOL>());
  Buffer Answer;
  TRY(AllocateRuntimeZeroBufferInto(Answer, RECOVERY_FLAGS_SIZE));
  TRY(Settings->GetConfigFlags(Answer.data(), RECOVERY_FLAGS_SIZE));
  return *ReadAt<UINT32>(Answer);
}

bool IsLocalDriveFirst() {
  const auto Flags = ReadConfigFlags();
  return !Flags || (*Flags & RECOVERY_CONFIG_LOCAL_DRIVE_FIRST) != 0;
}

bool IsSourceEnabled(UINT32 Source) {
  switch (Source) {
    case SourceNetwork: {
      const auto Cpr = GetVariableWithMinimumSize(QzCprVariable, 4);
      return !Cpr || (*Cpr)[1] != 0;
    }
    case SourceEmbeddedDevice: {
      if (ReadAedFactoryFlags() == 0) {
        return false;
      }
      const auto Flags = ReadConfigFlags();
      return !Flags || (*Flags & RECOVERY_CONFIG_EMBEDDED_DEVICE) != 0;
    }
    case SourceLocalDrive:
      return ReadAedFactoryFlags() != 0 || IsLocalDriveFirst();
    default:
      return false;
  }
}

Result<AsciiString> ComposeSourceUrl(const RECOVERY_AGENT_CONFIG& Config) {
  const AsciiView Url = Config.Url;
  const auto* Scheme =
      std::ranges::find_if(Schemes, [&](AsciiView Each) { return Url.starts_with(Each); });
  if (Scheme == std::end(Schemes)) {
    return EFI_UNSUPPORTED;
  }
  // The credentials are encoded, so that a delimiter in them cannot change the host.
  const auto User = TRY(EncodeUrlCredential(Config.UserName));
  const auto Password = TRY(EncodeUrlCredential(Config.Password));
  const AsciiView Rest = Url.substr(Scheme->size());
  const UINTN Length = Url.size() + User.Text().size() + Password.Text().size() + 2;
  auto Composed = TRY(AsciiString::Allocate(Length));
  UINTN At = 0;
  const auto Append = [&](AsciiView Text) {
    std::ranges::copy(Text, Composed.Data().begin() + At);
    At += Text.size();
  };
  Append(*Scheme);
  if (!User.IsEmpty()) {
    Append(User);
    Append(":");
    Append(Password);
    Append("@");
  }
  Append(Rest);
  return AsciiString::From(AsciiView(Composed.CStr(), At));
}

EFI_STATUS SetAgentBaseUrl(const RECOVERY_AGENT_CONFIG& Config) {
  const auto Url = TRY(ComposeSourceUrl(Config));
  Recovery().BaseUrl = TRY(String::From(Url.Text()));
  return EFI_SUCCESS;
}

Vector<UINT32> RecoverySourceOrder(UINT32 Selection) {
  Vector<UINT32> Order;
  const bool LocalFirst = IsLocalDriveFirst();
  const auto Add = [&](std::initializer_list<UINT32> Sources) {
    for (const UINT32 Source : Sources) {
      Ignore(Order.Append(Source));
    }
  };
  switch (Selection) {
    case SelectNetwork:
      Add({SourceNetwork});
      break;
    case SelectLocal:
      LocalFirst ? Add({SourceLocalDrive, SourceEmbeddedDevice})
                 : Add({SourceEmbeddedDevice, SourceLocalDrive});
      break;
    case 2:
      Add({SourceNever});
      break;
    case 3:
      Add({SourceLocalDrive, SourceEmbeddedDevice});
      break;
    case SelectAll:
      LocalFirst ? Add({SourceLocalDrive, SourceEmbeddedDevice, SourceNetwork})
                 : Add({SourceEmbeddedDevice, SourceLocalDrive, SourceNetwork});
      break;
    default:
      break;
  }
  return Order;
}

EFI_STATUS CollectRecoveryCandidates(UINT32 Selection) {
  for (const UINT32 Source : RecoverySourceOrder(Selection)) {
    if (IsSourceEnabled(Source)) {
      Ignore(AddCandidate(Source));
    }
  }
  if (!Recovery().Candidates[0]) {
    SetInfoLogFailureReason(ReasonNoManifest);
    return RECOVERY_NO_VALID_MANIFEST;
  }
  return EFI_SUCCESS;
}
