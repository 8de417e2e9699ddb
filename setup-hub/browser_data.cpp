// The form browser's copy of a store: what the user has changed and not yet saved. Handlers read
// and edit it; RouteConfig writes the variable when the user saves.
#include "setup-hub/setup_hub.h"

namespace {

/// The routing protocol wants a whole header; the browser finds the store by its vendor and name.
Bytes AnyFormsetPath() {
  SetupHubState& State = Hub();
  return State.Paths.empty() ? Bytes() : AsBytes(State.Paths[0]);
}

}  // namespace

Result<SecretBuffer> GetBrowserData(const VariableName& Store, UINTN Size) {
  return HiiGetBrowserData(Store, Size, AnyFormsetPath());
}

EFI_STATUS SetBrowserData(const VariableName& Store, Bytes Data) {
  return HiiSetBrowserData(Store, Data, AnyFormsetPath());
}
