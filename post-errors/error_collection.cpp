#include "post-errors/error_collection.h"

#include "common/smm.h"
#include "framework/hob.h"
#include "framework/list.h"

namespace {

/// The list is the platform's: it is walked, never changed.
Result<LIST_ENTRY*> PlatformErrorList() {
  auto* List = TRY(LocateCached<QZ_POST_ERROR_LIST_PROTOCOL>());
  if (List->Errors == nullptr) {
    return EFI_NOT_FOUND;
  }
  return List->Errors;
}

Result<POST_ERROR_SMM_REQUEST> AskSmmStore(UINT8 Kind, MutableBytes Block) {
  POST_ERROR_SMM_REQUEST Request{.Kind = Kind,
                                 .Buffer = Block.empty() ? nullptr : Block.data(),
                                 .BufferSize = Block.size(),
                                 .Status = EFI_NOT_FOUND};
  TRY(SmmExchange(QZ_POST_ERROR_SMM_GUID, AsBytes(Request)));
  return Request;
}

void CollectHobErrors(PostErrorLists& Lists, bool AllClasses) {
  ByteReader Hobs(GetHobList());
  while (const auto Data = TakeGuidHob(Hobs, QZ_POST_ERROR_HOB_GUID)) {
    if (const auto Record = ReadAt<POST_ERROR_RECORD>(*Data)) {
      AddPostErrorRecord(Lists, *Record, AllClasses);
    }
  }
}

void CollectListErrors(PostErrorLists& Lists, bool AllClasses) {
  const auto Head = PlatformErrorList();
  if (!Head) {
    return;
  }
  for (const auto& Entry : ListItems<POST_ERROR_LIST_ENTRY>(**Head)) {
    AddPostErrorRecord(Lists, Entry.Record, AllClasses);
  }
}

/// Fetches into a block of the communication region. The reply and the records are read while
/// the request holds its block: giving it back gives back the data block as well.
void FetchSmmErrors(PostErrorLists& Lists, bool AllClasses, MutableBytes Block) {
  const auto Request = SmmRequest::To(QZ_POST_ERROR_SMM_GUID, sizeof(POST_ERROR_SMM_REQUEST));
  if (!Request) {
    return;
  }
  const POST_ERROR_SMM_REQUEST Fetch{.Kind = PostErrorSmmFetch,
                                     .Buffer = Block.data(),
                                     .BufferSize = Block.size(),
                                     .Status = EFI_NOT_FOUND};
  CopyMemBounded(Request->Message(), AsBytes(Fetch));
  if (EFI_ERROR(Request->Send())) {
    return;
  }
  const auto Reply = ReadAt<POST_ERROR_SMM_REQUEST>(Request->Message());
  if (!Reply || Reply->Status != EFI_SUCCESS) {
    return;
  }
  // The store says how much it filled; never more than the block is read.
  const auto Filled = static_cast<UINTN>(std::min<UINT64>(Reply->BufferSize, Block.size()));
  Ignore(ForEachSmmPostError(Block.first(Filled), [&](const POST_ERROR_RECORD& Record) {
    AddPostErrorRecord(Lists, Record, AllClasses);
  }));
}

/// Asks for the size, then claims a block of it and fetches.
void CollectSmmErrors(PostErrorLists& Lists, bool AllClasses) {
  const auto Sizing = AskSmmStore(PostErrorSmmFetch, {});
  if (Sizing && Sizing->Status == EFI_BUFFER_TOO_SMALL && Sizing->BufferSize != 0 &&
      std::in_range<UINTN>(Sizing->BufferSize)) {
    if (const auto Block = AcquireSmmCommBuffer(static_cast<UINTN>(Sizing->BufferSize))) {
      FetchSmmErrors(Lists, AllClasses, *Block);
    }
  }
  ReleaseSmmCommBuffers();
}

}  // namespace

EFI_STATUS ForEachSmmPostError(Bytes Buffer, FunctionRef<void(const POST_ERROR_RECORD&)> Visit) {
  ByteReader Reader(Buffer);
  while (!Reader.AtEnd()) {
    const auto Record = TRY(Reader.Read<POST_ERROR_SMM_RECORD>());
    if (Record.ExtendedData != nullptr) {
      const auto Header = TRY(ReadAt<EFI_STATUS_CODE_DATA>(Reader.Rest()));
      TRY(Reader.Skip(UINT64(Header.HeaderSize) + Header.Size));
    }
    Visit({Record.CodeType, Record.CodeValue});
  }
  return EFI_SUCCESS;
}

bool HasPostErrorSources() {
  if (const auto Head = PlatformErrorList(); Head && (*Head)->ForwardLink != *Head) {
    return true;
  }
  const auto Answer = AskSmmStore(PostErrorSmmAskForErrors, {});
  ReleaseSmmCommBuffers();
  if (Answer && Answer->Status == EFI_SUCCESS) {
    return true;
  }
  ByteReader Hobs(GetHobList());
  return static_cast<bool>(TakeGuidHob(Hobs, QZ_POST_ERROR_HOB_GUID));
}

void CollectPostErrors(PostErrorLists& Lists, bool AllClasses) {
  CollectHobErrors(Lists, AllClasses);
  CollectListErrors(Lists, AllClasses);
  CollectSmmErrors(Lists, AllClasses);
}

PostErrorList* PostErrorLists::Find(UINT32 CodeType) {
  const auto* Found = std::ranges::find(AllPostErrorClasses, CodeType);
  if (Found == std::end(AllPostErrorClasses)) {
    return nullptr;
  }
  return &mLists[static_cast<UINTN>(Found - std::begin(AllPostErrorClasses))];
}

void AddPostErrorRecord(PostErrorLists& Lists, const POST_ERROR_RECORD& Record, bool AllClasses) {
  if (!AllClasses && !IsLateClass(Record.CodeType)) {
    return;
  }
  if (PostErrorList* List = Lists.Find(Record.CodeType)) {
    Ignore(List->Append({Record.CodeValue, false}));
  }
}
