// Pop-ups whose title, lines and buttons are strings of the calling image's own package.
#pragma once

#include "drive-password/lib/dialogs.h"

/// The lines and one button; the choice is dropped. A line whose string is missing ends the text
/// there; a missing title shows as empty. EFI_INVALID_PARAMETER when there are no lines.
EFI_STATUS ShowPopupByStringIds(EFI_STRING_ID TitleId, DIALOG_WAIT Wait, EFI_STRING_ID ButtonId,
                                std::span<const EFI_STRING_ID> LineIds);

/// The lines and the buttons, whose values are 0, 1, 2 ... in the order given; gives the value of
/// the chosen one. EFI_INVALID_PARAMETER when there are no lines or no buttons.
Result<UINT64> ShowChoicePopupByStringIds(EFI_STRING_ID TitleId,
                                          std::span<const EFI_STRING_ID> LineIds,
                                          std::span<const EFI_STRING_ID> ButtonIds,
                                          UINT16 DefaultButton, DIALOG_WAIT Wait = {});
