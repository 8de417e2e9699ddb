// The virtual time of a register-level update against what it needs: the controller's pause of
// 10 ms before each request that the sequence must make, and the sequence's fixed waits.
#include "camera-update/isp_programming.h"
#include "emulation/camera/sunplus_camera.h"
#include "tests/fake/bench.h"
#include "tests/fake/test.h"

namespace {

using CameraModel::CAMERA_SETTINGS;
using CameraModel::SunplusCamera;
using ByteString = std::vector<UINT8>;

constexpr UINT8 FlashCode = 0x05;
constexpr UINT16 BlockSize = 512;
constexpr double RequestPauseSeconds = 0.010;
constexpr double SectorEraseWait = 0.050;
// Restart into the boot ROM 2 s and its settling 0.5 s, 1 s before the command set, 0.5 s before
// erasing, and 3 s at the end.
constexpr double FixedWaits = 2.0 + 0.5 + 1.0 + 0.5 + 3.0;

ByteString Image(UINTN Size, UINT16 Version, UINT8 Seed) {
  ByteString Data(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<UINT8>((Index * 13 + Seed + (Index >> 9)) | 0x10);
  }
  Data[0] = 0x89;
  Data[1] = 0x00;
  Data[2] = FlashCode;
  Data[250] = 0;
  Data[256] = 'C';
  Data[257] = 'Y';
  const UINT8 Descriptor[] = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02,           0x01,
                              0x40, 0xCF, 0x1B, 0x8A, 0x2B, UINT8(Version), UINT8(Version >> 8)};
  std::copy(std::begin(Descriptor), std::end(Descriptor), Data.begin() + 0x400);
  return Data;
}

struct RUN {
  double Seconds;
  UINTN Requests;
};

class UpdateBench : public Fake::FirmwareTest {
 protected:
  RUN Measure(UINTN Size) {
    RUN Run{};
    InMachine([&] {
      CAMERA_SETTINGS Settings;
      Settings.BootFlashCode = FlashCode;
      Settings.FlashSize = 0x40000;
      Settings.BlockSize = BlockSize;
      auto Camera = *SunplusCamera::Attach(Settings, Image(Size, 0x0100, 3));
      ISP_DEVICE Device;
      const auto Probe = *OpenIspDevice(Device, 0x1BCF, 0x2B8A);
      const UINTN Before = Camera->PausedRequests();
      const Fake::Ticks Start = Fw().Timing().Now();
      ASSERT_EQ(ProgramCameraImage(
                    Device, Image(Size, 0x0105, 1), [](UINTN) {}, false, Probe, nullptr),
                EFI_SUCCESS);
      Run.Seconds = double(Fw().Timing().Now() - Start) / Fake::TicksPerSecond;
      Run.Requests = Camera->PausedRequests() - Before;
    });
    return Run;
  }
};

TEST_F(UpdateBench, RegisterProgrammingTakesWhatItsRequestsAndWaitsNeed) {
  constexpr UINTN SmallSectors = 2;
  constexpr UINTN LargeSectors = 34;
  const RUN Small = Measure(SmallSectors * 4096);
  const RUN Large = Measure(LargeSectors * 4096);
  // Each further sector: its erase (2 requests and its wait), and 8 blocks written and read
  // back, each an address and the data (4 requests).
  const double PerSector = (2 + 8 * 4 * 2) * RequestPauseSeconds + SectorEraseWait;
  const double Marginal = (Large.Seconds - Small.Seconds) / (LargeSectors - SmallSectors);
  const double Needed =
      Large.Requests * RequestPauseSeconds + FixedWaits + LargeSectors * SectorEraseWait;
  Fake::ReportFigure("camera-update-seconds-136k", Large.Seconds, "s");
  Fake::ReportFigure("camera-update-per-sector-ratio", Marginal / PerSector, "x");
  Fake::ReportFigure("camera-update-over-requests-and-waits", Large.Seconds / Needed, "x");
  EXPECT_LE(Marginal / PerSector, 1.05);
  EXPECT_LE(Large.Seconds / Needed, 1.05);
}

}  // namespace
