// Candidates: a source's manifest with a good signature, kept in version order; and the
// installation of one into the RAM disk, every file checked before and after it is written.
#include "common/files.h"
#include "common/services.h"
#include "framework/protocol.h"
#include "include/boot_options.h"
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/manifest.h"
#include "os-recovery/driver/recovery.h"

namespace {

constexpr UINTN SignatureKeySize = 256;
constexpr UINTN Sha256Size = 32;
constexpr const CHAR16* ManifestName = u"recovery.mft";
constexpr const CHAR16* SignatureName = u"recovery.sig";
constexpr StringView ReplaceableName = u"bcd";

Result<Buffer> Reversed(Bytes Data) {
  Buffer Copy = TRY(Buffer::CopyOf(Data));
  std::ranges::reverse(Copy);
  return Copy;
}

bool SignatureHolds(QZ_IMAGE_CRYPTO_PROTOCOL& Crypto, Bytes Manifest, Bytes Key, Bytes Signature) {
  const void* Pieces[] = {Manifest.data()};
  const UINTN Sizes[] = {Manifest.size()};
  return Crypto.Verify(Pieces, Sizes, 1, Key.data(), SignatureKeySize, Signature.data(),
                       Signature.size(), HASH_ID_SHA256) == EFI_SUCCESS;
}

/// The regular expression service, with the entry pattern.
Result<bool> MatchWithService(const CHAR16* Text, ManifestCaptures& Captures) {
  auto* Regex = TRY(LocateCached<EFI_REGULAR_EXPRESSION_PROTOCOL>());
  const String Pattern = TRY(String::From(ManifestEntryPattern));
  BOOLEAN Matched = 0;
  EFI_REGEX_CAPTURE* Found = nullptr;
  UINTN Count = 0;
  TRY(Regex->MatchString(Regex, Text, Pattern.CStr(), &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Matched,
                         &Found, &Count));
  const auto Owned = PoolArray<EFI_REGEX_CAPTURE>::Adopt(Found, Count);
  if (!Matched) {
    return false;
  }
  if (Count < Captures.size()) {
    return EFI_PROTOCOL_ERROR;
  }
  std::ranges::copy(std::span(Owned.data(), Captures.size()), Captures.begin());
  return true;
}

bool IsReplaceableBcd(StringView ResolvedName) {
  const StringView Last = ResolvedName.substr(ResolvedName.rfind(u'\\') + 1);
  return std::ranges::equal(Last, ReplaceableName, [](CHAR16 Left, CHAR16 Right) {
    return (Left >= 'A' && Left <= 'Z' ? Left + 32 : Left) == Right;
  });
}

EFI_STATUS WriteChecked(const File& Root, const CHAR16* Name, Bytes Data) {
  const File Target = TRY(Root.Open(Name, File::Create));
  TRY(Target.SetPosition(0));
  TRY(Target.SetSize(0));
  TRY(Target.Write(Data));
  return Target.Flush();
}

/// Finds the source's volume once for all the files of an installation.
class InstallVolumeScope : Pinned {
 public:
  explicit InstallVolumeScope(UINT32 SourceType) {
    const auto Volume = SourceType == SourceLocalDrive       ? FindLocalRecoveryVolume()
                        : SourceType == SourceEmbeddedDevice ? FindEmbeddedRecoveryVolume()
                                                             : Result<EFI_HANDLE>(EFI_NOT_FOUND);
    Recovery().InstallVolume = Volume.ValueOr(nullptr);
  }
  ~InstallVolumeScope() { Recovery().InstallVolume = nullptr; }
};

/// Brings the network up for a whole installation and down again at its end.
class NetworkInUse : Pinned {
 public:
  explicit NetworkInUse(bool Needed) : mUp(Needed && !EFI_ERROR(SetNetworkState(true))) {
    mFailed = Needed && !mUp;
    if (mFailed) {
      Ignore(SetNetworkState(false));
    }
  }
  ~NetworkInUse() {
    if (mUp) {
      Ignore(SetNetworkState(false));
    }
  }
  bool Failed() const { return mFailed; }

 private:
  bool mUp;
  bool mFailed = false;
};

Result<Buffer> FetchEntry(UINT32 SourceType, UINT32 TriggerType, const MANIFEST_ENTRY& Entry,
                          StringView ResolvedName) {
  // A size that does not fit the machine's words cannot be read.
  if (Entry.Size > ~UINTN{0}) {
    return RECOVERY_BAD_FILE_SIZE;
  }
  const UINTN Size = static_cast<UINTN>(Entry.Size);
  auto Data = SourceType == SourceNetwork && TriggerType == RECOVERY_TRIGGER_MANAGED
                  ? FetchWithRetry(SourceType, ResolvedName, Size)
                  : FetchFile(SourceType, ResolvedName, Size);
  EFI_STATUS Status = Data.Status();
  if (Data) {
    Status = VerifyFileHash(*Data, Entry.Digest);
  }
  if (!EFI_ERROR(Status)) {
    return Data;
  }
  if (SourceType == SourceLocalDrive && IsReplaceableBcd(ResolvedName)) {
    if (auto Replacement = ReadBcdReplacement(ResolvedName, Entry.Digest)) {
      return Replacement;
    }
  }
  return Status == EFI_SECURITY_VIOLATION ? RECOVERY_BAD_HASH : Status;
}

EFI_STATUS InstallEntry(const File& Root, UINT32 SourceType, UINT32 TriggerType,
                        const MANIFEST_ENTRY& Entry) {
  const String Resolved = TRY(ResolveVolumePath(Entry.Name));
  const StringView Protected[] = {EmbeddedProtectedPath};
  if (IsProtectedPath(Resolved, Protected)) {
    return EFI_SECURITY_VIOLATION;
  }
  TRY(CreateDirectoryPath(Resolved, Root));
  const Buffer Data = TRY(FetchEntry(SourceType, TriggerType, Entry, Resolved));
  // The entry's size only caps the fetch; a shorter file is refused here.
  if (Data.size() != Entry.Size || EFI_ERROR(WriteChecked(Root, Resolved.CStr(), Data))) {
    return RECOVERY_SAVE_FAILED;
  }
  const auto Back = ReadFileFromDirectory(Root, Resolved.CStr(), Data.size());
  if (!Back || Back->size() != Data.size() || EFI_ERROR(VerifyFileHash(*Back, Entry.Digest))) {
    return RECOVERY_READ_BACK_FAILED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallEntries(const File& Root, const RECOVERY_CANDIDATE& Candidate,
                          UINT32 TriggerType) {
  const String Text = TRY(ManifestText(Candidate.Manifest));
  const CHAR16* Next = TRY(FirstEntryLine(Text));
  TRY(WriteChecked(Root, ManifestName, Candidate.Manifest));
  TRY(WriteChecked(Root, SignatureName, Candidate.Signature));
  const NetworkInUse Network(Candidate.SourceType == SourceNetwork);
  const InstallVolumeScope Volume(Candidate.SourceType);
  if (Network.Failed()) {
    return RECOVERY_DOWNLOAD_FAILED;
  }
  const auto Match = [](const CHAR16* Text, ManifestCaptures& Captures) {
    return MatchWithService(Text, Captures);
  };
  for (UINTN Installed = 0;; Installed++) {
    auto Line = ParseManifestLine(Next, Match);
    if (Line.Status() == EFI_NOT_FOUND) {
      return Installed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
    }
    TRY(Line.Status());
    TRY(InstallEntry(Root, Candidate.SourceType, TriggerType, Line->Entry));
    Next = Line->End;
  }
}

/// Fetches a source's manifest and signature, and checks the signature with the agent's key.
Result<RECOVERY_CANDIDATE> FetchVerifiedManifest(UINT32 SourceType, bool ShowProgress = true) {
  RECOVERY_CANDIDATE Candidate{.SourceType = SourceType};
  Candidate.Manifest = TRY(FetchFile(SourceType, ManifestName, 0, ShowProgress));
  Candidate.Signature = TRY(FetchFile(SourceType, SignatureName, 0, ShowProgress));
  TRY(VerifyManifestSignature(Candidate.Manifest, Candidate.Signature, Recovery().AgentKey));
  Candidate.AgentVersion = ReadAgentVersion(Candidate.Manifest);
  return Candidate;
}

Result<RECOVERY_CANDIDATE> FetchCandidate(UINT32 SourceType) {
  if (SourceType != SourceNetwork) {
    return FetchVerifiedManifest(SourceType);
  }
  if (const auto Console = Locate<QZ_CONSOLE_PREPARE_PROTOCOL>()) {
    Ignore(Console->Prepare());
  }
  if (const EFI_STATUS Up = SetNetworkState(true); EFI_ERROR(Up)) {
    Ignore(SetNetworkState(false));
    return Up;
  }
  auto Candidate = FetchVerifiedManifest(SourceType);
  Ignore(SetNetworkState(false));
  return Candidate;
}

}  // namespace

EFI_STATUS VerifyManifestSignature(Bytes Manifest, Bytes Signature, Bytes Key) {
  const auto Crypto = CacheImageCryptoProtocol();
  if (!Crypto || Key.size() != SignatureKeySize) {
    return RECOVERY_BAD_SIGNATURE;
  }
  const auto ReversedKey = Reversed(Key);
  const auto ReversedSignature = Reversed(Signature);
  if (!ReversedKey || !ReversedSignature) {
    return RECOVERY_BAD_SIGNATURE;
  }
  // Signers have stored the key and the signature in either byte order.
  const std::pair<Bytes, Bytes> Orders[] = {{Key, Signature},
                                            {*ReversedKey, *ReversedSignature},
                                            {Key, *ReversedSignature},
                                            {*ReversedKey, Signature}};
  for (const auto& [EachKey, EachSignature] : Orders) {
    if (SignatureHolds(**Crypto, Manifest, EachKey, EachSignature)) {
      return EFI_SUCCESS;
    }
  }
  return RECOVERY_BAD_SIGNATURE;
}

EFI_STATUS VerifyFileHash(Bytes Data, std::span<const UINT8, 32> ExpectedDigest) {
  auto* Crypto = TRY(CacheImageCryptoProtocol());
  std::array<UINT8, Sha256Size> Digest{};
  UINTN DigestSize = Digest.size();
  TRY(Crypto->Hash(HASH_ID_SHA256, Data.data(), Data.size(), Digest.data(), &DigestSize));
  return DigestSize == Sha256Size && SameBytes(Digest, ExpectedDigest) ? EFI_SUCCESS
                                                                       : EFI_SECURITY_VIOLATION;
}

EFI_STATUS InsertCandidate(RECOVERY_CANDIDATE Candidate) {
  auto& Slots = Recovery().Candidates;
  const auto* Place = std::ranges::find_if(Slots, [&](const auto& Slot) {
    return !Slot || Slot->AgentVersion < Candidate.AgentVersion;
  });
  if (Place == Slots.end()) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Index = static_cast<UINTN>(Place - Slots.begin());
  // A full array drops its lowest version to make room.
  std::move_backward(Slots.begin() + Index, Slots.end() - 1, Slots.end());
  Slots[Index] = std::move(Candidate);
  return EFI_SUCCESS;
}

EFI_STATUS AddCandidate(UINT32 SourceType) {
  auto Candidate = FetchCandidate(SourceType);
  EFI_STATUS Status = Candidate.Status();
  if (Candidate) {
    Status = InsertCandidate(std::move(*Candidate));
  }
  if (EFI_ERROR(Status)) {
    Ignore(ReportSourceFailure(SourceType, Status));
  }
  return Status;
}

EFI_STATUS InstallCandidate(EFI_HANDLE Esp, const RECOVERY_CANDIDATE& Candidate,
                            UINT32 TriggerType) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (auto Root = OpenRootDirectory(Esp)) {
    Status = InstallEntries(*Root, Candidate, TriggerType);
  } else {
    Status = Root.Status();
  }
  if (EFI_ERROR(Status)) {
    SetInfoLogFailureReason(ReasonInstallFailed);
  }
  return Status;
}

bool IsLocalRecoveryAvailable() {
  const auto Agent = ReadRecoveryConfig(1);
  if (!Agent) {
    return false;
  }
  std::ranges::copy(Agent->PublicKey, Recovery().AgentKey.begin());
  for (const UINT32 Source : {SourceEmbeddedDevice, SourceLocalDrive}) {
    if (IsSourceEnabled(Source) && FetchVerifiedManifest(Source, false)) {
      return true;
    }
  }
  return false;
}
