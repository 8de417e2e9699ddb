// Files that QEMU's command line hands to the guest.
#pragma once

#include "framework/text.h"

Result<Buffer> ReadFwCfgFile(AsciiView Name);
