// CameraFirmwareUpdateDxe on the reference platform with a modelled Sunplus camera module: its
// discovery and record, registration with the platform's update front end, and a payload applied
// through it, judged by the module's flash and the variables left.
#include <vector>

#include "camera-update/tests/camera_images.h"
#include "emulation/camera/sunplus_camera.h"
#include "framework/hii.h"
#include "framework/uefi/firmware_management.h"
#include "include/camera_update.h"
#include "include/setup_services.h"
#include "include/signals.h"
#include "include/variables.h"
#include "tests/fake/test.h"

namespace {

using CameraImages::ByteString;
using CameraImages::KindKImage;
using CameraModel::CAMERA_SETTINGS;
using CameraModel::SunplusCamera;

constexpr std::u16string_view CameraInfoVariable = u"CameraInfo";
constexpr std::u16string_view ConfigVariable = u"CommonBuiltInDevsConfig";
constexpr std::u16string_view VersionTextVariable = u"CommonBuiltInDevsFwV";
constexpr UINT8 FlashCode = 0x05;  // table B's entry for the model's flash part

void Append(ByteString& Data, const CAMERA_UPDATE_RECORD& Record) {
  const auto* Bytes = reinterpret_cast<const UINT8*>(&Record);
  Data.insert(Data.end(), Bytes, Bytes + sizeof(Record));
}

/// An outer record of type C around one inner record per image.
ByteString Payload(const std::vector<ByteString>& Images, UINT32 Version) {
  ByteString Inner;
  for (const ByteString& Image : Images) {
    Append(Inner, {QZ_CAMERA_IMAGE_TYPE_GUID_C, 32, 0, UINT32(32 + Image.size()), Version});
    Inner.insert(Inner.end(), Image.begin(), Image.end());
  }
  ByteString Outer;
  Append(Outer, {QZ_CAMERA_IMAGE_TYPE_GUID_C, 32, 0, UINT32(32 + Inner.size()), Version});
  Outer.insert(Outer.end(), Inner.begin(), Inner.end());
  return Outer;
}

class CameraDriverTest : public Fake::FirmwareTest {
 protected:
  CameraDriverTest() : FirmwareTest("camera.0.port=3\ncamera.0.location=front\n") {}

  void TearDown() override {
    InMachine([&] { Camera.reset(); });
    FirmwareTest::TearDown();
  }

  /// The module with the old firmware, the platform and the driver, and the feature start.
  void Start(const ByteString& Firmware, ByteString Config = {1, 0}) {
    CAMERA_SETTINGS Settings;
    Settings.BootFlashCode = FlashCode;
    ByteString Patched = Firmware;
    Patched[2] = FlashCode;
    InMachine([&] { Camera = *SunplusCamera::Attach(Settings, Patched); });
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "CameraFirmwareUpdateDxe"}),
              Fake::Ending::Returned);
    if (!Config.empty()) {
      Fw().Store().Put(ConfigVariable, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, Config);
    }
    InMachine([] { ASSERT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS); });
  }

  CAMERA_INFO Info() {
    const auto Stored = Fw().Store().Read(CameraInfoVariable, QZ_SETUP_VARIABLE_GUID);
    EXPECT_TRUE(Stored && Stored->Data.size() == sizeof(CAMERA_INFO));
    CAMERA_INFO Record{};
    if (Stored) {
      std::memcpy(&Record, Stored->Data.data(), std::min(sizeof(Record), Stored->Data.size()));
    }
    return Record;
  }

  EFI_STATUS Apply(const ByteString& Data) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      auto* Updates = *Locate<QZ_DEVICE_PAYLOAD_PROTOCOL>();
      Status = Updates->ApplyPayload(Data.data(), Data.size());
    });
    return Status;
  }

  PoolPtr<SunplusCamera> Camera;
};

TEST_F(CameraDriverTest, ACameraIsFoundRegisteredAndUpdated) {
  const ByteString New = KindKImage(0x2000, 0x0105, 1);
  Start(KindKImage(0x2000, 0x0100, 3));
  const CAMERA_INFO Found = Info();
  EXPECT_EQ(+Found.Count, 1u);
  EXPECT_EQ(+Found.Entries[0].VendorKind, CAMERA_VENDOR_SUNPLUS);
  EXPECT_EQ(+Found.Entries[0].Location, CAMERA_LOCATION_FRONT);
  EXPECT_EQ(+Found.Entries[0].Version, 0x0100u);
  EXPECT_EQ(+Found.Entries[0].VendorId, 0x1BCF);
  EXPECT_EQ(+Found.Entries[1].VendorId, 0xFFFF);
  const auto Text = Fw().Store().Read(VersionTextVariable, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Text);
  EXPECT_EQ(Fake::Utf8(reinterpret_cast<const char16_t*>(Text->Data.data())), "Camera : 0100");
  EXPECT_TRUE(
      Fw().LogHas("[update] register BAE9716C-E96D-6083-96E2-A86DA2AC80F6 Sunplus "
                  "Camera Controller lowest 14010000"));

  EXPECT_EQ(Apply(Payload({New}, 0x0105)), EFI_SUCCESS);
  ByteString Expected = New;
  Expected[2] = FlashCode;
  EXPECT_TRUE(SameBytes(Camera->Flash().first(Expected.size()), Expected));
  EXPECT_EQ(+Info().Entries[0].Version, 0x0105u);
  EXPECT_TRUE(
      Fw().LogHas("[update] start BAE9716C-E96D-6083-96E2-A86DA2AC80F6 payload 00000105 "
                  "value 14010000"));
  EXPECT_TRUE(
      Fw().LogHas("[update] end BAE9716C-E96D-6083-96E2-A86DA2AC80F6 payload 00000105 "
                  "value 00000105"));
  InMachine([&] { ASSERT_EQ(Camera->PowerCycle(), EFI_SUCCESS); });
  EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
}

// The variable write succeeds, yet the update failed: the callback says so.
TEST_F(CameraDriverTest, AFailedUpdateIsTheCallbacksResult) {
  Start(KindKImage(0x2000, 0x0100, 3));
  const UINTN Before = Camera->Requests();
  Camera->Faults().FailFromRequest = Before + 60;
  const EFI_STATUS Status = Apply(Payload({KindKImage(0x2000, 0x0105, 1)}, 0x0105));
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_EQ(+Info().Entries[0].Version, 0x0100u) << "the record keeps the running version";
}

TEST_F(CameraDriverTest, NoRegistrationWithBothCamerasSwitchedOff) {
  Start(KindKImage(0x2000, 0x0100, 3), {0, 0});
  EXPECT_EQ(+Info().Count, 1u);
  EXPECT_FALSE(Fw().LogHas("[update] register"));
  EXPECT_TRUE(Fw().Store().Read(VersionTextVariable, QZ_SETUP_VARIABLE_GUID))
      << "the version text is still written";
}

}  // namespace

namespace {

/// A Realtek module at the rear, as the only camera, updated through its management driver.
// The setup hub's Main formset shows the camera's version in place of its placeholder.
TEST_F(CameraDriverTest, TheVersionIsShownInSetup) {
  Start(KindKImage(0x2000, 0x0100, 3));
  ASSERT_EQ(Fw().Boot({"SetupHubDxe"}), Fake::Ending::Returned);
  InMachine([] { ASSERT_EQ(InstallSignal<QZ_SETUP_CALLBACKS_READY_PROTOCOL>(), EFI_SUCCESS); });
  InMachine([] {
    auto* Formsets = *Locate<QZ_FORMSET_HANDLE_PROTOCOL>();
    const EFI_HII_HANDLE Main = Formsets->GetFormsetHiiHandle(&QZ_MAIN_FORMSET_GUID);
    ASSERT_NE(Main, nullptr);
    bool Shown = false;
    bool Placeholder = false;
    for (EFI_STRING_ID Id = 1; Id < 1000; Id++) {
      const auto Text = HiiGetString(Main, Id, EnglishLanguage);
      Shown = Shown || (Text && Text->Text() == u"Camera : 0100");
      Placeholder = Placeholder || (Text && Text->Text() == u"CAMERA");
    }
    EXPECT_TRUE(Shown);
    EXPECT_FALSE(Placeholder);
  });
}

class RealtekCameraTest : public Fake::FirmwareTest {
 protected:
  RealtekCameraTest() : FirmwareTest("camera.0.port=4\ncamera.0.location=rear\n") {}

  void TearDown() override {
    InMachine([&] { Camera.reset(); });
    FirmwareTest::TearDown();
  }

  void Start(const ByteString& Firmware) {
    CAMERA_SETTINGS Settings;
    Settings.Port = 4;
    Settings.Realtek = true;
    InMachine([&] { Camera = *SunplusCamera::Attach(Settings, Firmware); });
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe", "CameraFirmwareUpdateDxe"}),
              Fake::Ending::Returned);
    Fw().Store().Put(ConfigVariable, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT, {1, 1});
    InMachine([] { ASSERT_EQ(InstallSignal<QZ_FEATURE_START_PROTOCOL>(), EFI_SUCCESS); });
  }

  EFI_STATUS Apply(const ByteString& Data) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      Status = (*Locate<QZ_DEVICE_PAYLOAD_PROTOCOL>())->ApplyPayload(Data.data(), Data.size());
      EXPECT_EQ(HandlesWith<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>().Status(), EFI_NOT_FOUND)
          << "the instance that was used is gone";
    });
    return Status;
  }

  PoolPtr<SunplusCamera> Camera;
};

/// Firmware that announces 1BCF:2B8A with Version, and names the module in its identity trailer.
ByteString RealtekImage(UINT16 Version, UINT8 Seed) {
  ByteString Image = KindKImage(0x1800, Version, Seed);
  CameraImages::PutUfdTrailer(Image, Version);
  return Image;
}

ByteString RealtekPayload(const ByteString& Image, UINT32 Version) {
  ByteString Inner;
  Append(Inner, {QZ_CAMERA_IMAGE_TYPE_GUID_A, 32, 0, UINT32(32 + Image.size()), Version});
  Inner.insert(Inner.end(), Image.begin(), Image.end());
  ByteString Outer;
  Append(Outer, {QZ_CAMERA_IMAGE_TYPE_GUID_A, 32, 0, UINT32(32 + Inner.size()), Version});
  Outer.insert(Outer.end(), Inner.begin(), Inner.end());
  return Outer;
}

TEST_F(RealtekCameraTest, TheManagementDriverUpdatesIt) {
  Start(RealtekImage(0x0100, 3));
  const auto Stored = Fw().Store().Read(CameraInfoVariable, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(Stored);
  CAMERA_INFO Found{};
  std::memcpy(&Found, Stored->Data.data(), sizeof(Found));
  EXPECT_EQ(+Found.Entries[0].VendorKind, CAMERA_VENDOR_REALTEK);
  EXPECT_EQ(+Found.Entries[0].Location, CAMERA_LOCATION_REAR);
  EXPECT_TRUE(
      Fw().LogHas("[update] register B58CFC31-3A86-6286-A620-F2A1C6C03AC2 Realtek "
                  "Camera Controller lowest 14010000"));

  const ByteString New = RealtekImage(0x0105, 1);
  EXPECT_EQ(Apply(RealtekPayload(New, 0x0105)), EFI_SUCCESS);
  EXPECT_TRUE(SameBytes(Camera->Flash().first(New.size()), New));
  EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
  const auto After = Fw().Store().Read(CameraInfoVariable, QZ_SETUP_VARIABLE_GUID);
  ASSERT_TRUE(After);
  std::memcpy(&Found, After->Data.data(), sizeof(Found));
  EXPECT_EQ(+Found.Entries[0].Version, 0x0105u);
}

TEST_F(RealtekCameraTest, AnImageForAnotherModuleIsRefused) {
  const ByteString Old = RealtekImage(0x0100, 3);
  Start(Old);
  ByteString Foreign = RealtekImage(0x0106, 2);
  Foreign[Foreign.size() - 12] ^= 1;  // another product id in its trailer
  EXPECT_EQ(Apply(RealtekPayload(Foreign, 0x0106)), EFI_UNSUPPORTED);
  EXPECT_TRUE(SameBytes(Camera->Flash().first(Old.size()), Old));
  EXPECT_FALSE(Fw().LogHas("[update] start")) << "no notice for a refused image";
}

// --- Faults on the way -------------------------------------------------------------------------

TEST_F(CameraDriverTest, EachFailedAllocationOrWriteOnTheUpdateIsSurvived) {
  const ByteString Old = KindKImage(0x2000, 0x0100, 3);
  ByteString New = KindKImage(0x2000, 0x0105, 1);
  SweepFaults({.Arrange =
                   [&] {
                     CAMERA_SETTINGS Settings;
                     Settings.BootFlashCode = FlashCode;
                     ByteString Patched = Old;
                     Patched[2] = FlashCode;
                     InMachine([&] { Camera = *SunplusCamera::Attach(Settings, Patched); });
                     ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
                     Fw().Store().Put(ConfigVariable, QZ_SETUP_VARIABLE_GUID, VARIABLE_NV_BS_RT,
                                      {1, 0});
                   },
               .Drive =
                   [&] {
                     if (FirmwareTest::Start("CameraFirmwareUpdateDxe") != EFI_SUCCESS) {
                       return false;
                     }
                     EFI_STATUS Status = EFI_NOT_STARTED;
                     InMachine([&] {
                       Ignore(InstallSignal<QZ_FEATURE_START_PROTOCOL>());
                       if (const auto Updates = Locate<QZ_DEVICE_PAYLOAD_PROTOCOL>()) {
                         const ByteString Data = Payload({New}, 0x0105);
                         Status = (*Updates)->ApplyPayload(Data.data(), Data.size());
                       }
                     });
                     return Status == EFI_SUCCESS;
                   },
               .Holds =
                   [&] {
                     New[2] = FlashCode;
                     return SameBytes(Camera->Flash().first(New.size()), New);
                   },
               .Release = [&] { InMachine([&] { Camera.reset(); }); }});
}

}  // namespace
