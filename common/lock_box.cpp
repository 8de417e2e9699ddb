#include "common/lock_box.h"

#include "common/smm.h"
#include "include/lock_box.h"

EFI_STATUS RestoreLockBox(const EFI_GUID& Box, MutableBytes Buffer) {
  if (Buffer.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // The request's block goes last, and takes the data's block with it.
  const SmmRequest Request = TRY(SmmRequest::To(QZ_LOCK_BOX_SMM_GUID, sizeof(LOCK_BOX_MESSAGE)));
  const MutableBytes Data = TRY(AcquireSmmCommBuffer(Buffer.size()));
  const LOCK_BOX_MESSAGE Message{.Command = LOCK_BOX_RESTORE,
                                 .Status = EFI_NOT_FOUND,
                                 .Box = Box,
                                 .Buffer = reinterpret_cast<UINTN>(Data.data()),
                                 .Length = Buffer.size()};
  CopyMemBounded(Request.Message(), AsBytes(Message));
  TRY(Request.Send());
  const auto Reply = TRY(ReadAt<LOCK_BOX_MESSAGE>(Request.Message()));
  TRY(Reply.Status);
  if (Reply.Length > Buffer.size()) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMemBounded(Buffer, Data.first(Reply.Length));
  return EFI_SUCCESS;
}
