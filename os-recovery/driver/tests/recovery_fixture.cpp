#include "os-recovery/driver/tests/recovery_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/strings.h"
#include "strings/os_recovery.h"

namespace RecoveryTest {

namespace {

std::string Hex(const std::vector<UINT8>& Bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Text;
  for (const UINT8 Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 15];
  }
  return Text;
}

}  // namespace

Fake::TestSigner& Signer() {
  static Fake::TestSigner* Shared = new Fake::TestSigner();
  return *Shared;
}

std::vector<UINT8> Data(std::string_view Text) { return {Text.begin(), Text.end()}; }

std::string MakeManifest(const Files& Contents, int Version) {
  std::string Folder = testing::TempDir() + "medium-XXXXXX";
  Folder = mkdtemp(Folder.data());
  std::ostringstream Manifest;
  Manifest << "agent_version=" << Version << "\n";
  for (const auto& [Name, Bytes] : Contents) {
    const std::string Path = Folder + "/file";
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    const std::string Sum = Fake::RunCommand("sha256sum " + Path);
    Manifest << Sum.substr(0, 64) << "  " << Name << " " << Bytes.size() << "\n";
  }
  Fake::RunCommand("rm -r " + Folder);
  return Manifest.str();
}

void PutMedium(Fake::Volume& Volume, const Files& Contents, const std::string& Manifest,
               const std::vector<UINT8>& Signature) {
  for (const auto& [Name, Bytes] : Contents) {
    std::u16string Path = u"\\" + Fake::Utf16(Name);
    std::ranges::replace(Path, u'/', u'\\');
    Volume.Put(Path, Bytes);
  }
  Volume.Put(u"\\recovery.mft", Data(Manifest));
  Volume.Put(u"\\recovery.sig", Signature);
}

std::string RecoverySettings(std::string_view More) {
  return "recovery.agent.url=http://10.0.2.100/agent\nrecovery.agent.key=" +
         Hex(Signer().Modulus()) +
         "\nrecovery.image.url=http://10.0.2.100/os\nrecovery.image.user=admin\n"
         "recovery.image.password=s3cret\nrecovery.image.key=" +
         Hex(Signer().Modulus()) + "\n" + std::string(More) +
         (More.find("config_flags") == std::string_view::npos ? "recovery.config_flags=4\n" : "");
}

void RecoveryFixture::SetUp() {
  ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  InMachine([] {
    const auto Strings = AddModuleStrings(OsRecoveryStr::Packages());
    ASSERT_TRUE(Strings);
    Recovery().Strings = *Strings;
  });
}

void RecoveryFixture::UseAgentKey() {
  const auto Modulus = Signer().Modulus();
  std::ranges::copy(Modulus, Recovery().AgentKey.begin());
}

}  // namespace RecoveryTest
