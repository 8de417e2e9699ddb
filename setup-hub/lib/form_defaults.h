// What the form compiler tells of a formset's settings: each variable that the formset keeps, with
// the bytes that its questions' defaults give. The platform creates the missing ones at first boot.
#pragma once

#include "framework/bytes.h"

struct FORM_STORE_DEFAULT {
  const CHAR16* Name;
  EFI_GUID Vendor;
  Bytes Default;
};
