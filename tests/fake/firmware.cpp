/*
 * Assembles the fake machine and runs code inside it. The service tables hold plain function
 * pointers, so their entries find the one live Firmware through Machine() and forward to the
 * subsystem that does the work. Run is the boundary for images: a reset or halt is thrown as
 * MachineStopped from any depth, caught there, and followed by EndBoot and StartBoot, so the
 * machine is ready for the next run. A normal return leaves the boot as it is. Text conversions, a
 * CRC and the status code router complete it.
 */
#include "tests/fake/firmware.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <format>

#include "framework/image.h"
#include "tests/fake/console.h"
#include "tests/fake/devices.h"
#include "tests/fake/events.h"
#include "tests/fake/hii.h"
#include "tests/fake/images.h"
#include "tests/fake/memory.h"
#include "tests/fake/memory_space.h"
#include "tests/fake/protocols.h"
#include "tests/fake/variables.h"

// The sanitizers' stack printer, where a build has them.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace Fake {

namespace {

// Set by the constructor and cleared by the destructor; it does not own the object.
Firmware* gCurrent;

// The test program itself runs as an image with this file GUID.
constexpr EFI_GUID TestProgramGuid = "5D1C0E52-3B7F-4C39-9E4A-8F2D6B1A7C30"_guid;

// Takes pairs of GUID and interface up to a null GUID. The first install may fill in Handle, and
// the later ones then add to that same handle.
EFI_STATUS InstallMultiple(EFI_HANDLE* Handle, va_list Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<const EFI_GUID*, void*>> Installed;
  while (const auto* Guid = va_arg(Pairs, const EFI_GUID*)) {
    void* Interface = va_arg(Pairs, void*);
    if (const EFI_STATUS Status = Machine().Handles().Install(Handle, Guid, Interface);
        EFI_ERROR(Status)) {
      // All or nothing: when the third pair fails, the first two are removed again before the
      // error is returned.
      for (const auto& [Done, Pointer] : Installed) {
        static_cast<void>(Machine().Handles().Uninstall(*Handle, Done, Pointer));
      }
      return Status;
    }
    Installed.emplace_back(Guid, Interface);
  }
  return EFI_SUCCESS;
}

// Stops at the first pair that fails and reports every such failure as EFI_INVALID_PARAMETER,
// whatever the protocol database returned.
EFI_STATUS UninstallMultiple(EFI_HANDLE Handle, va_list Pairs) {
  while (const auto* Guid = va_arg(Pairs, const EFI_GUID*)) {
    void* Interface = va_arg(Pairs, void*);
    if (const EFI_STATUS Status = Machine().Handles().Uninstall(Handle, Guid, Interface);
        EFI_ERROR(Status)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE* Handle, ...) {
  va_list Pairs;
  va_start(Pairs, Handle);
  const EFI_STATUS Status = InstallMultiple(Handle, Pairs);
  va_end(Pairs);
  return Status;
}

EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  va_list Pairs;
  va_start(Pairs, Handle);
  const EFI_STATUS Status = UninstallMultiple(Handle, Pairs);
  va_end(Pairs);
  return Status;
}

// Table-driven CRC-32, lowest bit first. The table is built once, on the first call. No data gives
// 0, since the start value is only inverted.
UINT32 Crc32(const UINT8* Data, UINTN Size) {
  static const auto Table = [] {
    std::array<UINT32, 256> Made{};
    for (UINT32 Byte = 0; Byte < Made.size(); Byte++) {
      UINT32 Crc = Byte;
      for (int Bit = 0; Bit < 8; Bit++) {
        // The subtraction makes a mask of all ones when the low bit is set and zero otherwise,
        // which saves a branch: 3 becomes 1 ^ 0xEDB88320 = 0xEDB88321, while 2 becomes 1.
        Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1)));
      }
      Made[Byte] = Crc;
    }
    return Made;
  }();
  // Through a plain pointer: unoptimised, the array's checked index costs more than the sum.
  const UINT32* Entries = Table.data();
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc = (Crc >> 8) ^ Entries[(Crc ^ Data[Index]) & 0xFF];
  }
  return ~Crc;
}

EFI_STATUS GetTime(EFI_TIME* Time, void*) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Virtual time, cut to whole seconds: 25,000,000 ticks add 2 seconds to ClockStart. A test
  // therefore sees the same dates on every run, unless it waits for longer.
  const std::time_t Now =
      ClockStart + static_cast<std::time_t>(Machine().Timing().Now() / TicksPerSecond);
  std::tm Parts{};
  // UTC, so the host's time zone has no influence.
  gmtime_r(&Now, &Parts);
  *Time = {.Year = static_cast<UINT16>(Parts.tm_year + 1900),
           .Month = static_cast<UINT8>(Parts.tm_mon + 1),
           .Day = static_cast<UINT8>(Parts.tm_mday),
           .Hour = static_cast<UINT8>(Parts.tm_hour),
           .Minute = static_cast<UINT8>(Parts.tm_min),
           .Second = static_cast<UINT8>(Parts.tm_sec),
           .TimeZone = 0x7FF};
  return EFI_SUCCESS;
}

// The status code router: listeners that images register, and the reports that reach them.
struct StatusCodeRouter {
  EFI_STATUS_CODE_RUNTIME_PROTOCOL Reporter{};
  EFI_RSC_HANDLER_PROTOCOL Router{};
  std::vector<EFI_REPORT_STATUS_CODE> Listeners;
};

StatusCodeRouter& Router() {
  // One instance for the whole process, so it outlives each Firmware; StartBoot must empty the
  // listener list.
  static StatusCodeRouter Instance;
  return Instance;
}

// Records the report for the test first, then hands it to the listeners, so a listener that stops
// the machine does not lose the record.
EFI_STATUS Report(UINT32 Type, UINT32 Value, UINT32 Instance, const EFI_GUID* Caller,
                  const EFI_STATUS_CODE_DATA* Data) {
  // A report without a caller is stored with an all-zero GUID.
  StatusCodeRecord Record{Type, Value, Caller != nullptr ? *Caller : EFI_GUID{}, {}};
  if (Data != nullptr) {
    // The payload starts HeaderSize bytes in, and Size counts the payload alone.
    const auto* Bytes = reinterpret_cast<const UINT8*>(Data) + Data->HeaderSize;
    Record.Data.assign(Bytes, Bytes + Data->Size);
  }
  Machine().AddStatusCode(std::move(Record));
  // Iterates over a copy, because a listener may register or unregister during the call and so
  // invalidate iterators into the real list.
  for (const auto Listener : std::vector(Router().Listeners)) {
    static_cast<void>(Listener(Type, Value, Instance, Caller, Data));
  }
  return EFI_SUCCESS;
}

}  // namespace

const char* NameOf(Ending How) {
  // Indexed by the value of Ending, so the order must follow the enum.
  constexpr const char* Names[] = {"returned", "cold reset", "warm reset", "shutdown", "halted"};
  return Names[static_cast<int>(How)];
}

void TraceFault() {
  // The printer is a weak symbol: its address is null in a build without a sanitizer, and must be
  // tested before the call.
  if (std::getenv("PREBOOT_TRACE_FAULTS") != nullptr && __sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
  }
}

// Throws, rather than returning null, when a service is used outside the lifetime of a Firmware.
Firmware& Machine() {
  if (gCurrent == nullptr) {
    throw std::logic_error("no fake firmware is running");
  }
  return *gCurrent;
}

Firmware::Firmware(std::string Description)
    : mMemory(std::make_unique<Memory>()),
      mProtocols(std::make_unique<Protocols>()),
      mEvents(std::make_unique<Events>()),
      mVariables(std::make_unique<Variables>()),
      mHii(std::make_unique<Hii>()),
      mConsole(std::make_unique<Console>()),
      mDevices(std::make_unique<Devices>(std::move(Description))),
      mImages(std::make_unique<Images>()),
      mSpace(std::make_unique<MemorySpace>()) {
  if (gCurrent != nullptr) {
    throw std::logic_error("one fake firmware at a time");
  }
  // From here on the service entries can reach this object. BuildTables fills what stays the same
  // for the object's life, StartBoot what each boot needs afresh.
  gCurrent = this;
  BuildTables();
  StartBoot();
}

Firmware::~Firmware() {
  // Skipped while a run is open. An exception other than MachineStopped passes through Run without
  // lowering the depth, so this is also the case after one.
  if (mRunDepth == 0) {
    static_cast<void>(Shutdown());
  }
  // Comes after Shutdown, which may still need Machine(). The members are destroyed after this
  // body, so their destructors must not call Machine().
  gCurrent = nullptr;
}

// The lambdas capture nothing, as only such lambdas convert to the function pointers that the
// tables hold. That is why each goes through Machine() and not through this.
void Firmware::BuildTables() {
  EFI_BOOT_SERVICES& B = mBootServices;
  B.RaiseTPL = [](EFI_TPL New) { return Machine().Timing().RaiseTpl(New); };
  B.RestoreTPL = [](EFI_TPL Old) { Machine().Timing().RestoreTpl(Old); };
  B.AllocatePages = [](EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Count,
                       EFI_PHYSICAL_ADDRESS* Address) {
    return Machine().Pool().AllocatePages(How, Type, Count, Address);
  };
  B.FreePages = [](EFI_PHYSICAL_ADDRESS Address, UINTN Count) {
    return Machine().Pool().FreePages(Address, Count);
  };
  // Always refuses, so code under test cannot build on a memory map.
  B.GetMemoryMap = [](UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) {
    return EFI_UNSUPPORTED;
  };
  B.AllocatePool = [](EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
    return Machine().Pool().AllocatePool(Type, Size, Buffer);
  };
  B.FreePool = [](void* Buffer) { return Machine().Pool().FreePool(Buffer); };
  B.CreateEvent = [](UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void* Context,
                     EFI_EVENT* Event) {
    // The null group is the only difference from CreateEventEx.
    return Machine().Timing().Create(Type, Tpl, Notify, Context, nullptr, Event);
  };
  B.CreateEventEx = [](UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, void* Context,
                       const EFI_GUID* Group, EFI_EVENT* Event) {
    return Machine().Timing().Create(Type, Tpl, Notify, Context, Group, Event);
  };
  B.SetTimer = [](EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 Time) {
    return Machine().Timing().SetTimer(Event, Type, Time);
  };
  B.WaitForEvent = [](UINTN Count, EFI_EVENT* Events, UINTN* Index) {
    return Machine().Timing().Wait(Count, Events, Index);
  };
  B.SignalEvent = [](EFI_EVENT Event) { return Machine().Timing().Signal(Event); };
  B.CloseEvent = [](EFI_EVENT Event) { return Machine().Timing().Close(Event); };
  B.CheckEvent = [](EFI_EVENT Event) { return Machine().Timing().Check(Event); };
  B.InstallProtocolInterface = [](EFI_HANDLE* Handle, const EFI_GUID* Guid, EFI_INTERFACE_TYPE Type,
                                  void* Interface) {
    return Type != EFI_NATIVE_INTERFACE ? EFI_INVALID_PARAMETER
                                        : Machine().Handles().Install(Handle, Guid, Interface);
  };
  B.ReinstallProtocolInterface = [](EFI_HANDLE Handle, const EFI_GUID* Guid, void* Old, void* New) {
    return Machine().Handles().Reinstall(Handle, Guid, Old, New);
  };
  B.UninstallProtocolInterface = [](EFI_HANDLE Handle, const EFI_GUID* Guid, void* Interface) {
    return Machine().Handles().Uninstall(Handle, Guid, Interface);
  };
  B.HandleProtocol = [](EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface) {
    return Machine().Handles().Get(Handle, Guid, Interface);
  };
  B.RegisterProtocolNotify = [](const EFI_GUID* Guid, EFI_EVENT Event, void** Registration) {
    return Machine().Handles().RegisterNotify(Guid, Event, Registration);
  };
  B.LocateHandle = [](EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key, UINTN* Size,
                      EFI_HANDLE* Buffer) {
    return Machine().Handles().LocateHandle(Type, Guid, Key, Size, Buffer);
  };
  B.LocateDevicePath = [](const EFI_GUID* Guid, const EFI_DEVICE_PATH_PROTOCOL** Path,
                          EFI_HANDLE* Device) {
    return Machine().Handles().LocateDevicePath(Guid, Path, Device);
  };
  B.InstallConfigurationTable = [](const EFI_GUID* Guid, void* Table) {
    if (Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Machine().InstallConfigurationTable(*Guid, Table);
    return EFI_SUCCESS;
  };
  B.LoadImage = [](BOOLEAN, EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL* Path,
                   const void* Source, UINTN, EFI_HANDLE* Image) {
    // Images come from a device path only; a caller that passes the image in a buffer gets
    // EFI_UNSUPPORTED.
    return Source != nullptr ? EFI_UNSUPPORTED : Machine().Modules().LoadImage(Parent, Path, Image);
  };
  B.StartImage = [](EFI_HANDLE Image, UINTN* ExitDataSize, CHAR16** ExitData) {
    // No exit data is ever passed on, so both outputs are set to empty before the image starts.
    if (ExitDataSize != nullptr) {
      *ExitDataSize = 0;
    }
    if (ExitData != nullptr) {
      *ExitData = nullptr;
    }
    return Machine().Modules().StartImage(Image);
  };
  B.UnloadImage = [](EFI_HANDLE Image) { return Machine().Modules().UnloadImage(Image); };
  B.Stall = [](UINTN Microseconds) {
    // Microseconds to 100-nanosecond ticks: a stall of 50 advances 500 ticks. Timers that fall due
    // on the way fire during the stall.
    Machine().Timing().Advance(Microseconds * 10);
    return EFI_SUCCESS;
  };
  // Accepts every request and does nothing, so no watchdog ever ends a run.
  B.SetWatchdogTimer = [](UINTN, UINT64, UINTN, const CHAR16*) { return EFI_SUCCESS; };
  B.ConnectController = [](EFI_HANDLE Controller, EFI_HANDLE*,
                           const EFI_DEVICE_PATH_PROTOCOL* Remaining, BOOLEAN Recursive) {
    // Recorded before the attempt, so a connection that fails is listed as well.
    Machine().Connections().push_back({Controller, Recursive != 0});
    return Machine().Handles().Connect(Controller, Remaining);
  };
  B.DisconnectController = [](EFI_HANDLE Controller, EFI_HANDLE, EFI_HANDLE) {
    return Machine().Handles().Disconnect(Controller);
  };
  B.OpenProtocol = [](EFI_HANDLE Handle, const EFI_GUID* Guid, void** Interface, EFI_HANDLE Agent,
                      EFI_HANDLE Controller, UINT32 Attributes) {
    return Machine().Handles().Open(Handle, Guid, Interface, Agent, Controller, Attributes);
  };
  B.CloseProtocol = [](EFI_HANDLE Handle, const EFI_GUID* Guid, EFI_HANDLE Agent,
                       EFI_HANDLE Controller) {
    return Machine().Handles().Close(Handle, Guid, Agent, Controller);
  };
  B.OpenProtocolInformation = [](EFI_HANDLE Handle, const EFI_GUID* Guid,
                                 EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** Entries, UINTN* Count) {
    return Machine().Handles().OpenInformation(Handle, Guid, Entries, Count);
  };
  B.ProtocolsPerHandle = [](EFI_HANDLE Handle, EFI_GUID*** Guids, UINTN* Count) {
    return Machine().Handles().ProtocolsPerHandle(Handle, Guids, Count);
  };
  B.LocateHandleBuffer = [](EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Guid, void* Key,
                            UINTN* Count, EFI_HANDLE** Handles) {
    return Machine().Handles().LocateHandleBuffer(Type, Guid, Key, Count, Handles);
  };
  B.LocateProtocol = [](const EFI_GUID* Guid, void* Registration, void** Interface) {
    return Machine().Handles().LocateProtocol(Guid, Registration, Interface);
  };
  B.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  B.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  B.CalculateCrc32 = [](const void* Data, UINTN Size, UINT32* Crc) {
    if (Data == nullptr || Size == 0 || Crc == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Crc = Crc32(static_cast<const UINT8*>(Data), Size);
    return EFI_SUCCESS;
  };

  EFI_RUNTIME_SERVICES& R = mRuntimeServices;
  R.GetTime = GetTime;
  R.GetVariable = [](const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes, UINTN* Size,
                     void* Data) {
    return Machine().Store().Get(Name, Vendor, Attributes, Size, Data);
  };
  R.GetNextVariableName = [](UINTN* Size, CHAR16* Name, EFI_GUID* Vendor) {
    return Machine().Store().GetNextName(Size, Name, Vendor);
  };
  R.SetVariable = [](const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes, UINTN Size,
                     const void* Data) {
    return Machine().Store().Set(Name, Vendor, Attributes, Size, Data);
  };
  R.ResetSystem = [](EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const void*) {
    // Indexed by EFI_RESET_TYPE, whose first values are cold, warm and shutdown. Any later type
    // counts as a cold reset. Stop throws, so the service does not return to its caller, as on a
    // real machine.
    constexpr Ending Endings[] = {Ending::ColdReset, Ending::WarmReset, Ending::Shutdown};
    Machine().Stop(Type <= EfiResetShutdown ? Endings[Type] : Ending::ColdReset);
  };

  mSystemTable.FirmwareVendor = u"Preboot fake firmware";
  mSystemTable.ConIn = &mConsole->Input();
  mSystemTable.ConOut = &mConsole->Output();
  // Errors go to the same console as ordinary output; StartBoot gives both the same handle too.
  mSystemTable.StdErr = &mConsole->Output();
  mSystemTable.BootServices = &mBootServices;
  mSystemTable.RuntimeServices = &mRuntimeServices;

  StatusCodeRouter& Codes = Router();
  Codes.Reporter.ReportStatusCode = Report;
  // The requested priority level is ignored: Report calls each listener directly, at the level of
  // whoever reports.
  Codes.Router.Register = [](EFI_REPORT_STATUS_CODE Listener, EFI_TPL) {
    Router().Listeners.push_back(Listener);
    return EFI_SUCCESS;
  };
  Codes.Router.Unregister = [](EFI_REPORT_STATUS_CODE Listener) {
    // Removes every registration of the listener, so one that registered twice needs a single
    // call.
    return std::erase(Router().Listeners, Listener) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  };
}

// What the firmware has ready when the first image starts.
void Firmware::StartBoot() {
  mConfigurationTables.clear();
  mSystemTable.NumberOfTableEntries = 0;
  mSystemTable.ConfigurationTable = nullptr;
  // The HOB list holds nothing but its end marker, so a search through it ends at once.
  mHobList.assign(sizeof(EFI_HOB_GENERIC_HEADER), 0);
  const EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
  std::memcpy(mHobList.data(), &End, sizeof(End));
  // The table stores the raw pointer, so mHobList must not grow or move while the boot lasts.
  InstallConfigurationTable(EFI_HOB_LIST_GUID, mHobList.data());
  mSpace->Reset();
  InstallConfigurationTable(DXE_SERVICES_TABLE_GUID, &mSpace->Table());

  // The listeners are functions of the last boot's images and must not be called in this one.
  Router().Listeners.clear();
  const auto Install = [this](const EFI_GUID& Guid, void* Interface) {
    // A null handle asks for a new one, so each of these protocols gets a handle of its own.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(mProtocols->Install(&Handle, &Guid, Interface), EFI_SUCCESS);
    return Handle;
  };
  Install(EFI_HII_DATABASE_PROTOCOL::Guid, &mHii->Database());
  Install(EFI_HII_STRING_PROTOCOL::Guid, &mHii->Strings());
  Install(EFI_STATUS_CODE_RUNTIME_PROTOCOL::Guid, &Router().Reporter);
  Install(EFI_RSC_HANDLER_PROTOCOL::Guid, &Router().Router);
  mSystemTable.ConsoleInHandle = Install(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::Guid, &mConsole->Input());
  mSystemTable.ConsoleOutHandle =
      Install(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::Guid, &mConsole->Output());
  mSystemTable.StandardErrorHandle = mSystemTable.ConsoleOutHandle;
  mConsole->Start();

  // Static because the protocol database keeps its address after this function returns. The next
  // line sets it anew for each boot, as the system table belongs to the current Firmware.
  static EFI_LOADED_IMAGE_PROTOCOL TestProgram{};
  TestProgram = {.Revision = 0x1000, .SystemTable = &mSystemTable};
  const EFI_HANDLE Own = Install(EFI_LOADED_IMAGE_PROTOCOL::Guid, &TestProgram);
  // Makes the test program's own code an image like the others; EndBoot ends that state again with
  // EndImageState.
  AttachImage(Own, mSystemTable, TestProgramGuid);
}

// Destroy selects an orderly end, for Shutdown, over the abrupt end of a reset or power cycle. The
// images go first, while the events and protocols that their cleanup may use still exist. The
// status codes and the list of connections are not cleared, so a test can read them across boots.
void Firmware::EndBoot(bool Destroy) {
  mImages->EndAll(Destroy);
  EndImageState(Destroy ? StateEnd::Destroy : StateEnd::Abandon);
  mEvents->Clear();
  mProtocols->Clear();
  mHii->Clear();
  mUser.Forget();
  // After an orderly end the memory is left alone, because Shutdown has yet to look for blocks
  // that the images failed to free.
  if (!Destroy) {
    mMemory->ReleaseAll();
    mVariables->Reset();
  }
}

void Firmware::InstallConfigurationTable(const EFI_GUID& Guid, void* Table) {
  // A GUID appears at most once: installing it again replaces the entry, and a null Table just
  // removes it.
  std::erase_if(mConfigurationTables, [&](const auto& Entry) { return Entry.VendorGuid == Guid; });
  if (Table != nullptr) {
    mConfigurationTables.push_back({Guid, Table});
  }
  // Published again after every change, since the vector may have moved its storage.
  mSystemTable.NumberOfTableEntries = mConfigurationTables.size();
  mSystemTable.ConfigurationTable = mConfigurationTables.data();
}

void Firmware::Stop(Ending How) { throw MachineStopped{How}; }

void Firmware::ExpectTplAtMost(EFI_TPL Highest, const char* Service) {
  // Records a test failure but lets the service carry on.
  EXPECT_LE(mEvents->Tpl(), Highest) << Service << " above its highest task priority level";
}

void Firmware::AddStatusCode(StatusCodeRecord Record) { mStatusCodes.push_back(std::move(Record)); }

// Only MachineStopped is turned into an ending; other exceptions reach the caller. A nested call
// is refused because a stop inside it would rebuild the machine under the outer Work.
Ending Firmware::Run(const std::function<void()>& Work) {
  if (mRunDepth != 0) {
    throw std::logic_error("Run within Run");
  }
  mRunDepth++;
  try {
    Work();
    mLastEnding = Ending::Returned;
  } catch (const MachineStopped& Stopped) {
    mLastEnding = Stopped.How;
    // Lowered before the restart, so the run counts as over by the time the new boot is set up.
    mRunDepth--;
    EndBoot(false);
    StartBoot();
    return mLastEnding;
  }
  mRunDepth--;
  return mLastEnding;
}

Ending Firmware::Boot(std::initializer_list<std::string_view> Names) {
  return Run([&] {
    for (const std::string_view Name : Names) {
      const EFI_STATUS Status = mImages->Start(Name);
      // An image that fails is reported and the next one still starts, but a stop in any image
      // skips the rest, as it leaves through Run.
      EXPECT_FALSE(EFI_ERROR(Status))
          << Name << " ended with " << std::hex << static_cast<UINT64>(Status);
    }
  });
}

void Firmware::SignalGroup(const EFI_GUID& Group) {
  // Goes through Run because a notification function may reset the machine.
  Run([&] { mEvents->SignalGroup(Group); });
}

void Firmware::PowerCycle() {
  EndBoot(false);
  StartBoot();
}

std::vector<std::string> Firmware::Shutdown() {
  EndBoot(true);
  // Taken before ReleaseAll, which would empty the list, and before StartBoot, so that nothing the
  // new boot allocates is taken for a leak.
  auto Leaks = mMemory->Outstanding();
  mMemory->ReleaseAll();
  StartBoot();
  return Leaks;
}

const std::vector<std::string>& Firmware::Log() const { return mDevices->Log(); }

// Looks within single lines; text that spans two entries is not found.
bool Firmware::LogHas(std::string_view Text) const {
  return std::ranges::any_of(
      Log(), [&](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

std::string Text(const EFI_GUID& Guid) {
  return std::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1],
                     Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6],
                     Guid.Data4[7]);
}

std::string Utf8(std::u16string_view Text) {
  std::string Out;
  for (const CHAR16 Character : Text) {
    if (Character < 0x80) {
      Out.push_back(static_cast<char>(Character));
    } else if (Character < 0x800) {
      Out.push_back(static_cast<char>(0xC0 | (Character >> 6)));
      Out.push_back(static_cast<char>(0x80 | (Character & 0x3F)));
    } else {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      Out.push_back(static_cast<char>(0xE0 | (Character >> 12)));
      Out.push_back(static_cast<char>(0x80 | ((Character >> 6) & 0x3F)));
      Out.push_back(static_cast<char>(0x80 | (Character & 0x3F)));
    }
  }
  return Out;
}

std::u16string Utf16(std::string_view Text) {
  std::u16string Out;
  for (UINTN Index = 0; Index < Text.size();) {
    const auto Lead = static_cast<UINT8>(Text[Index]);
    // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, otherwise three.
    const UINTN Length = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : 3;
    UINT32 Code = Length == 1 ? Lead : Length == 2 ? Lead & 0x1F : Lead & 0x0F;
    // A sequence cut off by the end of the text yields the bits read so far, without reading past
    // the end.
    for (UINTN More = 1; More < Length && Index + More < Text.size(); More++) {
      // Each further byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
      Code = (Code << 6) | (static_cast<UINT8>(Text[Index + More]) & 0x3F);
    }
    Out.push_back(static_cast<CHAR16>(Code));
    Index += Length;
  }
  return Out;
}

}  // namespace Fake

// Orders by bytes in memory, which serves for keys in ordered containers but is not numeric order:
// on a little-endian host a Data1 of 0x100 sorts before 1, as its first byte is 0.
bool operator<(const EFI_GUID& Left, const EFI_GUID& Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) < 0;
}
