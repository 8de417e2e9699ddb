// What a board's other images give the partition table guard: the codec of its backup image, the
// SMM store of its backup record, the lock boxes, and the two triggers, which the boot flow pulls
// once the disks are connected and the platform's boot order is up to date.
#include "framework/variable.h"
#include "include/lock_box.h"
#include "include/machine_description.h"
#include "include/partition_guard.h"
#include "platform/gpt_codec.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

/// Where the SMM store keeps its record across power cycles: flash that only SMM writes, on a real
/// board.
constexpr VariableName SmmStoreVariable{u"GptBackupSmmStore",
                                        "67B432EF-26E5-4F98-B0A3-6C5C334FED03"_guid};

constexpr UINTN StoreHeader = offsetof(GPT_SMM_STORE_MESSAGE, Status);

struct GptServices {
  /// The codec's last output, which its caller reads before the next call.
  Buffer Output;

  struct Box {
    EFI_GUID Guid;
    Buffer Contents;
  };
  Vector<Box> Boxes;
};

EFI_STATUS Hand(Result<Buffer> Made, void** Out, UINT32* Size) {
  if (Out == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GptServices& State = ImageState<GptServices>();
  State.Output = TRY(std::move(Made));
  *Out = State.Output.data();
  *Size = static_cast<UINT32>(State.Output.size());
  return EFI_SUCCESS;
}

EFI_STATUS Compress(const void* Image, UINT32 ImageSize, void** Compressed, UINT32* Size) {
  if (Image == nullptr || ImageSize > GPT_BACKUP_IMAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  return Hand(PackRuns({static_cast<const UINT8*>(Image), ImageSize}), Compressed, Size);
}

EFI_STATUS Expand(const void* Compressed, UINT32 CompressedSize, void** Image, UINT32* Size) {
  if (Compressed == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Hand(
      UnpackRuns({static_cast<const UINT8*>(Compressed), CompressedSize}, GPT_BACKUP_IMAGE_SIZE),
      Image, Size);
}

/// The outcome of one store command, for the result value.
EFI_STATUS RunStoreCommand(const GPT_SMM_STORE_MESSAGE& Message, Bytes Request,
                           MutableBytes ReplySize) {
  if (Request.empty() || Request[0] != GPT_SMM_STORE_KIND_BACKUP) {
    return EFI_UNSUPPORTED;
  }
  const Bytes Record = Request.subspan(1);
  if (Message.Command == GPT_SMM_STORE_WRITE) {
    if (Record.empty()) {
      const EFI_STATUS Deleted = DeleteVariable(SmmStoreVariable);
      return Deleted == EFI_NOT_FOUND ? EFI_SUCCESS : Deleted;
    }
    if (Record.size() > GPT_SMM_STORE_REPLY_ROOM) {
      return EFI_BAD_BUFFER_SIZE;
    }
    return SetVariable(SmmStoreVariable, VARIABLE_NV_BS, Record);
  }
  if (Message.Command != GPT_SMM_STORE_READ) {
    return EFI_UNSUPPORTED;
  }
  const Buffer Stored = TRY(GetVariable(SmmStoreVariable));
  const UINT32 Room = TRY(ReadAt<UINT32>(ReplySize));
  const UINT32 Given = static_cast<UINT32>(Stored.size());
  CopyMemBounded(ReplySize, AsBytes(Given));
  if (Room < Given) {
    return EFI_BUFFER_TOO_SMALL;
  }
  const MutableBytes Reply =
      TRY(SmmBlockAt(reinterpret_cast<const void*>(Message.ReplyBuffer), Given));
  CopyMemBounded(Reply, Stored);
  return EFI_SUCCESS;
}

/// The store trusts no address outside the communication region; the message's status says
/// whether the call could be made, the result value how the command went.
EFI_STATUS AnswerGptStore(MutableBytes Body) {
  GPT_SMM_STORE_MESSAGE Message{};
  CopyMemBounded(AsBytes(Message).subspan(StoreHeader), Body);
  const auto At = [](UINT64 Address, UINTN Size) {
    return SmmBlockAt(reinterpret_cast<const void*>(Address), Size);
  };
  const auto ResultCell = At(Message.ResultValue, sizeof(UINT64));
  const auto ReplySize = At(Message.ReplySize, sizeof(UINT32));
  auto Request = Message.RequestSize == 0 ? Result<MutableBytes>(MutableBytes())
                                          : At(Message.RequestData, Message.RequestSize);
  if (!ResultCell || !ReplySize || !Request) {
    Message.Status = EFI_ACCESS_DENIED;
  } else {
    const EFI_STATUS Outcome = RunStoreCommand(Message, *Request, *ReplySize);
    CopyMemBounded(*ResultCell, AsBytes(static_cast<UINT64>(Outcome)));
    Message.Status = EFI_SUCCESS;
  }
  CopyMemBounded(Body, AsBytes(Message).subspan(StoreHeader));
  return EFI_SUCCESS;
}

EFI_STATUS AnswerLockBox(MutableBytes Body) {
  auto Message = TRY(ReadAt<LOCK_BOX_MESSAGE>(Body));
  Message.Status = EFI_NOT_FOUND;
  for (const GptServices::Box& Box : ImageState<GptServices>().Boxes) {
    if (Message.Command != LOCK_BOX_RESTORE || Box.Guid != Message.Box) {
      continue;
    }
    const UINT64 Room = Message.Length;
    Message.Length = Box.Contents.size();
    if (Room < Box.Contents.size()) {
      Message.Status = EFI_BUFFER_TOO_SMALL;
      break;
    }
    const auto Into =
        SmmBlockAt(reinterpret_cast<const void*>(Message.Buffer), Box.Contents.size());
    Message.Status = Into.Status();
    if (Into) {
      CopyMemBounded(*Into, Box.Contents);
    }
    break;
  }
  CopyMemBounded(Body, AsBytes(Message));
  return EFI_SUCCESS;
}

EFI_STATUS SaveLockBox(const EFI_GUID& Guid, Bytes Contents) {
  return ImageState<GptServices>().Boxes.Append({Guid, TRY(Buffer::CopyOf(Contents))});
}

}  // namespace

EFI_STATUS StartGptServices() {
  TRY(Provide<QZ_GPT_IMAGE_CODEC_PROTOCOL>({Compress, Expand}));
  TRY(RegisterSmmHandler(QZ_GPT_BACKUP_SMM_STORE_GUID, AnswerGptStore));
  TRY(RegisterSmmHandler(QZ_LOCK_BOX_SMM_GUID, AnswerLockBox));
  // A board locks the backup's place to keep a setup change from moving or deleting it.
  if (MachineDescription().Flag("gpt_backup_locked")) {
    const UINT8 Locked = 1;
    TRY(SaveLockBox(QZ_GPT_LOCK_BOX_GUID, AsBytes(Locked)));
  }
  return EFI_SUCCESS;
}

void PullGptTriggers() {
  Ignore(InstallSignal<QZ_GPT_RESTORE_TRIGGER_PROTOCOL>());
  Ignore(InstallSignal<QZ_GPT_BACKUP_TRIGGER_PROTOCOL>());
}
