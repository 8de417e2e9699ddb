// The camera modules of the machine description, plugged in at End of DXE with the flash that
// they kept in the machine's variables.
#pragma once

#include "framework/result.h"

/// Attaches each camera.N of the description that names a chip, and keeps its flash from then on.
EFI_STATUS AttachCameras();
