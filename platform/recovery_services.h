// The platform's side of OS recovery.
#pragma once

#include "framework/bytes.h"

/// The token that the platform's SMM handler hands out, for the platform's own requests.
Bytes PlatformRecoveryToken();
