#include "common/status_gate.h"

#include "framework/hob.h"
#include "include/platform_status_hob.h"

static Result<PLATFORM_STATUS_SLOT> ReadSlot(Bytes HobData, UINT8 Index) {
  return ReadAt<PLATFORM_STATUS_SLOT>(HobData, Index * sizeof(PLATFORM_STATUS_SLOT));
}

static Result<bool> IsVersion3Enabled(Bytes HobData) {
  const auto Data = TRY(ReadAt<PLATFORM_STATUS_HOB_V3>(HobData));
  const UINT32 Fields[] = {Data.FirstRegion[0], Data.FirstRegion[1], Data.SecondRegion[0],
                           Data.SecondRegion[1], Data.LastField};
  return Data.Layout == PLATFORM_STATUS_V3_LAYOUT &&
         !std::ranges::contains(Fields, PLATFORM_STATUS_ERASED) && Data.Enabled != 0;
}

static Result<bool> IsVersion4Enabled(Bytes HobData) {
  const auto IsSet = [](UINT32 Field) { return Field != 0 && Field != PLATFORM_STATUS_ERASED; };
  for (const EFI_GUID& Key : PLATFORM_STATUS_V4_REQUIRED_KEYS) {
    const auto Found = TRY(ReadSlot(HobData, TRY(FindPlatformStatusHobSlot(HobData, Key))));
    if (!IsSet(Found.Base) || !IsSet(Found.Size)) {
      return false;
    }
  }
  return TRY(ReadAt<UINT8>(HobData, PLATFORM_STATUS_V4_ENABLED_OFFSET)) != 0;
}

static Result<bool> ReadGate() {
  const Bytes HobData = TRY(GetPlatformStatusHobData());
  switch (TRY(ReadAt<PLATFORM_STATUS_HOB_DATA>(HobData)).Version) {
    case 3:
      return IsVersion3Enabled(HobData);
    case 4:
      return IsVersion4Enabled(HobData);
    default:
      return false;
  }
}

Result<Bytes> GetPlatformStatusHobData() { return FindGuidHob(QZ_PLATFORM_STATUS_HOB_GUID); }

Result<UINT8> FindPlatformStatusHobSlot(Bytes HobData, const EFI_GUID& Key) {
  for (UINT8 Index = 0; Index < PLATFORM_STATUS_V4_SLOT_COUNT; Index++) {
    const auto Candidate = ReadSlot(HobData, Index);
    if (Candidate && EFI_GUID{Candidate->Key} == Key) {
      return Index;
    }
  }
  return EFI_NOT_STARTED;
}

bool IsStatusCodeReportingEnabled() { return ReadGate().ValueOr(false); }
