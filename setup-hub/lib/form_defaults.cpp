// The variables of the four formsets, for the platform that creates them on a new machine.
#include "setup-hub/lib/form_defaults.h"

#include "forms/advanced.h"
#include "forms/main.h"
#include "forms/security.h"
#include "forms/uefi_drivers.h"

std::span<const SETUP_FORMSET_STORES> SetupFormsetStores() {
  static const SETUP_FORMSET_STORES Formsets[] = {
      {&MainForms::Guid, MainForms::KeptStores(), MainForms::FactoryStores()},
      {&SecurityForms::Guid, SecurityForms::KeptStores(), SecurityForms::FactoryStores()},
      {&AdvancedForms::Guid, AdvancedForms::KeptStores(), AdvancedForms::FactoryStores()},
      {&UefiDriversForms::Guid, UefiDriversForms::KeptStores(), UefiDriversForms::FactoryStores()},
  };
  return Formsets;
}
