#include "tests/fake/test.h"

#include "include/network_update.h"
#include "include/platform_services.h"

namespace Fake {

void FirmwareTest::TearDown() {
  if (HasFailure()) {
    const auto& Log = mFirmware->Log();
    std::string Tail;
    constexpr UINTN LinesShown = 40;
    for (UINTN Index = Log.size() > LinesShown ? Log.size() - LinesShown : 0; Index < Log.size();
         Index++) {
      Tail += "  " + Log[Index] + "\n";
    }
    if (!Tail.empty()) {
      std::fprintf(stderr, "The end of the machine's log:\n%s", Tail.c_str());
    }
  }
  ExpectNothingLeft();
}

void FirmwareTest::ExpectNothingLeft() {
  RetainWhatStays();
  for (const std::string& Leak : mFirmware->Shutdown()) {
    ADD_FAILURE() << "left allocated: " << Leak;
  }
}

void FirmwareTest::RetainWhatStays() {
  // The shared list record and the table of named variables live for the rest of the boot, by
  // design. An entry of the table that could not be filled holds nothing.
  Memory& Pool = mFirmware->Pool();
  if (const void* Shared = mFirmware->Handles().Find(QZ_SHARED_LIST_PROTOCOL::Guid)) {
    Pool.Retain(Shared);
  }
  if (const auto* Table = static_cast<const QZ_NAMED_GUID_TABLE*>(
          mFirmware->Handles().Find(QZ_NAMED_GUID_TABLE::Guid))) {
    Pool.Retain(Table);
    if (Table->Entries != nullptr) {
      Pool.Retain(Table->Entries);
    }
    for (const QZ_NAMED_GUID_ENTRY& Entry :
         std::span(Table->Entries, Table->Entries != nullptr ? Table->Count : 0)) {
      if (Entry.Guid != nullptr) {
        Pool.Retain(Entry.Guid);
        Pool.Retain(Entry.Name);
      }
    }
  }
}

void FirmwareTest::InMachine(const std::function<void()>& Work) {
  const Ending How = mFirmware->Run(Work);
  EXPECT_EQ(How, Ending::Returned) << "the machine stopped: " << NameOf(How);
}

void FirmwareTest::ForEachAllocationFailure(const std::function<EFI_STATUS()>& Work,
                                            const std::function<void(EFI_STATUS)>& Check) {
  constexpr UINTN MostRuns = 10'000;
  for (UINTN Failing = 1; Failing < MostRuns; Failing++) {
    EFI_STATUS Status = EFI_SUCCESS;
    mFirmware->Pool().FailAllocation(Failing);
    InMachine([&] { Status = Work(); });
    const bool Failed = mFirmware->Pool().FailureHappened();
    mFirmware->Pool().FailAllocation(0);
    if (!Failed) {
      return;
    }
    SCOPED_TRACE(testing::Message() << "with allocation " << Failing << " failing");
    Check(Status);
  }
}

EFI_STATUS FirmwareTest::Start(std::string_view Image) {
  EFI_STATUS Status = EFI_ABORTED;
  mFirmware->Run([&] { Status = mFirmware->Modules().Start(Image); });
  return Status;
}

void FirmwareTest::SweepFaults(const Road& Way) {
  struct Fault {
    const char* Name;
    UINTN (*Count)(Firmware&);
    void (*Arm)(Firmware&, UINTN Number);
  };
  static constexpr Fault Faults[] = {
      {"allocation", [](Firmware& Fw) { return Fw.Pool().Allocations(); },
       [](Firmware& Fw, UINTN Number) { Fw.Pool().FailAllocation(Number); }},
      {"variable write", [](Firmware& Fw) { return Fw.Store().Writes(); },
       [](Firmware& Fw, UINTN Number) { Fw.Store().FailWrite(Number); }},
  };

  // One run on a fresh machine, with Arm's fault; gives how many of each fault's operations
  // Drive made, and the services that it looked for.
  struct Counts {
    std::vector<UINTN> Made;
    std::set<EFI_GUID> LookedFor;
    bool Reported;
  };
  const auto RunOnce = [&](const std::function<void()>& Arm) {
    mFirmware.reset();
    mFirmware = std::make_unique<Firmware>(mDescription);
    Way.Arrange();
    std::vector<UINTN> Before;
    for (const Fault& Each : Faults) {
      Before.push_back(Each.Count(*mFirmware));
    }
    static_cast<void>(mFirmware->Handles().TakeLookups());
    Arm();
    const bool Reported = Way.Drive();
    Counts Found{{}, mFirmware->Handles().TakeLookups(), Reported};
    for (UINTN Index = 0; Index < std::size(Faults); Index++) {
      Faults[Index].Arm(*mFirmware, 0);
      Found.Made.push_back(Faults[Index].Count(*mFirmware) - Before[Index]);
    }
    // A fault that Drive did not reach is not for the judgement; a hidden service still is.
    if (Reported && Way.Holds) {
      EXPECT_TRUE(Way.Holds()) << "a success reported that does not hold";
    }
    mFirmware->Handles().Hide(std::nullopt);
    if (Way.Release) {
      Way.Release();
    }
    ExpectNothingLeft();
    return Found;
  };

  const Counts Clean = [&] {
    SCOPED_TRACE("with no fault");
    return RunOnce([] {});
  }();
  ASSERT_FALSE(HasFailure()) << "the road fails without a fault";
  // A road that does not succeed unfaulted stops before what the faults are to test.
  ASSERT_TRUE(Clean.Reported) << "the road reports no success without a fault";
  for (UINTN Index = 0; Index < std::size(Faults); Index++) {
    for (UINTN Number = 1; Number <= Clean.Made[Index]; Number++) {
      SCOPED_TRACE(testing::Message() << "with " << Faults[Index].Name << " " << Number << " of "
                                      << Clean.Made[Index] << " failing");
      RunOnce([&] { Faults[Index].Arm(*mFirmware, Number); });
      if (HasFailure()) {
        return;
      }
    }
  }
  // A platform without one of the services: a sound error or a feature skipped, never a crash.
  for (const EFI_GUID& Missing : Clean.LookedFor) {
    SCOPED_TRACE("without the service " + Text(Missing));
    RunOnce([&] { mFirmware->Handles().Hide(Missing); });
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace Fake
