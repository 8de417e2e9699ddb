#include "secure-erase/lib/drive_list.h"

static_assert(offsetof(ERASE_DRIVE_RECORD, Link) == 0, "the list's links are the records");

void FreeEraseRecord(ERASE_DRIVE_RECORD* Record) {
  if (Record == nullptr) {
    return;
  }
  FreePool(Record->Model);
  FreePool(Record->Serial);
  FreePool(Record);
}

Result<EraseRecordPtr> EraseDriveList::MakeRecord(UINT32 Kind, UINTN ModelLength,
                                                  UINTN SerialLength) {
  auto Model = TRY(PoolArray<CHAR16>::Allocate(ModelLength));
  auto Serial = TRY(PoolArray<CHAR8>::Allocate(SerialLength));
  EraseRecordPtr Record(TRY(MakePool<ERASE_DRIVE_RECORD>()).release());
  Record->Kind = Kind;
  Record->PortMultiplierPort = 0xFFFF;
  Record->ModelLength = ModelLength;
  Record->SerialLength = SerialLength;
  Record->Model = Model.Release();
  Record->Serial = Serial.Release();
  return Record;
}

void EraseDriveList::Append(EraseRecordPtr Record) {
  InsertTailList(mHead, Record.release()->Link);
}

UINTN EraseDriveList::Count() const {
  UINTN Count = 0;
  for (const LIST_ENTRY* Link = mHead.ForwardLink; Link != &mHead; Link = Link->ForwardLink) {
    Count++;
  }
  return Count;
}

void EraseDriveList::Clear() {
  while (!IsEmpty()) {
    LIST_ENTRY* Link = mHead.ForwardLink;
    mHead.ForwardLink = Link->ForwardLink;
    Link->ForwardLink->BackLink = &mHead;
    FreeEraseRecord(reinterpret_cast<ERASE_DRIVE_RECORD*>(Link));
  }
}
