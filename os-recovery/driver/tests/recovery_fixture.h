// A machine with the reference platform, a key made for the test program, and recovery media
// whose manifests sha256sum writes and openssl signs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os-recovery/driver/recovery.h"
#include "tests/fake/signer.h"
#include "tests/fake/test.h"

namespace RecoveryTest {

using Files = std::map<std::string, std::vector<UINT8>>;

Fake::TestSigner& Signer();

std::vector<UINT8> Data(std::string_view Text);

/// "agent_version=N", then a line per file: its SHA-256 digest by sha256sum, its path, its size.
std::string MakeManifest(const Files& Contents, int Version);

/// Puts the files, the manifest and its signature on a volume.
void PutMedium(Fake::Volume& Volume, const Files& Contents, const std::string& Manifest,
               const std::vector<UINT8>& Signature);

/// The machine description of the platform's recovery settings, with the test key.
std::string RecoverySettings(std::string_view More = {});

class RecoveryFixture : public Fake::FirmwareTest {
 protected:
  explicit RecoveryFixture(std::string_view More = {})
      : Fake::FirmwareTest(RecoverySettings(More)) {}

  /// A machine with the platform, and the driver's strings registered as its entry does.
  void SetUp() override;

  /// Recovery's own state, its key from the settings.
  void UseAgentKey();
};

}  // namespace RecoveryTest
