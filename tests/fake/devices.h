// The models behind the hardware seam: the log's serial port, RTC CMOS, QEMU's configuration
// device, and registers, processor leaves and random numbers that a test sets.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/hardware.h"

namespace Fake {

class Devices {
 public:
  explicit Devices(std::string Description);

  UINT8 Read(UINT16 Port);
  void Write(UINT16 Port, UINT8 Value);
  void Write16(UINT16 Port, UINT16 Value);

  /// The battery-backed RAM, which outlives every reset.
  std::array<UINT8, 128>& Cmos() { return mCmos; }

  const std::vector<std::string>& Log() const { return mLog; }

  /// Memory-mapped registers that a test models; unmapped addresses read as all ones.
  struct MmioDevice {
    UINT64 Base;
    UINT64 Size;
    std::function<UINT32(UINT64 Offset, UINTN Width)> Read;
    std::function<void(UINT64 Offset, UINTN Width, UINT32 Value)> Write;
  };
  void Map(MmioDevice Device) { mMmio.push_back(std::move(Device)); }
  UINT32 MmioRead(UINT64 Address, UINTN Width);
  void MmioWrite(UINT64 Address, UINTN Width, UINT32 Value);

  std::map<std::pair<UINT32, UINT32>, CpuidResult> CpuidLeaves;
  std::map<UINT32, UINT64> Msrs;

  /// Count RDRANDs from the Number-th on (1 is the next one) find no value ready; 0 cancels.
  void FailRandom(UINTN Number, UINTN Count = 1) {
    mRandomFailAt = Number == 0 ? 0 : mRandomCalls + Number;
    mRandomFailures = Count;
  }
  bool Random(UINT64& Value);

 private:
  void LogByte(UINT8 Byte);
  std::vector<UINT8> ConfigurationItem(UINT16 Item) const;

  std::string mDescription;
  std::array<UINT8, 128> mCmos{};
  UINT8 mCmosIndex = 0;
  bool mUpdateInProgress = false;
  std::vector<UINT8> mConfigurationData;
  UINTN mConfigurationOffset = 0;
  std::string mLine;
  std::vector<std::string> mLog;
  std::vector<MmioDevice> mMmio;
  UINT64 mRandomState = 0x9E3779B97F4A7C15ULL;
  UINTN mRandomCalls = 0;
  UINTN mRandomFailAt = 0;
  UINTN mRandomFailures = 0;
};

}  // namespace Fake
