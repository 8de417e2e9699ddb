#include "secure-erase/app/block_io_erase.h"

#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/nvme_commands.h"

EFI_STATUS SampleBefore(BlockIoErase& Erase, RedrawnScreen& Screen) {
  if (Erase.Record.BlockIo == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  const bool Pattern = UsesPattern(Erase.Kind, /*AtaWithOverwrite=*/false);
  InitProgress(Erase.Progress, Erase.Kind, ErasePhaseBefore);
  Erase.Progress.Total = 1;
  TRY(Screen.Start());
  const EFI_BLOCK_IO_MEDIA& Media = *Erase.Record.BlockIo->Media;
  TRY(BuildSamplePlan(Erase.State, Erase.Progress, Media.BlockSize, 0, Media.LastBlock, Pattern));
  WriteSecureEraseLog(false, Erase.Model, Erase.Serial);
  BlockIoSectors Sectors(*Erase.Record.BlockIo);
  if (Pattern) {
    TRY(WriteAndCheckPattern(Sectors, Erase.State, Erase.Progress));
  }
  return ReadSampleHashes(Sectors, Erase.State, HashPass::Before, Erase.Progress);
}

Result<bool> SampleAfter(BlockIoErase& Erase, RedrawnScreen& Screen, UINT32 Phase, HashPass Pass,
                         UINT32 CriterionKind) {
  Screen.Stop();
  InitProgress(Erase.Progress, Erase.Kind, Phase);
  Erase.Progress.Total = HashesPerSample * Erase.State.Samples.size() + Erase.State.Before.size();
  TRY(Screen.Start());
  BlockIoSectors Sectors(*Erase.Record.BlockIo);
  TRY(ReadSampleHashes(Sectors, Erase.State, Pass, Erase.Progress));
  TRY(ReadFirstSector(Sectors, Erase.State, 0));
  const bool Passed = CheckAfterHashes(
      Erase.State, CriterionOf(CriterionKind, /*AtaWithOverwrite=*/false), Pass, Erase.Progress);
  Screen.Stop();
  return Passed;
}

EFI_STATUS VerificationFailed(BlockIoErase& Erase) {
  Ignore(ShowVerificationFailed(Erase.Kind));
  Erase.MessageShown = true;
  return EFI_DEVICE_ERROR;
}
