// After an erase has passed its verification: the time of the operation, the report with hashes
// of a sampled sector before and after and a dump of the first sector, and the offer to save it
// as a log file on removable media.
#pragma once

#include "include/erase_service.h"
#include "secure-erase/lib/sampling.h"

/// Shows the report and saves the log file when the user asks. Never changes the erase's result.
void ReportVerifiedErase(UINT32 Kind, const ERASE_DRIVE_RECORD& Record,
                         const EraseVerification& State);
