#include "partition-guard/backup_store.h"

#include "common/services.h"
#include "common/smm.h"
#include "common/status_gate.h"
#include "common/variables.h"
#include "framework/pcd.h"
#include "framework/status_code.h"
#include "partition-guard/disk_access.h"
#include "partition-guard/system_disk.h"

namespace {

constexpr UINT32 GptStatusCodeType = 0x40000001;
constexpr UINT32 GptStatusCodeValue = 0xF0870000;
constexpr UINT64 NotStarted = static_cast<UINT64>(EFI_NOT_STARTED);

/// Gives back every block of the region that this image claimed, whichever way the call ends.
struct [[nodiscard]] ClaimedBlocks : Pinned {
  ~ClaimedBlocks() { ReleaseSmmCommBuffers(); }
};

/// The handler's status when the call went through, else its result value when that is set.
EFI_STATUS OutcomeOf(EFI_STATUS Status, UINT64 Result) {
  TRY(Status);
  return EFI_STATUS{Result};
}

Result<GptImage*> ReadSystemDiskImage(GptImage& Image) {
  auto Disk = TRY(MakePool<GptDiskBuffer>());
  TRY(ReadGptStructures(*Disk));
  BuildGptImage(*Disk, Image);
  return &Image;
}

Result<Buffer> CompressImage(const GptImage& Image) {
  auto* Codec = TRY(LocateCached<QZ_GPT_IMAGE_CODEC_PROTOCOL>());
  void* Compressed = nullptr;
  UINT32 Size = 0;
  TRY(Codec->Compress(Image.data(), GPT_BACKUP_IMAGE_SIZE, &Compressed, &Size));
  if (Compressed == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The codec keeps its buffer; the record takes a copy.
  return Buffer::CopyOf(Bytes(static_cast<const UINT8*>(Compressed), Size));
}

}  // namespace

Result<Sha256Digest> DigestOfImage(const GptImage& Image) {
  auto* Crypto = TRY(CacheImageCryptoProtocol());
  Sha256Digest Digest{};
  UINTN Size = Digest.size();
  TRY(Crypto->Hash(HASH_ID_SHA256, Image.data(), Image.size(), Digest.data(), &Size));
  if (Size != Digest.size()) {
    return EFI_DEVICE_ERROR;
  }
  return Digest;
}

Result<Sha256Digest> BuildGptImageDigest() {
  auto Image = TRY(MakePool<GptImage>());
  return DigestOfImage(*TRY(ReadSystemDiskImage(*Image)));
}

EFI_STATUS CreateGptBackup() {
  auto Image = TRY(MakePool<GptImage>());
  TRY(ReadSystemDiskImage(*Image));
  // Only a table that a restore would give back unchanged is worth keeping.
  if (EFI_ERROR(CheckImageFitsDisk(*Image, TRY(SystemDiskGeometry())))) {
    return EFI_UNSUPPORTED;
  }
  const Buffer Compressed = TRY(CompressImage(*Image));
  const DiskIdentity Identity = TRY(GetDiskIdentity());
  if (IsAllZero(Identity)) {
    return EFI_UNSUPPORTED;
  }
  const Sha256Digest Digest = TRY(DigestOfImage(*Image));
  const Buffer Record = TRY(BuildGptBackupRecord(Identity, Digest, Compressed));
  TRY(SetVariable(GptBackupVariable, VARIABLE_NV_BS, Record));
  return SetPcd(PcdConfigurationChanged, true);
}

Result<Buffer> ReadGptBackupRecord() {
  if (!IsStatusCodeReportingEnabled()) {
    return GetVariableZeroTerminated(GptBackupVariable);
  }
  auto Reply = TRY(Buffer::Allocate(GPT_SMM_STORE_REPLY_ROOM));
  const UINT8 Request[] = {GPT_SMM_STORE_KIND_BACKUP};
  UINT64 Result = NotStarted;
  UINT32 Given = GPT_SMM_STORE_REPLY_ROOM;
  TRY(OutcomeOf(GptSmmStoreRequest(GPT_SMM_STORE_READ, Request, Result, Reply, Given), Result));
  Reply.Truncate(std::min<UINTN>(Given, Reply.size()));
  return Reply;
}

EFI_STATUS WriteGptSmmStore(UINT8 Kind, Bytes Data) {
  auto Request = TRY(SecretBuffer::Allocate(TRY(CheckedAdd<UINTN>(Data.size(), 1))));
  Request[0] = Kind;
  CopyMemBounded(std::span(Request).subspan(1), Data);
  UINT64 Result = NotStarted;
  UINT32 Given = 0;
  return OutcomeOf(GptSmmStoreRequest(GPT_SMM_STORE_WRITE, Request, Result, {}, Given), Result);
}

EFI_STATUS GptSmmStoreRequest(UINT32 Command, Bytes Request, UINT64& Result, MutableBytes Reply,
                              UINT32& ReplySize) {
  auto* Smm = TRY(GetSmmCommunicationProtocol());
  if (!std::in_range<UINT32>(Request.size()) || !std::in_range<UINT32>(Reply.size())) {
    return EFI_INVALID_PARAMETER;
  }
  const ClaimedBlocks Claimed;
  MutableBytes RequestCopy;
  if (!Request.empty()) {
    RequestCopy = TRY(AcquireSmmCommBufferWithData(Request));
  }
  const MutableBytes ResultCell = TRY(AcquireSmmCommBufferWithData(AsBytes(NotStarted)));
  MutableBytes ReplyRoom;
  if (!Reply.empty()) {
    ReplyRoom = TRY(AcquireSmmCommBuffer(Reply.size()));
  }
  const MutableBytes SizeCell =
      TRY(AcquireSmmCommBufferWithData(AsBytes(static_cast<UINT32>(Reply.size()))));
  const MutableBytes Block = TRY(AcquireSmmCommBuffer(sizeof(GPT_SMM_STORE_MESSAGE)));
  const auto Address = [](MutableBytes Part) {
    return Part.empty() ? 0 : static_cast<UINT64>(reinterpret_cast<UINTN>(Part.data()));
  };
  const GPT_SMM_STORE_MESSAGE Message{
      .HeaderGuid = QZ_GPT_BACKUP_SMM_STORE_GUID,
      .MessageLength = GPT_SMM_STORE_MESSAGE_LENGTH,
      .Status = EFI_NOT_FOUND,
      .Command = Command,
      .RequestData = Address(RequestCopy),
      .RequestSize = static_cast<UINT32>(Request.size()),
      .ResultValue = Address(ResultCell),
      .ReplyBuffer = Address(ReplyRoom),
      .ReplySize = Address(SizeCell),
  };
  CopyMemBounded(Block, AsBytes(Message));
  UINTN Size = sizeof(GPT_SMM_STORE_MESSAGE);
  TRY(Smm->Communicate(Smm, Block.data(), &Size));

  const auto Answer = TRY(ReadAt<GPT_SMM_STORE_MESSAGE>(Block));
  Result = TRY(ReadAt<UINT64>(ResultCell));
  ReplySize = TRY(ReadAt<UINT32>(SizeCell));
  CopyMemBounded(Reply, ReplyRoom.first(std::min<UINTN>(ReplySize, ReplyRoom.size())));
  return Answer.Status;
}

void ReportGptEvent(UINT8 Event, UINT8 Value) {
  if (!IsStatusCodeReportingEnabled()) {
    return;
  }
  std::array<UINT8, 16> Data{};
  Data[8] = 0x80;
  Data[9] = Event;
  Data[10] = Value;
  ReportStatusCodeEx(GptStatusCodeType, GptStatusCodeValue, Data);
}
