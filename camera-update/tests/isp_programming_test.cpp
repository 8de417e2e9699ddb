// Register-level programming and the firmware upgrade download, judged by what the modelled
// controller's NOR flash holds afterwards and by what its boot ROM would start.
#include "camera-update/isp_programming.h"

#include <vector>

#include "camera-update/tests/camera_images.h"
#include "emulation/camera/sunplus_camera.h"
#include "framework/event.h"
#include "tests/fake/test.h"

namespace {

using CameraImages::ByteString;
using CameraImages::KindKImage;
using CameraImages::Pattern;
using CameraModel::CAMERA_SETTINGS;
using CameraModel::SunplusCamera;

constexpr UINT16 ModuleVendor = 0x1BCF;
constexpr UINT16 ModuleProduct = 0x2B8A;

/// The command set of the model's flash part (type 59) is 6, whose table B entry is 5.
constexpr UINT8 KindKFlashCode = 0x05;

CAMERA_SETTINGS KindK() {
  CAMERA_SETTINGS Settings;
  Settings.ChipKind = 'k';
  Settings.BootFlashCode = KindKFlashCode;
  return Settings;
}

class IspProgrammingTest : public Fake::FirmwareTest {
 protected:
  /// Opens the module as the update does and programs Image into it.
  static EFI_STATUS Program(const ByteString& Image, std::vector<UINTN>* Progress = nullptr) {
    ISP_DEVICE Device;
    const auto Probe = OpenIspDevice(Device, ModuleVendor, ModuleProduct);
    if (!Probe) {
      return Probe.Status();
    }
    auto Report = [&](UINTN Completion) {
      if (Progress != nullptr) {
        Progress->push_back(Completion);
      }
    };
    return ProgramCameraImage(Device, Image, Report, false, *Probe, nullptr);
  }

  static ByteString FlashStart(const SunplusCamera& Camera, UINTN Size) {
    return {Camera.Flash().begin(), Camera.Flash().begin() + Size};
  }

  static ByteString Patched(ByteString Image, UINTN Offset, UINT8 Value) {
    Image[Offset] = Value;
    return Image;
  }
};

TEST_F(IspProgrammingTest, KindKGetsThePatchedImageAndStartsIt) {
  const ByteString Old = KindKImage(0x3000, 0x0100, 7);
  const ByteString New = KindKImage(0x1001, 0x0105);
  const ByteString Caller = New;
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(KindK(), Patched(Old, 2, KindKFlashCode));
    ASSERT_FALSE(Camera->InBootMode());
    std::vector<UINTN> Progress;
    EXPECT_EQ(Program(New, &Progress), EFI_SUCCESS);
    EXPECT_EQ(New, Caller) << "the caller's image is not patched";
    // Two sectors for 0x1001 bytes; the third keeps the old image's bytes.
    EXPECT_EQ(FlashStart(*Camera, New.size()), Patched(New, 2, KindKFlashCode));
    EXPECT_TRUE(std::all_of(Camera->Flash().begin() + 0x1001, Camera->Flash().begin() + 0x2000,
                            [](UINT8 Byte) { return Byte == 0xFF; }));
    EXPECT_EQ(Camera->Flash()[0x2000], Old[0x2000]);
    ASSERT_GE(Progress.size(), 3u);
    EXPECT_EQ(std::vector<UINTN>(Progress.end() - 3, Progress.end()),
              (std::vector<UINTN>{98, 99, 100}));
    ASSERT_EQ(Camera->PowerCycle(), EFI_SUCCESS);
    EXPECT_FALSE(Camera->InBootMode());
    EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
  });
}

TEST_F(IspProgrammingTest, PatchesByCommandSet) {
  const struct {
    ChipKind Kind;
    UINT8 Set;
    UINT32 Offset;
    UINT8 Value;
  } Cases[] = {{'k', 0, 2, 0x04},       {'k', 6, 2, 0x05},      {'o', 1, 2, 0x01},
               {'k', 10, 2, 0x04},      {'j', 99, 2, 0x04},     {'h', 0, 0x501F, 0x00},
               {'h', 10, 0x501F, 0x00}, {'h', 6, 0x501F, 0x07}, {'i', 10, 0x6010, 0x01},
               {'i', 5, 0x6010, 0x04}};
  for (const auto& Case : Cases) {
    const auto Patch = CommandSetPatch(Case.Kind, Case.Set);
    ASSERT_TRUE(Patch) << Case.Kind << int(Case.Set);
    EXPECT_EQ(Patch->Offset, Case.Offset) << Case.Kind << int(Case.Set);
    EXPECT_EQ(Patch->Value, Case.Value) << Case.Kind << int(Case.Set);
  }
  EXPECT_EQ(CommandSetPatch('n', 0).Status(), EFI_INVALID_PARAMETER);
}

// A flash of type 74 takes command set 10, which the controller's boot code reads as the default.
TEST_F(IspProgrammingTest, CommandSetTenIsPatchedAsTheDefault) {
  CAMERA_SETTINGS Settings = KindK();
  Settings.FlashId = {0x30, 0x64, 0x78};
  Settings.BootFlashCode = 0x04;
  const ByteString New = KindKImage(0x2000, 0x0105);
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Settings, Patched(KindKImage(0x2000, 0x0100, 3), 2, 0x04));
    EXPECT_EQ(Program(New), EFI_SUCCESS);
    EXPECT_EQ(Camera->Flash()[2], 0x04);
    ASSERT_EQ(Camera->PowerCycle(), EFI_SUCCESS);
    EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
  });
}

TEST_F(IspProgrammingTest, AProtectedFlashIsLeftAlone) {
  CAMERA_SETTINGS Settings = KindK();
  Settings.ProtectPinWired = true;
  Settings.ProtectPins = 0x00;  // bit 2 clear: held protected
  const ByteString Old = Patched(KindKImage(0x2000, 0x0100, 3), 2, KindKFlashCode);
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Settings, Old);
    EXPECT_EQ(Program(KindKImage(0x2000, 0x0105)), EFI_ACCESS_DENIED);
    EXPECT_EQ(FlashStart(*Camera, Old.size()), Old);
  });
  EXPECT_NE(Fw().Screen().Transcript().find("** Device protected."), std::string::npos);
}

// A controller that dies at any request leaves either the old firmware or none that its boot ROM
// would start, never a half-written image marked as whole, and the run ends in failure.
TEST_F(IspProgrammingTest, AControllerFailingAtAnyStepIsNeverLeftBootableHalfWritten) {
  const ByteString Old = Patched(KindKImage(0x2000, 0x0100, 3), 2, KindKFlashCode);
  const ByteString New = KindKImage(0x2000, 0x0105);
  const ByteString Expected = Patched(New, 2, KindKFlashCode);
  UINTN Requests = 0;
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(KindK(), Old);
    ASSERT_EQ(Program(New), EFI_SUCCESS);
    Requests = Camera->Requests();
  });
  ASSERT_GT(Requests, 100u);
  for (UINTN Failing = 1; Failing <= Requests; Failing++) {
    SCOPED_TRACE(testing::Message() << "failing from request " << Failing);
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(KindK(), Old);
      Camera->Faults().FailFromRequest = Failing;
      const EFI_STATUS Status = Program(New);
      const ByteString Flash = FlashStart(*Camera, Old.size());
      EXPECT_TRUE(EFI_ERROR(Status));
      if (Camera->HasBootableFirmware()) {
        EXPECT_TRUE(Flash == Old || Flash == Expected);
      }
    });
    if (HasFailure()) {
      break;
    }
  }
}

// One lost request is made good by the recovery pass.
TEST_F(IspProgrammingTest, ASingleFailedRequestIsRecovered) {
  const ByteString New = KindKImage(0x2000, 0x0105);
  for (const UINTN Failing : {40u, 200u, 400u}) {
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(
          KindK(), Patched(KindKImage(0x2000, 0x0100, 3), 2, KindKFlashCode));
      Camera->Faults().FailRequest = Failing;
      EXPECT_EQ(Program(New), EFI_SUCCESS) << Failing;
      EXPECT_EQ(FlashStart(*Camera, New.size()), Patched(New, 2, KindKFlashCode)) << Failing;
    });
  }
}

// DFU 1.1: a run-time interface is detached and found again; blocks go while the device is idle,
// an empty block ends the download, and a last piece of exactly the identity trailer stays home.
ByteString UfdImage(UINTN Body, UINT16 Version) {
  ByteString Image = Pattern(Body + 16, 9);
  CameraImages::PutUfdTrailer(Image, Version);
  return Image;
}

CAMERA_SETTINGS DfuModule(UINT8 Protocol, UINTN Busy = 1) {
  CAMERA_SETTINGS Settings;
  Settings.ChipKind = 'q';
  Settings.DfuProtocol = Protocol;
  Settings.DfuBusyAnswers = Busy;
  Settings.BootProductId = ModuleProduct;
  return Settings;
}

TEST_F(IspProgrammingTest, DfuDownloadsEveryBlockThroughBusyAnswers) {
  const struct {
    UINT8 Protocol;
    UINTN Busy;
    UINTN Body;
  } Cases[] = {{1, 1, 8192}, {1, 4, 8192 + 100}, {2, 2, 4096 - 16}, {2, 0, 3 * 4096}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "protocol " << int(Case.Protocol) << ", " << Case.Body);
    const ByteString Image = UfdImage(Case.Body, 0x0105);
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(DfuModule(Case.Protocol, Case.Busy), {});
      const UINTN RestartsBefore = Camera->Restarts();
      EXPECT_EQ(Program(Image), EFI_SUCCESS);
      EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
      const bool TrailerKept = Image.size() % 4096 == 16;
      const ByteString Sent(Image.begin(), Image.end() - (TrailerKept ? 16 : 0));
      EXPECT_EQ(FlashStart(*Camera, Sent.size()), Sent);
      EXPECT_EQ(Camera->Flash()[Sent.size()], 0xFF);
      // Run-time: detached into DFU mode, and out again at the end.
      EXPECT_EQ(Camera->Restarts() - RestartsBefore, Case.Protocol == 1 ? 2u : 1u);
    });
  }
}

TEST_F(IspProgrammingTest, DfuFailsOnAnErrorOrAnEarlyEnd) {
  for (const bool Early : {false, true}) {
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(DfuModule(2), {});
      Camera->Faults().DfuErrorState = !Early;
      Camera->Faults().DfuIdleEarly = Early;
      EXPECT_EQ(Program(UfdImage(3 * 4096, 0x0105)), EFI_DEVICE_ERROR) << Early;
      EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
    });
  }
}

TEST_F(IspProgrammingTest, DfuRefusedWhenUpdatesStayDisabled) {
  CAMERA_SETTINGS Settings = DfuModule(1);
  Settings.DfuUpdateEnabled = false;
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Settings, {});
    EXPECT_EQ(Program(UfdImage(4096, 0x0105)), EFI_WRITE_PROTECTED);
    EXPECT_EQ(CurrentTpl(), TPL_APPLICATION);
  });
}

}  // namespace
