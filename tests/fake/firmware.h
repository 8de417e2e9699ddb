// The fake firmware: the UEFI services, a virtual clock, device models behind the hardware seam and
// a scripted user, in one process, so that the images run on the host as they run in the machine.
//
// A test owns one Firmware at a time (FirmwareTest makes it). Images are the host build's modules;
// the test program's own code runs as one more image.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/uefi/hii.h"
#include "framework/uefi/pi.h"
#include "framework/uefi/tables.h"
#include "tests/fake/user.h"

namespace Fake {

/// How a run of the machine ended.
enum class Ending { Returned, ColdReset, WarmReset, Shutdown, Halted };

const char* NameOf(Ending How);

/// Thrown through the images when the machine stops; Firmware::Run catches it.
struct MachineStopped {
  Ending How;
};

/// 100-nanosecond units, as timers count.
using Ticks = UINT64;
inline constexpr Ticks TicksPerMillisecond = 10'000;
inline constexpr Ticks TicksPerSecond = 1000 * TicksPerMillisecond;

/// The wall clock at the start of the virtual one: 2026-12-29 12:00:00 UTC. GetTime and the RTC
/// registers both count from it.
inline constexpr long long ClockStart = 1798545600;

struct VariableRecord {
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

struct StatusCodeRecord {
  UINT32 Type;
  UINT32 Value;
  EFI_GUID Caller;
  std::vector<UINT8> Data;
};

class Memory;
class Protocols;
class Events;
class Variables;
class Hii;
class Console;
class Devices;
class Images;
class MemorySpace;

class Firmware {
 public:
  /// Machine description lines ("key=value") for the platform and the device models.
  explicit Firmware(std::string Description = {});
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  EFI_SYSTEM_TABLE& SystemTable() { return mSystemTable; }

  /// Runs Work inside the machine, as the firmware would run an image, until it returns or the
  /// machine stops. A reset ends the boot: volatile state is gone, non-volatile state stays.
  Ending Run(const std::function<void()>& Work);

  /// Starts the named images of the host build in turn; drivers stay resident.
  Ending Boot(std::initializer_list<std::string_view> Names);

  /// Signals an event group, as the boot manager does for End of DXE and Ready To Boot.
  void SignalGroup(const EFI_GUID& Group);

  /// The machine after the last run: whether it stopped, and how.
  Ending LastEnding() const { return mLastEnding; }

  /// Power off and on: the state of a reset, with a fresh boot to follow.
  void PowerCycle();

  /// Ends every image's state as the firmware's unload would, then checks that the pool is empty.
  /// Returns a description of each block still allocated.
  std::vector<std::string> Shutdown();

  Memory& Pool() { return *mMemory; }
  Protocols& Handles() { return *mProtocols; }
  Events& Timing() { return *mEvents; }
  Variables& Store() { return *mVariables; }
  Hii& HiiDatabase() { return *mHii; }
  Console& Screen() { return *mConsole; }
  Devices& Hardware() { return *mDevices; }
  Images& Modules() { return *mImages; }
  MemorySpace& Space() { return *mSpace; }
  User& Person() { return mUser; }

  /// The platform log, a line an entry, and the screens that it shows.
  const std::vector<std::string>& Log() const;
  bool LogHas(std::string_view Text) const;
  const std::vector<StatusCodeRecord>& StatusCodes() const { return mStatusCodes; }

  /// Every ConnectController call, in order: which controller, and whether recursively.
  struct Connection {
    EFI_HANDLE Controller;
    bool Recursive;
  };
  std::vector<Connection>& Connections() { return mConnections; }

  /// A test or an image stopped the machine; the exception carries the ending.
  [[noreturn]] void Stop(Ending How);

  /// Called by the services that a real firmware only allows up to a given level.
  void ExpectTplAtMost(EFI_TPL Highest, const char* Service);

  void AddStatusCode(StatusCodeRecord Record);
  void InstallConfigurationTable(const EFI_GUID& Guid, void* Table);

 private:
  void BuildTables();
  void StartBoot();
  void EndBoot(bool Destroy);

  EFI_SYSTEM_TABLE mSystemTable{};
  EFI_BOOT_SERVICES mBootServices{};
  EFI_RUNTIME_SERVICES mRuntimeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> mConfigurationTables;
  std::vector<UINT8> mHobList;
  std::vector<StatusCodeRecord> mStatusCodes;
  std::vector<Connection> mConnections;

  std::unique_ptr<Memory> mMemory;
  std::unique_ptr<Protocols> mProtocols;
  std::unique_ptr<Events> mEvents;
  std::unique_ptr<Variables> mVariables;
  std::unique_ptr<Hii> mHii;
  std::unique_ptr<Console> mConsole;
  std::unique_ptr<Devices> mDevices;
  std::unique_ptr<Images> mImages;
  std::unique_ptr<MemorySpace> mSpace;
  User mUser;

  Ending mLastEnding = Ending::Returned;
  int mRunDepth = 0;
};

/// The firmware of the running test.
Firmware& Machine();

/// Called where a fault that a test asked for happens: with PREBOOT_TRACE_FAULTS set in the
/// environment, prints the stack that met it.
void TraceFault();

/// Text for messages: a GUID in registry format, UTF-16 as UTF-8.
std::string Text(const EFI_GUID& Guid);
std::string Utf8(std::u16string_view Text);
std::u16string Utf16(std::string_view Text);

}  // namespace Fake

bool operator<(const EFI_GUID& Left, const EFI_GUID& Right);
