// What the form compiler tells of a formset's settings: each variable that the formset keeps, with
// the bytes that its questions' defaults give. The platform creates the missing ones at first boot.
#pragma once

#include "framework/bytes.h"

struct FORM_STORE_DEFAULT {
  const CHAR16* Name;
  EFI_GUID Vendor;
  Bytes Default;
  /// Whether questions of this formset gave the defaults. A formset that only declares a
  /// variable that another formset edits gives zeros, which are no defaults.
  bool FromQuestions;
};

/// One of the setup hub's formsets and the variables that it keeps and edits.
struct SETUP_FORMSET_STORES {
  const EFI_GUID* Formset;
  std::span<const FORM_STORE_DEFAULT> Kept;
  std::span<const FORM_STORE_DEFAULT> Factory;
};

/// The four formsets, Main first.
std::span<const SETUP_FORMSET_STORES> SetupFormsetStores();
