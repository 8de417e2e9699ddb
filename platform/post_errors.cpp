// Start-up errors as a board's other images leave them: error codes reported as status codes go
// into the platform's error list, and a machine description can raise errors through each of the
// three sources that the error display reads. Also the tones, the memory area registry and the
// hook before a reset that the display calls.
#include "include/post_errors.h"

#include "framework/list.h"
#include "framework/status_code.h"
#include "include/machine_description.h"
#include "platform/hobs.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

/// Fixed, as status codes arrive at the high task priority level, where the pool is closed.
constexpr UINTN MostListedErrors = 32;
constexpr UINTN MostStoredErrors = 32;
constexpr UINT32 PlatformCodes = 0xF0000000;

struct PostErrors {
  std::array<POST_ERROR_LIST_ENTRY, MostListedErrors> Entries{};
  UINTN Listed = 0;
  LIST_ENTRY Head{};
  std::array<POST_ERROR_RECORD, MostStoredErrors> Stored{};
  UINTN StoredCount = 0;
};

EFI_STATUS ListErrorCode(UINT32 Type, UINT32 Value, UINT32, const EFI_GUID*,
                         const EFI_STATUS_CODE_DATA*) {
  PostErrors& State = ImageState<PostErrors>();
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE ||
      (Value & 0xFF000000) != PlatformCodes || State.Listed == MostListedErrors) {
    return EFI_SUCCESS;
  }
  POST_ERROR_LIST_ENTRY& Entry = State.Entries[State.Listed++];
  Entry.Record = {Type, Value};
  InsertTailList(State.Head, Entry.Link);
  return EFI_SUCCESS;
}

/// The SMM store: asked whether it holds errors, or for its records, 40 bytes each.
EFI_STATUS AnswerErrorStore(MutableBytes Message) {
  PostErrors& State = ImageState<PostErrors>();
  auto Request = TRY(ReadAt<POST_ERROR_SMM_REQUEST>(Message));
  const UINT64 Needed = State.StoredCount * sizeof(POST_ERROR_SMM_RECORD);
  if (Request.Kind == PostErrorSmmAskForErrors) {
    Request.Status = State.StoredCount != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  } else if (State.StoredCount == 0) {
    Request.Status = EFI_NOT_FOUND;
  } else if (Request.Buffer == nullptr || Request.BufferSize < Needed) {
    Request.Status = EFI_BUFFER_TOO_SMALL;
    Request.BufferSize = Needed;
  } else {
    const MutableBytes Into = TRY(SmmBlockAt(Request.Buffer, static_cast<UINTN>(Needed)));
    ByteWriter Writer(Into);
    for (const POST_ERROR_RECORD& Record : std::span(State.Stored).first(State.StoredCount)) {
      Writer.Write(
          POST_ERROR_SMM_RECORD{.CodeType = Record.CodeType, .CodeValue = Record.CodeValue});
    }
    Request.Status = Writer.Finish().Status();
    Request.BufferSize = Needed;
  }
  CopyMemBounded(Message, AsBytes(Request));
  return EFI_SUCCESS;
}

EFI_STATUS RaiseError(const MachineDescription& Error, UINTN) {
  PostErrors& State = ImageState<PostErrors>();
  const POST_ERROR_RECORD Record{static_cast<UINT32>(Error.Number("type")),
                                 static_cast<UINT32>(Error.Number("code"))};
  const AsciiView Source = Error.Text("source", "report");
  if (Source == "hob") {
    return AppendGuidHob(QZ_POST_ERROR_HOB_GUID, AsBytes(Record));
  }
  if (Source == "smm") {
    if (State.StoredCount == MostStoredErrors) {
      return EFI_OUT_OF_RESOURCES;
    }
    State.Stored[State.StoredCount++] = Record;
    return EFI_SUCCESS;
  }
  ReportStatusCode(Record.CodeType, Record.CodeValue);
  return EFI_SUCCESS;
}

EFI_STATUS RegisterArea(QZ_NVS_AREA_REGISTRY_PROTOCOL*, UINT32 Tag, UINT32 Address, UINT32 Size) {
  const CHAR8 Name[] = {CHAR8(Tag), CHAR8(Tag >> 8), CHAR8(Tag >> 16), CHAR8(Tag >> 24), 0};
  Log(u"[nvs] %a %08X %d", Name, Address, Size);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartPostErrorServices() {
  PostErrors& State = ImageState<PostErrors>();
  InitializeListHead(State.Head);
  TRY(TRY(Locate<EFI_RSC_HANDLER_PROTOCOL>())->Register(ListErrorCode, TPL_HIGH_LEVEL));
  TRY(Provide<QZ_POST_ERROR_LIST_PROTOCOL>({&State.Head}));
  TRY(RegisterSmmHandler(QZ_POST_ERROR_SMM_GUID, AnswerErrorStore));
  TRY(Provide<QZ_NVS_AREA_REGISTRY_PROTOCOL>({.Register = RegisterArea}));
  TRY(Provide<QZ_AUDIO_ALERT_PROTOCOL>({
      .PlayFailure = [] { Log(u"[tone] failure"); },
      .PlaySuccess = [] { Log(u"[tone] success"); },
      .PlayErrorScreen = [] { Log(u"[tone] error screen"); },
  }));
  TRY(Provide<QZ_PRE_RESET_HOOK_PROTOCOL>({.Run = [] { Log(u"[pre-reset hook]"); },
                                           .BeforeCancelReset =
                                               [] {
                                                 Log(u"[pre-reset hook] recovery cancelled");
                                                 return EFI_SUCCESS;
                                               }}));
  const auto Raise = [](const MachineDescription& Error, UINTN Index) {
    return RaiseError(Error, Index);
  };
  return MachineDescription().ForEach("post_error", Raise);
}
