// The UFS engine: the whole device is erased through its erase-block service, or overwritten with
// zeros where it has none, with samples before and after through Block I/O.
#include "framework/print.h"
#include "secure-erase/app/block_io_erase.h"
#include "secure-erase/app/erase_engines.h"
#include "secure-erase/app/erase_report.h"
#include "secure-erase/lib/erase_log.h"
#include "secure-erase/lib/ufs_strings.h"
#include "secure-erase/lib/whole_device.h"

namespace {

constexpr UINT64 UfsEraseMinutes = 10;
constexpr UINTN ManufacturerLength = 16;
constexpr UINTN ProductLength = 32;

EFI_STATUS ReadIdentity(BlockIoErase& Erase) {
  const EFI_HANDLE Device = Erase.Record.Device;
  std::array<CHAR8, ManufacturerLength + 1> Manufacturer{};
  std::array<CHAR8, ProductLength + 1> Product{};
  std::array<CHAR8, EraseIdentityCharacters + 1> Serial{};
  TRY(ReadUfsDescriptorAsciiString(Device, UfsManufacturerName, Manufacturer));
  TRY(ReadUfsDescriptorAsciiString(Device, UfsProductName, Product));
  TRY(ReadUfsDescriptorAsciiString(Device, UfsSerialNumber, Serial));
  Erase.Model.Append(
      FormatFixed<EraseIdentityCharacters, CHAR8>(u"%a-%a", Manufacturer.data(), Product.data())
          .Text());
  Erase.Serial.Append(FieldText(Serial));
  return EFI_SUCCESS;
}

/// The erase itself, with the time screen while the device works.
EFI_STATUS EraseDevice(BlockIoErase& Erase, RedrawnScreen& Sampling) {
  ERASE_TIME_SCREEN TimeScreen{.EstimatedMinutes = UfsEraseMinutes,
                               .Model = Erase.Model,
                               .Serial = Erase.Serial,
                               .Kind = Erase.Kind};
  // The erase blocks at the application level; the screen's timer must run above it.
  RedrawnScreen Time(RedrawnScreen::Kind::Time, &TimeScreen, TPL_NOTIFY);
  Sampling.Stop();
  TRY(Time.Start());
  TimeScreen.Status = EraseWholeDevice(Erase.Record.Device);
  Time.Stop();
  return TimeScreen.Status;
}

EFI_STATUS RunUfs(BlockIoErase& Erase) {
  TRY(ShowFirstWarning(Erase.Kind));
  TRY(ShowSecondWarning(Erase.Kind));
  TRY(ReadIdentity(Erase));
  if (Erase.Record.BlockIo == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // A medium that takes no writes cannot be erased: say so before anything is tried.
  if (Erase.Record.BlockIo->Media->ReadOnly) {
    ShowEraseFailed(Erase.Kind);
    return EFI_WRITE_PROTECTED;
  }
  RedrawnScreen Sampling(RedrawnScreen::Kind::Sampling, &Erase.Progress);
  TRY(SampleBefore(Erase, Sampling));
  if (const EFI_STATUS Erased = EraseDevice(Erase, Sampling); EFI_ERROR(Erased)) {
    ShowEraseFailed(Erase.Kind);
    return Erased;
  }
  ShowTimeScreenFinished(Erase.Kind);
  if (!TRY(SampleAfter(Erase, Sampling, ErasePhaseAfter, HashPass::After, Erase.Kind))) {
    return VerificationFailed(Erase);
  }
  Erase.Done = true;
  WriteSecureEraseLog(true, Erase.Model, Erase.Serial);
  ReportVerifiedErase(Erase.Kind, Erase.Record, Erase.State);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS UfsErase(ERASE_DRIVE_RECORD& Record, UINT32 Kind) {
  BlockIoErase Erase(Record, Kind);
  const EFI_STATUS Result = RunUfs(Erase);
  // Every outcome, a declined warning too, leaves its status code.
  Ignore(ReportEraseResult(Kind, Erase.Done, Erase.Serial, Erase.Model));
  return Result;
}
