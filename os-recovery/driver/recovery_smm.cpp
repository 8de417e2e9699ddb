// The recovery token and the milestone reports, exchanged with the platform's SMM handler.
#include "common/smm.h"
#include "framework/uefi/pi.h"
#include "os-recovery/driver/recovery.h"

namespace {

constexpr UINTN CommunicateSize = sizeof(EFI_SMM_COMMUNICATE_HEADER) + sizeof(RECOVERY_SMM_MESSAGE);
static_assert(CommunicateSize == 48);

/// The blocks of one exchange are given back together, whatever its outcome.
struct ReleaseBlocks : Pinned {
  ~ReleaseBlocks() { ReleaseSmmCommBuffers(); }
};

}  // namespace

EFI_STATUS SendRecoverySmmCommand(UINT8 Command, MutableBytes Data, UINT32* Size) {
  if (Data.empty() != (Size == nullptr) || (Size != nullptr && *Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const MutableBytes Block = TRY(AcquireSmmCommBuffer(CommunicateSize));
  MutableBytes Copy;
  if (!Data.empty()) {
    Copy = TRY(AcquireSmmCommBufferWithData(Data));
  }
  const EFI_SMM_COMMUNICATE_HEADER Header{QZ_RECOVERY_SMM_GUID, sizeof(RECOVERY_SMM_MESSAGE)};
  const RECOVERY_SMM_MESSAGE Message{.DataAddress = reinterpret_cast<UINTN>(Copy.data()),
                                     .DataSize = static_cast<UINT32>(Copy.size()),
                                     .Command = Command,
                                     .Status = EFI_NOT_FOUND};
  std::memcpy(Block.data(), &Header, sizeof(Header));
  std::memcpy(Block.data() + sizeof(Header), &Message, sizeof(Message));
  if (const auto Smm = GetSmmCommunicationProtocol()) {
    UINTN Length = CommunicateSize;
    Ignore((*Smm)->Communicate(*Smm, Block.data(), &Length));
  }
  const auto Reply = *ReadAt<RECOVERY_SMM_MESSAGE>(Block, sizeof(Header));
  if (Size != nullptr && Reply.Status == EFI_SUCCESS) {
    std::memcpy(Data.data(), Copy.data(), std::min<UINTN>(Data.size(), Reply.DataSize));
  }
  if (Size != nullptr && (Reply.Status == EFI_SUCCESS || Reply.Status == EFI_BUFFER_TOO_SMALL)) {
    *Size = Reply.DataSize;
  }
  return Reply.Status;
}

EFI_STATUS FetchRecoveryToken() {
  const ReleaseBlocks Release;
  RECOVERY_SMM_RECORD Record{};
  UINT32 Size = sizeof(Record);
  TRY(SendRecoverySmmCommand(RECOVERY_SMM_FETCH_TOKEN, AsBytes(Record), &Size));
  if (Size != sizeof(Record)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::ranges::copy(Record.Token, Recovery().Token.begin());
  return EFI_SUCCESS;
}

EFI_STATUS SendRecoveryEvent(UINT8 Command, const UINT8* Token, UINT8 Value, UINT32 SourceType) {
  RECOVERY_SMM_RECORD Record{.Value = Value,
                             .SourceType = SourceType,
                             .MarkerAbsent = Recovery().MarkerAbsent ? UINT8{1} : UINT8{0}};
  if (Token != nullptr) {
    std::copy_n(Token, RECOVERY_TOKEN_SIZE, Record.Token);
  }
  UINT32 Size = sizeof(Record);
  EFI_STATUS Status = EFI_SUCCESS;
  {
    const ReleaseBlocks Release;
    Status = SendRecoverySmmCommand(Command, AsBytes(Record), &Size);
  }
  if (!EFI_ERROR(Status) && Record.ResetRequested != 0) {
    ResetSystem(EfiResetCold);
  }
  return Status;
}
