// The line of a progress screen: its message, then one to three dots that grow while work goes on.
#pragma once

#include "framework/text.h"

/// Makes Message the current one, keeping a copy. The dots go on counting.
EFI_STATUS SetProgressMessage(StringView Message);

/// Afterwards no message is current.
void ClearProgressMessage();

/// The current message followed by as many dots as the counter holds, 0 to 3. With Advance the
/// counter then moves on, from 3 back to 0, but only once the text was built.
/// EFI_INVALID_PARAMETER when no message is current.
Result<String> BuildProgressTextWithDots(bool Advance);
