// The fixture of host tests that run code in the fake firmware. A test fails when its code leaves
// pool memory allocated at the end.
#pragma once

#include <gtest/gtest.h>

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
  explicit FirmwareTest(std::string Description = {}) : mFirmware(std::move(Description)) {}

  void TearDown() override;

  Firmware& Fw() { return mFirmware; }
  User& Person() { return mFirmware.Person(); }

  /// Runs Work in the machine and expects it to return, not to stop the machine.
  void InMachine(const std::function<void()>& Work);

  /// Runs Work once for every allocation that it makes, each time with that one failing, and
  /// expects Check to hold of every outcome. Ends when a run makes no more allocations.
  void ForEachAllocationFailure(const std::function<EFI_STATUS()>& Work,
                                const std::function<void(EFI_STATUS)>& Check);

 private:
  Firmware mFirmware;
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
