#include "framework/protocol.h"
#include "platform/boot_flow.h"

EFI_STATUS BootFlowMain() { return TRY(Locate<PLATFORM_BOOT_FLOW_PROTOCOL>())->Run(); }
