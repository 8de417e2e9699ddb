// What the guard keeps between its callbacks.
#pragma once

#include "framework/event.h"

struct GuardState {
  Event BackupTrigger;
  Event RestoreTrigger;
  /// False only while a restore chosen in another prompt runs.
  bool AskBeforeRestore = true;
};
