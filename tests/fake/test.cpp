#include "tests/fake/test.h"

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
  // The shared list record lives for the rest of the boot, by design.
  if (const void* Shared = mFirmware->Handles().Find(QZ_SHARED_LIST_PROTOCOL::Guid)) {
    mFirmware->Pool().Retain(Shared);
  }
  for (const std::string& Leak : mFirmware->Shutdown()) {
    ADD_FAILURE() << "left allocated: " << Leak;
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

  // One run on a fresh machine; returns how many of each fault's operations Drive made.
  const auto RunOnce = [&](const Fault* Armed, UINTN Number) {
    mFirmware.reset();
    mFirmware = std::make_unique<Firmware>(mDescription);
    Way.Arrange();
    std::vector<UINTN> Before;
    for (const Fault& Each : Faults) {
      Before.push_back(Each.Count(*mFirmware));
    }
    if (Armed != nullptr) {
      Armed->Arm(*mFirmware, Number);
    }
    if (Way.Drive() && Way.Holds) {
      EXPECT_TRUE(Way.Holds()) << "a success reported that does not hold";
    }
    std::vector<UINTN> Made;
    for (UINTN Index = 0; Index < std::size(Faults); Index++) {
      Faults[Index].Arm(*mFirmware, 0);
      Made.push_back(Faults[Index].Count(*mFirmware) - Before[Index]);
    }
    if (Way.Release) {
      Way.Release();
    }
    ExpectNothingLeft();
    return Made;
  };

  const std::vector<UINTN> Made = [&] {
    SCOPED_TRACE("with no fault");
    return RunOnce(nullptr, 0);
  }();
  ASSERT_FALSE(HasFailure()) << "the road fails without a fault";
  for (UINTN Index = 0; Index < std::size(Faults); Index++) {
    for (UINTN Number = 1; Number <= Made[Index]; Number++) {
      SCOPED_TRACE(testing::Message() << "with " << Faults[Index].Name << " " << Number << " of "
                                      << Made[Index] << " failing");
      RunOnce(&Faults[Index], Number);
      if (HasFailure()) {
        return;
      }
    }
  }
}

}  // namespace Fake
