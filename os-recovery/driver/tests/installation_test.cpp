// Candidates from signed manifests and their installation, on volumes in memory: what is checked
// before and after each file is written, and what a forged or damaged medium ends in.
#include "common/files.h"
#include "os-recovery/driver/tests/recovery_fixture.h"

namespace RecoveryTest {
namespace {

const Files Agent = {{"efi/boot/bootx64.efi", Data("the agent's image")},
                     {"efi/agent/config.txt", Data("settings")}};

class InstallationTest : public RecoveryFixture {
 protected:
  /// Installs what the local drive's medium holds into the partition; the status of the first step
  /// that failed.
  EFI_STATUS InstallFromLocalDrive(Fake::Volume& Partition) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      UseAgentKey();
      Status = AddCandidate(SourceLocalDrive);
      if (!EFI_ERROR(Status)) {
        Status =
            InstallCandidate(Partition.Handle(), *Recovery().Candidates[0], RECOVERY_TRIGGER_USER);
      }
      FreeCandidates();
    });
    return Status;
  }
  EFI_STATUS InstallFromLocalDrive() { return InstallFromLocalDrive(*Esp); }

  void PutSigned(const Files& Contents, const std::string& Manifest) {
    PutMedium(*Local, Contents, Manifest, Signer().Sign(Data(Manifest)));
  }

  /// One medium at a time: the first volume with the label is the one that is read.
  void FreshVolumes() {
    Local.reset();
    Esp.reset();
    Local = std::make_unique<Fake::Volume>(u"KV_AED");
    Esp = std::make_unique<Fake::Volume>(u"NO NAME");
  }

  std::unique_ptr<Fake::Volume> Local = std::make_unique<Fake::Volume>(u"KV_AED");
  std::unique_ptr<Fake::Volume> Esp = std::make_unique<Fake::Volume>(u"NO NAME");
};

TEST_F(InstallationTest, InstallsEveryFileOfASignedManifest) {
  PutSigned(Agent, MakeManifest(Agent, 3));
  ASSERT_EQ(InstallFromLocalDrive(), EFI_SUCCESS);
  for (const auto& [Name, Bytes] : Agent) {
    std::u16string Path = u"\\" + Fake::Utf16(Name);
    std::ranges::replace(Path, u'/', u'\\');
    EXPECT_EQ(Esp->Get(Path), Bytes) << Name;
  }
  EXPECT_EQ(Esp->Get(u"\\recovery.mft"), Local->Get(u"\\recovery.mft"));
  EXPECT_EQ(Esp->Get(u"\\recovery.sig"), Local->Get(u"\\recovery.sig"));
}

TEST_F(InstallationTest, AcceptsTheFourByteOrdersOfKeyAndSignature) {
  const std::string Manifest = MakeManifest(Agent, 1);
  for (const bool ReverseKey : {false, true}) {
    for (const bool ReverseSignature : {false, true}) {
      auto Signature = Signer().Sign(Data(Manifest));
      auto Key = Signer().Modulus();
      if (ReverseSignature) {
        std::ranges::reverse(Signature);
      }
      if (ReverseKey) {
        std::ranges::reverse(Key);
      }
      InMachine([&] {
        EXPECT_EQ(VerifyManifestSignature(AsBytes(std::span(Manifest)), Signature, Key),
                  EFI_SUCCESS)
            << ReverseKey << ReverseSignature;
      });
    }
  }
}

TEST_F(InstallationTest, ADamagedOrForgedMediumIsRefused) {
  struct Case {
    std::string Name;
    std::function<void(Files&, std::string&, std::vector<UINT8>&)> Damage;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"forged signature",
       [](Files&, std::string& Manifest, std::vector<UINT8>& Signature) {
         Signature = Signer().Sign(Data(Manifest + " "));
       },
       RECOVERY_BAD_SIGNATURE},
      {"manifest changed after signing",
       [](Files&, std::string& Manifest, std::vector<UINT8>&) { Manifest[5] ^= 1; },
       RECOVERY_BAD_SIGNATURE},
      {"a flipped byte in a file",
       [](Files& Contents, std::string&, std::vector<UINT8>&) {
         Contents["efi/boot/bootx64.efi"][3] ^= 0x20;
       },
       RECOVERY_BAD_HASH},
      {"a truncated file",
       [](Files& Contents, std::string&, std::vector<UINT8>&) {
         Contents["efi/boot/bootx64.efi"].resize(4);
       },
       RECOVERY_BAD_HASH},
      {"a listed size that disagrees with the file",
       [](Files&, std::string& Manifest, std::vector<UINT8>& Signature) {
         const std::string Listed = "bootx64.efi 17\n";
         Manifest.replace(Manifest.find(Listed), Listed.size(), "bootx64.efi 18\n");
         Signature = Signer().Sign(Data(Manifest));
       },
       RECOVERY_SAVE_FAILED},
  };
  for (const Case& Each : Cases) {
    Files Contents = Agent;
    std::string Manifest = MakeManifest(Contents, 1);
    auto Signature = Signer().Sign(Data(Manifest));
    Each.Damage(Contents, Manifest, Signature);
    FreshVolumes();
    PutMedium(*Local, Contents, Manifest, Signature);
    EXPECT_EQ(InstallFromLocalDrive(), Each.Status) << Each.Name;
    EXPECT_FALSE(Esp->Exists(u"\\efi\\boot\\bootx64.efi")) << Each.Name;
  }
}

TEST_F(InstallationTest, RefusesNamesThatReachTheProtectedPathOrLeaveTheRoot) {
  for (const std::string Name : {"efi/QZ/devfw/fw.bin", "EFI\\qz", "/efi//qz/./devfw/x",
                                 "efi/qz./devfw/x", "efi/../efi/qz/devfw/x"}) {
    const Files Contents = {{Name, Data("staged")}};
    const std::string Manifest = MakeManifest(Contents, 1);
    FreshVolumes();
    Local->Put(u"\\recovery.mft", Data(Manifest));
    Local->Put(u"\\recovery.sig", Signer().Sign(Data(Manifest)));
    EXPECT_EQ(InstallFromLocalDrive(), EFI_SECURITY_VIOLATION) << Name;
    EXPECT_FALSE(Esp->Exists(u"\\efi\\qz")) << Name;
  }
}

TEST_F(InstallationTest, ADamagedBootConfigurationIsReplacedFromThePristineCopy) {
  const Files Contents = {{"efi/microsoft/boot/BCD", Data("good boot configuration")}};
  const std::string Manifest = MakeManifest(Contents, 1);
  PutSigned({{"efi/microsoft/boot/BCD", Data("damaged")}}, Manifest);
  Local->Put(u"\\efi\\microsoft\\boot\\qz_bcd", Data("good boot configuration"));
  ASSERT_EQ(InstallFromLocalDrive(), EFI_SUCCESS);
  EXPECT_EQ(Esp->Get(u"\\efi\\microsoft\\boot\\BCD"), Data("good boot configuration"));
  EXPECT_EQ(Local->Get(u"\\efi\\microsoft\\boot\\BCD"), Data("good boot configuration"));
}

TEST_F(InstallationTest, CandidatesStayInDescendingVersionOrder) {
  InMachine([&] {
    // The source type tells candidates of the same version apart.
    const std::pair<UINT16, UINT32> Arrivals[] = {{3, 0}, {5, 1}, {0, 2}, {5, 3}, {1, 4}};
    for (const auto& [Version, Tag] : Arrivals) {
      ASSERT_EQ(InsertCandidate({.SourceType = Tag, .AgentVersion = Version}), EFI_SUCCESS);
    }
    EXPECT_EQ(InsertCandidate({.SourceType = 9, .AgentVersion = 1}), EFI_OUT_OF_RESOURCES);
    std::vector<std::pair<UINT16, UINT32>> Order;
    for (const auto& Slot : Recovery().Candidates) {
      Order.emplace_back(Slot->AgentVersion, Slot->SourceType);
    }
    EXPECT_EQ(Order, (std::vector<std::pair<UINT16, UINT32>>{{5, 1}, {5, 3}, {3, 0}, {1, 4}}));
    FreeCandidates();
  });
}

}  // namespace
// --- Faults on the way -------------------------------------------------------------------------

TEST_F(InstallationTest, EachFailedAllocationOrWriteOnAnInstallationIsSurvived) {
  const std::string Manifest = MakeManifest(Agent, 3);
  const auto Release = [&] {
    Local.reset();
    Esp.reset();
  };
  Release();
  SweepFaults({.Arrange =
                   [&] {
                     SetUp();
                     FreshVolumes();
                     PutSigned(Agent, Manifest);
                   },
               .Drive = [&] { return InstallFromLocalDrive() == EFI_SUCCESS; },
               .Holds =
                   [&] {
                     return std::ranges::all_of(Agent, [&](const auto& File) {
                       std::u16string Path = u"\\" + Fake::Utf16(File.first);
                       std::ranges::replace(Path, u'/', u'\\');
                       return Esp->Get(Path) == File.second;
                     });
                   },
               .Release = Release});
}

}  // namespace RecoveryTest
