// The platform's services for the network firmware update: the stand-in flash service that checks
// an image's signature, the timer callback service, and the check request.
#include "framework/protocol.h"
#include "include/network_update.h"
#include "include/setup_platform.h"
#include "tests/fake/signer.h"
#include "tests/fake/test.h"

namespace {

const Fake::TestSigner& Signer() {
  static const Fake::TestSigner Made;
  return Made;
}

std::string KeyDescription() {
  std::string Hex;
  for (const unsigned char Byte : Signer().Modulus()) {
    constexpr char Digits[] = "0123456789abcdef";
    Hex += Digits[Byte >> 4];
    Hex += Digits[Byte & 15];
  }
  return "firmware_update.key=" + Hex + "\n";
}

class UpdateServicesTest : public Fake::FirmwareTest {
 protected:
  UpdateServicesTest() : FirmwareTest(KeyDescription()) {}

  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }

  EFI_STATUS Flash(const std::vector<UINT8>& Image) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      void* Found = nullptr;
      ASSERT_EQ(gBS->LocateProtocol(&QZ_LOCAL_MEDIA_UPDATE_PROTOCOL_GUID, nullptr, &Found),
                EFI_SUCCESS);
      Status = static_cast<QZ_LOCAL_MEDIA_UPDATE_PROTOCOL*>(Found)->FlashImage(Image.data(),
                                                                               Image.size());
    });
    return Status;
  }
};

TEST_F(UpdateServicesTest, TheFlashServiceTakesOnlyImagesSignedWithTheMachinesKey) {
  std::vector<UINT8> Payload(5000);
  for (UINTN Index = 0; Index < Payload.size(); Index++) {
    Payload[Index] = static_cast<UINT8>(Index * 7);
  }
  std::vector<UINT8> Image = Payload;
  const auto Signature = Signer().Sign(Payload);
  Image.insert(Image.end(), Signature.begin(), Signature.end());

  EXPECT_EQ(Flash(Image), EFI_SUCCESS);
  // What it was handed is recorded by size and digest, as an independent tool computes it.
  const std::string File = testing::TempDir() + "flash-image.bin";
  FILE* Out = std::fopen(File.c_str(), "wb");
  ASSERT_NE(Out, nullptr);
  std::fwrite(Image.data(), 1, Image.size(), Out);
  std::fclose(Out);
  const std::string Digest = Fake::RunCommand("sha256sum " + File + " | cut -c1-64");
  std::remove(File.c_str());
  EXPECT_TRUE(Fw().LogHas("[flash] 5256 bytes sha256 " + Digest.substr(0, 64) + ": 0"));

  Image[100] ^= 1;
  EXPECT_EQ(Flash(Image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Flash(std::vector<UINT8>(256, 1)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Flash({}), EFI_INVALID_PARAMETER);
}

struct TimerProbe {
  EFI_TPL SeenTpl = 0;
  int Calls = 0;
};

TEST_F(UpdateServicesTest, ATimersWorkRunsOnceAtTheLevelItAskedFor) {
  TimerProbe Probe;
  InMachine([&] {
    auto* Timers = *Locate<QZ_TIMER_CALLBACK_PROTOCOL>();
    const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
    ASSERT_EQ(Timers->Schedule(
                  Timers, TPL_CALLBACK,
                  [](void* Context) {
                    auto& Seen = *static_cast<TimerProbe*>(Context);
                    Seen.SeenTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
                    gBS->RestoreTPL(Seen.SeenTpl);
                    Seen.Calls++;
                  },
                  &Probe),
              EFI_SUCCESS);
    EXPECT_EQ(Probe.Calls, 0) << "not while the timer's level holds";
    gBS->RestoreTPL(Old);
  });
  EXPECT_EQ(Probe.Calls, 1);
  EXPECT_EQ(Probe.SeenTpl, TPL_CALLBACK);
}

TEST_F(UpdateServicesTest, APendingUpdateIsAnsweredWithACheckRequest) {
  InMachine([] {
    EXPECT_FALSE(IsInstalled<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>());
    ASSERT_EQ(InstallSignal<QZ_NETWORK_UPDATE_PENDING_MARKER_PROTOCOL>(), EFI_SUCCESS);
    EXPECT_TRUE(IsInstalled<QZ_NETWORK_UPDATE_CHECK_REQUEST_PROTOCOL>());
  });
}

}  // namespace
