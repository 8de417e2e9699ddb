// The list of erasable drives. Each record owns its model and serial buffers, which the list frees
// with it.
#pragma once

#include "framework/list.h"
#include "framework/memory.h"
#include "include/erase_service.h"
#include "secure-erase/lib/erase_kinds.h"

inline constexpr UINTN AtaModelLength = 41;
inline constexpr UINTN AtaSerialLength = 21;
inline constexpr UINTN NvmeModelLength = 69;
inline constexpr UINTN NvmeSerialLength = 21;
inline constexpr UINTN UfsModelLength = 49;
inline constexpr UINTN UfsSerialLength = 49;

/// Frees a record with its buffers.
void FreeEraseRecord(ERASE_DRIVE_RECORD* Record);

struct EraseRecordDeleter {
  void operator()(ERASE_DRIVE_RECORD* Record) const { FreeEraseRecord(Record); }
};

using EraseRecordPtr = std::unique_ptr<ERASE_DRIVE_RECORD, EraseRecordDeleter>;

class EraseDriveList : Pinned {
 public:
  EraseDriveList() { InitializeListHead(mHead); }
  ~EraseDriveList() { Clear(); }

  /// A zeroed record with model and serial buffers of these lengths, not yet in the list.
  static Result<EraseRecordPtr> MakeRecord(UINT32 Kind, UINTN ModelLength, UINTN SerialLength);

  /// Takes the record in at the tail.
  void Append(EraseRecordPtr Record);

  LIST_ENTRY& Head() { return mHead; }
  bool IsEmpty() const { return mHead.ForwardLink == &mHead; }
  UINTN Count() const;

  /// The records in list order.
  template <class Visit>
  void ForEach(Visit&& Each) {
    for (LIST_ENTRY* Link = mHead.ForwardLink; Link != &mHead; Link = Link->ForwardLink) {
      Each(*reinterpret_cast<ERASE_DRIVE_RECORD*>(Link));
    }
  }

  void Clear();

 private:
  LIST_ENTRY mHead;
};
