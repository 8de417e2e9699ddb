// The three sources of start-up errors: the platform's list, GUID HOBs and the SMM error store.
#pragma once

#include "post-errors/error_classes.h"

/// Whether any source holds errors. Asking the SMM store gives its blocks back afterwards.
bool HasPostErrorSources();

/// Every source in turn: the HOBs, the list, then the SMM store.
void CollectPostErrors(PostErrorLists& Lists, bool AllClasses);

/// The records of a buffer that the SMM store filled, each followed by its extended data.
/// Walks no further than the buffer; a record cut short ends the walk with EFI_BAD_BUFFER_SIZE.
EFI_STATUS ForEachSmmPostError(Bytes Buffer, FunctionRef<void(const POST_ERROR_RECORD&)> Visit);
