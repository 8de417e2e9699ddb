// One-button dialogs whose title, lines and caption are strings of the calling image's own package.
#pragma once

#include "framework/result.h"
#include "include/screens.h"

/// Located once and kept: the platform never uninstalls its screens.
Result<QZ_SCREEN_LIST_PROTOCOL*> GetScreenListProtocol();

/// How the dialog waits. TimerFlag and TimeoutSeconds go to the platform as they are.
struct DIALOG_WAIT {
  UINT8 TimerFlag = 0;
  UINT16 TimeoutSeconds = 0;
};

/// Shows the lines under the title with one button, and returns once the user confirms.
///
/// A line whose string is missing in the platform language and in English ends the dialog's text
/// there; a missing title shows as empty; a missing caption shows nothing and gives EFI_NOT_FOUND.
/// EFI_INVALID_PARAMETER when there are no lines.
EFI_STATUS ShowDialogByStringIds(EFI_STRING_ID TitleId, std::span<const EFI_STRING_ID> LineIds,
                                 EFI_STRING_ID ButtonId, DIALOG_WAIT Wait = {});
