#include "tests/fake/test.h"

#include "include/platform_services.h"

namespace Fake {

void FirmwareTest::TearDown() {
  if (HasFailure()) {
    const auto& Log = mFirmware.Log();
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
  // The shared list record lives for the rest of the boot, by design.
  if (const void* Shared = mFirmware.Handles().Find(QZ_SHARED_LIST_PROTOCOL::Guid)) {
    mFirmware.Pool().Retain(Shared);
  }
  for (const std::string& Leak : mFirmware.Shutdown()) {
    ADD_FAILURE() << "left allocated: " << Leak;
  }
}

void FirmwareTest::InMachine(const std::function<void()>& Work) {
  const Ending How = mFirmware.Run(Work);
  EXPECT_EQ(How, Ending::Returned) << "the machine stopped: " << NameOf(How);
}

void FirmwareTest::ForEachAllocationFailure(const std::function<EFI_STATUS()>& Work,
                                            const std::function<void(EFI_STATUS)>& Check) {
  constexpr UINTN MostRuns = 10'000;
  for (UINTN Failing = 1; Failing < MostRuns; Failing++) {
    EFI_STATUS Status = EFI_SUCCESS;
    mFirmware.Pool().FailAllocation(Failing);
    InMachine([&] { Status = Work(); });
    const bool Failed = mFirmware.Pool().FailureHappened();
    mFirmware.Pool().FailAllocation(0);
    if (!Failed) {
      return;
    }
    SCOPED_TRACE(testing::Message() << "with allocation " << Failing << " failing");
    Check(Status);
  }
}

}  // namespace Fake
