// The fixture of host tests that run code in the fake firmware. A test fails when its code leaves
// pool memory allocated at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <span>

#include "tests/fake/console.h"
#include "tests/fake/devices.h"
#include "tests/fake/events.h"
#include "tests/fake/firmware.h"
#include "tests/fake/hii.h"
#include "tests/fake/images.h"
#include "tests/fake/memory.h"
#include "tests/fake/protocols.h"
#include "tests/fake/variables.h"
#include "tests/fake/volume.h"

namespace Fake {

class FirmwareTest : public testing::Test {
 protected:
  explicit FirmwareTest(std::string Description = {})
      : mDescription(std::move(Description)), mFirmware(std::make_unique<Firmware>(mDescription)) {}

  void TearDown() override;

  Firmware& Fw() { return *mFirmware; }
  User& Person() { return mFirmware->Person(); }

  /// Runs Work in the machine and expects it to return, not to stop the machine.
  void InMachine(const std::function<void()>& Work);

  /// Runs Work once for every allocation that it makes, each time with that one failing, and
  /// expects Check to hold of every outcome. Ends when a run makes no more allocations.
  void ForEachAllocationFailure(const std::function<EFI_STATUS()>& Work,
                                const std::function<void(EFI_STATUS)>& Check);

  /// Marks the blocks that the platform keeps for the rest of the boot by design, so that the
  /// pool's outstanding blocks are only those that something should still give back.
  void RetainWhatStays();

  /// Starts one image as the dispatcher would, which takes a failure for the image's answer.
  /// Returns its status, or EFI_ABORTED when the machine stopped.
  EFI_STATUS Start(std::string_view Image);

  /// A feature's main road, for SweepFaults.
  struct Road {
    /// The machine up to the road, unfaulted: images booted, devices attached, settings stored.
    std::function<void()> Arrange;
    /// The road itself; returns whether the feature reported that it succeeded.
    std::function<bool()> Drive;
    /// After a reported success, with no allocation or write failing but the service still
    /// hidden: whether what was reported is so. None when Drive's answer is all that the feature
    /// reports.
    std::function<bool()> Holds;
    /// Before the check for leaks, when the test holds memory of the machine or the feature keeps
    /// a block for the rest of the boot by design: gives the one back and retains the other.
    std::function<void()> Release;
  };

  /// Runs the road on a fresh machine once unfaulted, where it must succeed, then once for every
  /// allocation and every variable write that Drive made, each time with that one failing, and once
  /// for every service that it looked for, each time without that one. Each run must end with no
  /// memory left allocated, and with no success reported that does not hold.
  void SweepFaults(const Road& Way);

 private:
  /// Ends the machine's boot and reports each block still allocated.
  void ExpectNothingLeft();

  std::string mDescription;
  std::unique_ptr<Firmware> mFirmware;
};

/// The bytes of a value, to compare with what a variable or a buffer holds.
template <class T>
std::vector<UINT8> BytesOf(const T& Value) {
  const auto* Start = reinterpret_cast<const UINT8*>(&Value);
  return {Start, Start + sizeof(T)};
}

inline std::span<const UINT8> AsSpan(std::u16string_view Text) {
  return {reinterpret_cast<const UINT8*>(Text.data()), Text.size() * sizeof(CHAR16)};
}

}  // namespace Fake
