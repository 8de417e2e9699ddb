// When a visit to setup begins and ends, for the platform's setup services. The platform's F10
// pulses them around the form browser; the end comes after the signal that setup was left, so that
// what drivers commit then is kept.
#pragma once

#include "framework/uefi/types.h"

struct SETUP_VISIT_BEGINS_SIGNAL {
  static constexpr EFI_GUID Guid = "BAAE111E-554E-4907-AA0D-DFBC67945E77"_guid;
};

/// Password changes that nothing committed by now are dropped.
struct SETUP_VISIT_ENDS_SIGNAL {
  static constexpr EFI_GUID Guid = "13C770BE-37BB-44B7-B3F3-9BFBB80CCB5E"_guid;
};

/// Whether something asked, since the last call, that setup end when the browser returns.
bool TakeLeaveRequest();
