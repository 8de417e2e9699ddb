#include "secure-erase/lib/erase_kinds.h"

void InitProgress(ERASE_PROGRESS& Progress, UINT32 Kind, UINT32 Phase) {
  Progress.Status = EFI_NOT_STARTED;
  Progress.Kind = Kind;
  Progress.Phase = Phase;
  Progress.Current = 0;
}

UINT8 ProgressPercent(const ERASE_PROGRESS& Progress) {
  constexpr UINT64 Whole = 100;
  const UINT64 Total = Progress.Total != 0 ? Progress.Total : 1;
  return static_cast<UINT8>(Progress.Current / Total < Whole ? Progress.Current / Total : Whole);
}
