/*
 * Stands in for the hardware: the port, MMIO, CPUID, MSR, time and random functions at the end are
 * what the images call, and each passes on to the current machine's models. Port accesses go
 * through Read, Write and Write16, where an index or selector written first decides what the data
 * port then gives. Memory-mapped accesses go to the devices that a test has mapped. Ports and
 * addresses without a model read as all ones and ignore writes, while unset CPUID leaves and MSRs
 * read as zero.
 */
#include "tests/fake/devices.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/log.h"
#include "tests/fake/events.h"
#include "tests/fake/firmware.h"

namespace Fake {

namespace {

constexpr UINT16 LogStatusPort = LogPort + 5;
constexpr UINT8 TransmitterEmpty = 0x20;

constexpr UINT16 CmosIndexPort = 0x70;
constexpr UINT16 CmosDataPort = 0x71;
constexpr UINT8 CmosIndexMask = 0x7F;  // Bit 7 masks the NMI.
constexpr UINT8 StatusRegisterA = 0x0A;
constexpr UINT8 UpdateInProgress = 0x80;

constexpr UINT16 ConfigurationSelector = 0x510;
constexpr UINT16 ConfigurationData = 0x511;
constexpr UINT16 SignatureItem = 0x00;
constexpr UINT16 DirectoryItem = 0x19;
constexpr UINT16 DescriptionItem = 0x20;
constexpr const char* DescriptionFile = "opt/preboot/machine";

constexpr UINT32 FeatureLeaf = 1;
constexpr UINT32 RdRandFeature = 1U << 30;

template <class T>
void AppendBigEndian(std::vector<UINT8>& Out, T Value) {
  // The configuration device's directory is big-endian. The swap gives that order on a
  // little-endian host.
  const T Stored = std::byteswap(Value);
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Stored);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

// One decimal digit per four bits, so 59 becomes 0x59. Value must lie between 0 and 99.
UINT8 ToBcd(int Value) { return static_cast<UINT8>((Value / 10) << 4 | (Value % 10)); }

}  // namespace

Devices::Devices(std::string Description) : mDescription(std::move(Description)) {
  // The real-time clock shows the virtual clock's start, in BCD; a test may set it otherwise.
  const std::time_t Start = ClockStart;
  std::tm Parts{};
  gmtime_r(&Start, &Parts);
  // tm_mon counts from 0 and tm_year from 1900, while the clock holds months from 1 and a
  // two-digit year: a tm_year of 124 is stored as 0x24.
  for (const auto [Register, Value] : {std::pair{0x00, Parts.tm_sec},
                                       {0x02, Parts.tm_min},
                                       {0x04, Parts.tm_hour},
                                       {0x07, Parts.tm_mday},
                                       {0x08, Parts.tm_mon + 1},
                                       {0x09, Parts.tm_year % 100}}) {
    mCmos[Register] = ToBcd(Value);
  }
  CpuidLeaves[{FeatureLeaf, 0}] = {0, 0, RdRandFeature, 0};
}

// Gathers bytes until a newline, which is not kept. A line without its newline stays in mLine and
// does not show in Log(). The finished line is stored first and then handed to the scripted user,
// who can react to it.
void Devices::LogByte(UINT8 Byte) {
  if (Byte != '\n') {
    mLine.push_back(static_cast<char>(Byte));
    return;
  }
  if (std::getenv("PREBOOT_TEST_LOG") != nullptr) {
    std::fprintf(stderr, "log: %s\n", mLine.c_str());
  }
  mLog.push_back(std::exchange(mLine, {}));
  Machine().Person().Read(mLog.back());
}

// Builds the whole content of an item when it is selected. An unknown item is empty, and its data
// port then reads as zeros.
std::vector<UINT8> Devices::ConfigurationItem(UINT16 Item) const {
  std::vector<UINT8> Data;
  if (Item == SignatureItem) {
    Data = {'Q', 'E', 'M', 'U'};
  } else if (Item == DirectoryItem) {
    // The directory is a count followed by 64-byte entries: size (4), selector (2), reserved (2)
    // and name (56). With its one file it is 68 bytes long.
    AppendBigEndian<UINT32>(Data, 1);
    AppendBigEndian<UINT32>(Data, static_cast<UINT32>(mDescription.size()));
    AppendBigEndian<UINT16>(Data, DescriptionItem);
    AppendBigEndian<UINT16>(Data, 0);
    char Name[56]{};
    // Copying at most 55 characters into the zeroed array keeps the name terminated.
    std::strncpy(Name, DescriptionFile, sizeof(Name) - 1);
    Data.insert(Data.end(), Name, Name + sizeof(Name));
  } else if (Item == DescriptionItem) {
    Data.assign(mDescription.begin(), mDescription.end());
  }
  return Data;
}

UINT8 Devices::Read(UINT16 Port) {
  switch (Port) {
    case LogStatusPort:
      return TransmitterEmpty;
    case CmosDataPort:
      if (mCmosIndex == StatusRegisterA) {
        // Every other read finds an update running, so that readers that must wait do.
        mUpdateInProgress = !mUpdateInProgress;
        return static_cast<UINT8>((mCmos[StatusRegisterA] & ~UpdateInProgress) |
                                  (mUpdateInProgress ? UpdateInProgress : 0));
      }
      return mCmos[mCmosIndex];
    case ConfigurationData:
      // Each read moves on by one byte. Past the end the offset stays where it is and the port
      // gives zeros.
      return mConfigurationOffset < mConfigurationData.size()
                 ? mConfigurationData[mConfigurationOffset++]
                 : 0;
    default:
      return 0xFF;
  }
}

void Devices::Write(UINT16 Port, UINT8 Value) {
  switch (Port) {
    case LogPort:
      LogByte(Value);
      break;
    case CmosIndexPort:
      mCmosIndex = Value & CmosIndexMask;
      break;
    case CmosDataPort:
      mCmos[mCmosIndex] = Value;
      break;
    default:
      break;
  }
}

void Devices::Write16(UINT16 Port, UINT16 Value) {
  if (Port == ConfigurationSelector) {
    // Selecting an item, even the same one again, starts reading from its first byte.
    mConfigurationData = ConfigurationItem(Value);
    mConfigurationOffset = 0;
  }
}

UINT32 Devices::MmioRead(UINT64 Address, UINTN Width) {
  for (auto& Device : mMmio) {
    // Comparing the distance from Base avoids computing Base + Size, which could overflow at the
    // top of the address space. If ranges overlap, the device mapped first answers.
    if (Address >= Device.Base && Address - Device.Base < Device.Size) {
      return Device.Read(Address - Device.Base, Width);
    }
  }
  // Gives 0xFF for one byte and 0xFFFF for two. A width of 4 is handled apart because shifting a
  // 32-bit value by 32 is undefined.
  return Width == 4 ? 0xFFFFFFFF : (1U << (8 * Width)) - 1;
}

void Devices::MmioWrite(UINT64 Address, UINTN Width, UINT32 Value) {
  for (auto& Device : mMmio) {
    if (Address >= Device.Base && Address - Device.Base < Device.Size) {
      Device.Write(Address - Device.Base, Width, Value);
      return;
    }
  }
}

bool Devices::Random(UINT64& Value) {
  ++mRandomCalls;
  // The failing calls form a window. After 5 calls, FailRandom(2, 3) sets mRandomFailAt to 7, so
  // calls 7, 8 and 9 fail and call 10 succeeds. A failed call leaves Value and the generator's
  // state alone, so the sequence of numbers continues as if it had not happened.
  if (mRandomFailAt != 0 && mRandomCalls >= mRandomFailAt &&
      mRandomCalls < mRandomFailAt + mRandomFailures) {
    return false;
  }
  // xorshift64*: the same numbers in every run, so that failures repeat.
  mRandomState ^= mRandomState >> 12;
  mRandomState ^= mRandomState << 25;
  mRandomState ^= mRandomState >> 27;
  Value = mRandomState * 0x2545F4914F6CDD1DULL;
  return true;
}

}  // namespace Fake

// The hardware seam of the host build. The images take it from the test program.

UINT8 IoRead8(UINT16 Port) { return Fake::Machine().Hardware().Read(Port); }
void IoWrite8(UINT16 Port, UINT8 Value) { Fake::Machine().Hardware().Write(Port, Value); }
void IoWrite16(UINT16 Port, UINT16 Value) { Fake::Machine().Hardware().Write16(Port, Value); }

UINT8 MmioRead8(UINT64 Address) {
  return static_cast<UINT8>(Fake::Machine().Hardware().MmioRead(Address, 1));
}
UINT16 MmioRead16(UINT64 Address) {
  return static_cast<UINT16>(Fake::Machine().Hardware().MmioRead(Address, 2));
}
UINT32 MmioRead32(UINT64 Address) { return Fake::Machine().Hardware().MmioRead(Address, 4); }
void MmioWrite8(UINT64 Address, UINT8 Value) {
  Fake::Machine().Hardware().MmioWrite(Address, 1, Value);
}
void MmioWrite16(UINT64 Address, UINT16 Value) {
  Fake::Machine().Hardware().MmioWrite(Address, 2, Value);
}
void MmioWrite32(UINT64 Address, UINT32 Value) {
  Fake::Machine().Hardware().MmioWrite(Address, 4, Value);
}

CpuidResult Cpuid(UINT32 Leaf, UINT32 SubLeaf) {
  const auto& Leaves = Fake::Machine().Hardware().CpuidLeaves;
  const auto Found = Leaves.find({Leaf, SubLeaf});
  return Found != Leaves.end() ? Found->second : CpuidResult{};
}

UINT64 ReadMsr(UINT32 Index) {
  const auto& Msrs = Fake::Machine().Hardware().Msrs;
  const auto Found = Msrs.find(Index);
  return Found != Msrs.end() ? Found->second : 0;
}

void WriteMsr(UINT32 Index, UINT64 Value) { Fake::Machine().Hardware().Msrs[Index] = Value; }

// A 1 GHz counter. Each read takes a little time, so that a loop that only watches it ends.
UINT64 ReadTsc() {
  // The virtual clock ticks in units of 100 ns, which is 100 counts at 1 GHz.
  constexpr UINT64 PerTick = 100;
  Fake::Machine().Timing().Advance(1);
  return Fake::Machine().Timing().Now() * PerTick;
}

bool RdRand64(UINT64& Value) { return Fake::Machine().Hardware().Random(Value); }

void CpuSleep() { Fake::Machine().Timing().Idle(); }

// Ends the run with Halted instead of looping, so that a test can check for the halt.
void CpuDeadLoop() { Fake::Machine().Stop(Fake::Ending::Halted); }
