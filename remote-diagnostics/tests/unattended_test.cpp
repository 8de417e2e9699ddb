// The unattended run on the reference platform: armed by a schedule, recorded, and ended by a
// warm reset only when its record was kept.
#include "framework/protocol.h"
#include "include/signals.h"
#include "remote-diagnostics/diagnostics.h"
#include "tests/fake/test.h"

namespace {

class UnattendedTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
    QZ_REMOTE_DIAGNOSTICS_SETTINGS Settings{.ScheduleEnabled = 1, .ScheduleFrequency = 0};
    Fw().Store().Put(u"QzRemoteDiagnosticsSettings", QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                     Fake::BytesOf(Settings));
  }

  void StoreNeverRun(UINT32 Attributes) {
    const QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Never{.LastExecutionSeconds =
                                                         DiagnosticsNeverExecuted};
    Fw().Store().Put(u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID, Attributes,
                     Fake::BytesOf(Never));
  }

  Fake::Ending RunAtFeatureStart() {
    return Fw().Run([&] {
      ASSERT_EQ(RemoteDiagnosticsEntry(), EFI_SUCCESS);
      EXPECT_TRUE(IsInstalled<QZ_REMOTE_DIAGNOSTICS_PROTOCOL>());
      ASSERT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS);
    });
  }

  std::optional<QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION> Recorded() {
    const auto Stored =
        Fw().Store().Read(u"QzRemoteDiagnosticsLastExecutionData", QZ_SETUP_VARIABLE_GUID);
    if (!Stored || Stored->Data.size() != sizeof(QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION)) {
      return std::nullopt;
    }
    QZ_REMOTE_DIAGNOSTICS_LAST_EXECUTION Record;
    std::memcpy(&Record, Stored->Data.data(), sizeof(Record));
    return Record;
  }
};

TEST_F(UnattendedTest, ADueScheduleRunsRecordsItsFailureAndResets) {
  StoreNeverRun(VARIABLE_NV_BS_RT);
  // An unattended run needs an upload address; without one it records that and goes no further.
  EXPECT_EQ(RunAtFeatureStart(), Fake::Ending::WarmReset);
  const auto Record = Recorded();
  ASSERT_TRUE(Record);
  EXPECT_NE(Record->LastExecutionSeconds, DiagnosticsNeverExecuted);
  EXPECT_NE(Record->LastStatus, 0U) << "a run that did not happen is no success";
  EXPECT_TRUE(Fw().LogHas("Remote QZ Veltrane will be executed in few seconds."));
  EXPECT_TRUE(Fw().LogHas("Status of last attempt to execute: "));

  // Recorded now: the schedule is not due again at the next boot.
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  EXPECT_EQ(RunAtFeatureStart(), Fake::Ending::Returned);
  EXPECT_EQ(Recorded()->LastExecutionSeconds, Record->LastExecutionSeconds);
}

TEST_F(UnattendedTest, ARunWhoseRecordCannotBeWrittenBootsOn) {
  // Stored with other attributes, the record refuses the run's write.
  StoreNeverRun(VARIABLE_BS);
  EXPECT_EQ(RunAtFeatureStart(), Fake::Ending::Returned)
      << "a reset would bring the same run back at every boot";
  EXPECT_TRUE(Fw().LogHas("Status of last attempt to execute: ")) << "the run took place";
}

TEST_F(UnattendedTest, EachFailedAllocationOrWriteOnADueRunIsSurvived) {
  // The reset that ends a run says that its record was kept.
  SweepFaults({.Arrange =
                   [&] {
                     SetUp();
                     StoreNeverRun(VARIABLE_NV_BS_RT);
                   },
               .Drive =
                   [&] {
                     return Fw().Run([&] {
                       if (!EFI_ERROR(RemoteDiagnosticsEntry())) {
                         Ignore(InstallSignal<QZ_FEATURE_START_PROTOCOL>());
                       }
                     }) == Fake::Ending::WarmReset;
                   },
               .Holds =
                   [&] {
                     const auto Record = Recorded();
                     return Record && Record->LastExecutionSeconds != DiagnosticsNeverExecuted;
                   }});
}

}  // namespace
