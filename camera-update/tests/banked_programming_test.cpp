// Controllers with banks: the secure header of kinds 'p' and 'q', checked against a signature
// made with a key of the test signer, and the control sector of two-bank kind 'n' controllers.
// The modelled controller's flash is the judge, and Python's hashlib the judge of its digest.
#include <vector>

#include "camera-update/isp_programming.h"
#include "camera-update/tests/camera_images.h"
#include "camera-update/tests/test_signer.h"
#include "emulation/camera/sunplus_camera.h"
#include "tests/fake/test.h"

namespace {

using CameraImages::Pattern;
using CameraImages::PutDescriptor;
using CameraModel::CAMERA_SETTINGS;
using CameraModel::SunplusCamera;
using TestSigner::ByteString;

constexpr UINT16 ModuleVendor = 0x1BCF;
constexpr UINT16 ModuleProduct = 0x2B8A;

void PutBigEndian(ByteString& Data, UINTN Offset, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; Index++) {
    Data[Offset + Index] = static_cast<UINT8>(Value >> (24 - 8 * Index));
  }
}

// The secure header: two banks of 44 bytes from offset 12, big-endian.
struct BANK {
  UINT32 Version;
  UINT32 Start;
};

void PutHeader(ByteString& Data, UINT8 Active, BANK First, BANK Second) {
  std::fill(Data.begin(), Data.begin() + 100, 0x00);
  Data[0] = 0x95;
  Data[1] = 0x28;
  PutBigEndian(Data, 2, 1);
  Data[6] = 2;
  Data[7] = Active;
  for (const auto& [Index, Bank] : {std::pair{0, First}, std::pair{1, Second}}) {
    const UINTN Entry = 12 + 44 * Index;
    PutBigEndian(Data, Entry, Bank.Version);
    PutBigEndian(Data, Entry + 4, Bank.Start);
    PutBigEndian(Data, Entry + 8, 1);
    std::fill_n(Data.begin() + Entry + 12, 32, 0xFF);
  }
}

constexpr UINT32 BankA = 0x10000;
constexpr UINT32 BankB = 0x20000;
constexpr UINTN SignedBase = 0x3000;
constexpr UINTN SignedLength = 0x1800;
constexpr UINTN ProperLength = 0x5000;

/// A controller whose second bank is active with version 6.
ByteString SecureFlash() {
  ByteString Flash(0x40000, 0xFF);
  ByteString Sector(4096, 0xFF);
  PutHeader(Sector, 1, {5, BankA}, {6, BankB});
  std::copy(Sector.begin(), Sector.end(), Flash.begin());
  ByteString Old = Pattern(0x2000, 3);
  PutDescriptor(Old, 0x400, 0x0100);
  std::copy(Old.begin(), Old.end(), Flash.begin() + BankB);
  return Flash;
}

/// The image proper (without its trailer): a secure header, the fields at 0x3000 + 288 and the
/// firmware, whose signed part is 0x1800 bytes from 0x3000.
ByteString SecureImage(UINT32 Version) {
  ByteString Image = Pattern(ProperLength, 9);
  PutHeader(Image, 0xFF, {Version, BankA}, {Version, BankB});
  PutBigEndian(Image, SignedBase + 0x128, 0x1000);  // boot length
  PutBigEndian(Image, SignedBase + 0x12C, SignedLength);
  PutBigEndian(Image, SignedBase + 0x130, Version);
  PutBigEndian(Image, SignedBase + 0x134, 0);
  PutDescriptor(Image, SignedBase + 0x400, 0x0105);
  return Image;
}

/// The payload whose triples name each digest byte.
ByteString DigestPayload(Bytes Digest) {
  ByteString Payload(150, 0x00);
  for (UINTN Index = 0; Index < 32; Index++) {
    Payload[3 * Index] = 0x5A;
    Payload[3 * Index + 1] = Digest[Index];
    Payload[3 * Index + 2] = static_cast<UINT8>(Index);
  }
  return Payload;
}

class BankedProgrammingTest : public Fake::FirmwareTest {
 protected:
  static void SetUpTestSuite() {
    const ByteString Good = SecureImage(7);
    const ByteString Signed(Good.begin() + SignedBase, Good.begin() + SignedBase + SignedLength);
    const ByteString Bank(Good.begin() + SignedBase, Good.end());
    const auto Answers = TestSigner::AskSigner(
        {"key", "hash " + TestSigner::Hex(Signed), "hash " + TestSigner::Hex(Bank)});
    Key = TestSigner::KeyFrom(Answers[0]);
    SignedDigest = TestSigner::FromHex(Answers[1]);
    const auto Trailers =
        TestSigner::AskSigner({"key", "sign " + TestSigner::Hex(DigestPayload(SignedDigest)),
                               "sign " + TestSigner::Hex(DigestPayload(ByteString(32, 0x11)))});
    // Each run of the signer has its own key: the trailers come with theirs.
    TrailerKey = TestSigner::KeyFrom(Trailers[0]);
    GoodTrailer = TestSigner::FromHex(Trailers[1]);
    WrongTrailer = TestSigner::FromHex(Trailers[2]);
  }

  static ByteString WithTrailer(ByteString Image, const ByteString& Trailer) {
    Image.insert(Image.end(), Trailer.begin(), Trailer.end());
    return Image;
  }

  static EFI_STATUS Program(const ByteString& Image, const CAMERA_SIGNER_KEY* Signer,
                            std::vector<UINTN>* Reported = nullptr) {
    ISP_DEVICE Device;
    const auto Probe = OpenIspDevice(Device, ModuleVendor, ModuleProduct);
    if (!Probe) {
      return Probe.Status();
    }
    return ProgramCameraImage(
        Device, Image,
        [&](UINTN Completion) {
          if (Reported != nullptr) {
            Reported->push_back(Completion);
          }
        },
        false, *Probe, Signer);
  }

  static CAMERA_SETTINGS Secure() {
    CAMERA_SETTINGS Settings;
    Settings.ChipKind = 'q';
    Settings.FlashSize = 0x40000;
    Settings.FlashProtected = true;
    Settings.BootProductId = ModuleProduct;
    return Settings;
  }

  static inline CAMERA_SIGNER_KEY Key;
  static inline CAMERA_SIGNER_KEY TrailerKey;
  static inline ByteString SignedDigest;
  static inline ByteString GoodTrailer;
  static inline ByteString WrongTrailer;
};

TEST_F(BankedProgrammingTest, ASignedImageGoesIntoTheNextBankAndBecomesActive) {
  const ByteString Image = SecureImage(7);
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Secure(), SecureFlash());
    ASSERT_EQ(Camera->Identity().BcdDevice, 0x0100);
    std::vector<UINTN> Reported;
    EXPECT_EQ(Program(WithTrailer(Image, GoodTrailer), &TrailerKey, &Reported), EFI_SUCCESS);
    // The bank's blocks move the progress on from 5 %, one report a block.
    EXPECT_GT(std::ranges::count_if(Reported, [](UINTN C) { return C > 5 && C < 95; }), 2);
    const Bytes Flash = Camera->Flash();
    EXPECT_EQ(Flash[7], 0) << "bank 0 follows the active bank 1";
    EXPECT_EQ(Flash[12 + 3], 7) << "the new bank's version";
    EXPECT_TRUE(SameBytes(Flash.subspan(BankA, ProperLength - SignedBase),
                          Bytes(Image).subspan(SignedBase)));
    // The controller keeps the digest that the signature named, which hashlib finds over the
    // written bank.
    EXPECT_TRUE(SameBytes(Flash.subspan(12 + 12, 32), SignedDigest));
    EXPECT_TRUE(
        SameBytes(Flash.subspan(BankB, 0x2000), Bytes(SecureFlash()).subspan(BankB, 0x2000)))
        << "the previous bank is untouched";
    EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105) << "restarted into the new bank";
  });
}

// Every refusal comes before the first write: the flash is as it was, byte for byte.
TEST_F(BankedProgrammingTest, RefusalsWriteNothing) {
  ByteString BadHeader = SecureFlash();
  BadHeader[7] = 2;  // an active bank beyond the bank count
  const struct {
    const char* Case;
    ByteString Image;
    const CAMERA_SIGNER_KEY* Signer;
    ByteString Flash;
    EFI_STATUS Expected;
  } Cases[] = {
      {"older than the active bank", WithTrailer(SecureImage(5), GoodTrailer), &TrailerKey,
       SecureFlash(), EFI_SECURITY_VIOLATION},
      {"signature of another digest", WithTrailer(SecureImage(7), WrongTrailer), &TrailerKey,
       SecureFlash(), EFI_SECURITY_VIOLATION},
      {"another signer", WithTrailer(SecureImage(7), GoodTrailer), &Key, SecureFlash(),
       EFI_SECURITY_VIOLATION},
      {"no signer's key in the build", WithTrailer(SecureImage(7), GoodTrailer), nullptr,
       SecureFlash(), EFI_SECURITY_VIOLATION},
      {"active bank beyond the count", WithTrailer(SecureImage(7), GoodTrailer), &TrailerKey,
       BadHeader, EFI_VOLUME_CORRUPTED},
  };
  for (const auto& Case : Cases) {
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(Secure(), Case.Flash);
      EXPECT_EQ(Program(Case.Image, Case.Signer), Case.Expected) << Case.Case;
      EXPECT_TRUE(SameBytes(Camera->Flash(), Case.Flash)) << Case.Case;
    });
  }
}

/// A controller whose first sector holds the old header with its length field set.
ByteString OldHeaderFlash() {
  ByteString Flash(0x40000, 0xFF);
  ByteString Old = Pattern(0x3000, 6);
  Old[256] = 0x95;
  Old[257] = 0x27;
  PutBigEndian(Old, 292, 0x2000 | (1U << 23));
  PutDescriptor(Old, 0x400, 0x0100);
  std::copy(Old.begin(), Old.end(), Flash.begin());
  return Flash;
}

// Such a controller is moved to the banked layout first, and then takes the image into its first
// bank.
TEST_F(BankedProgrammingTest, AnOldHeaderIsMigratedToBanks) {
  const ByteString Image = SecureImage(7);
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Secure(), OldHeaderFlash());
    ASSERT_EQ(Camera->Identity().BcdDevice, 0x0100);
    EXPECT_EQ(Program(WithTrailer(Image, GoodTrailer), &TrailerKey), EFI_SUCCESS);
    const Bytes Now = Camera->Flash();
    EXPECT_EQ(Now[0], 0x95);
    EXPECT_EQ(Now[1], 0x28);
    EXPECT_EQ(Now[7], 0) << "the first bank is active";
    EXPECT_TRUE(SameBytes(Now.subspan(0x100, 0x3000 - 0x1000), Bytes(Image).subspan(0x100, 0x2000)))
        << "the image's header area";
    EXPECT_TRUE(
        SameBytes(Now.subspan(BankA, ProperLength - SignedBase), Bytes(Image).subspan(SignedBase)));
    EXPECT_TRUE(SameBytes(Now.subspan(12 + 12, 32), SignedDigest));
    EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
  });
}

// Kind 'n' with a control sector.

constexpr UINT32 ControlAddress = 0x7000;
constexpr UINT32 BankOne = 0x8000;  // in the default control record

CAMERA_SETTINGS TwoBank() {
  CAMERA_SETTINGS Settings;
  Settings.ChipKind = 'n';
  Settings.TwoBank = true;
  Settings.FlashProtected = true;
  Settings.BootProductId = ModuleProduct;
  return Settings;
}

/// A blank control sector over old bytes where bank 1 goes, which must be erased first.
ByteString TwoBankFlash() {
  ByteString Flash(0x20000, 0xFF);
  const ByteString Old = Pattern(0x4000, 5);
  std::copy(Old.begin(), Old.end(), Flash.begin() + BankOne);
  return Flash;
}

ByteString BankImage(UINTN Size) {
  ByteString Image = Pattern(Size, 1);
  Image[0x100] = 'D';
  Image[0x101] = 'Z';
  Image[0xFA] = 1;
  PutDescriptor(Image, 0x400, 0x0105);
  return Image;
}

TEST_F(BankedProgrammingTest, ABankImageOnABlankControlSector) {
  const ByteString Image = BankImage(0x3000);
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(TwoBank(), TwoBankFlash());
    ASSERT_TRUE(Camera->InBootMode());
    EXPECT_EQ(Program(Image, nullptr), EFI_SUCCESS);
    const Bytes Flash = Camera->Flash();
    EXPECT_TRUE(SameBytes(Flash.subspan(BankOne, Image.size()), Image));
    EXPECT_EQ(Flash[BankOne + Image.size()], Pattern(0x4000, 5)[Image.size()])
        << "beyond the image the old bytes stay";
    EXPECT_EQ(Flash[ControlAddress], 'C');
    EXPECT_EQ(Flash[ControlAddress + 0x41], 1) << "active bank";
    const UINT8 Identity[] = {0xCF, 0x1B, 0x8A, 0x2B, 0x05, 0x01};
    EXPECT_TRUE(SameBytes(Flash.subspan(ControlAddress + 0x28, 6), Identity));
    ASSERT_EQ(Camera->PowerCycle(), EFI_SUCCESS);
    EXPECT_FALSE(Camera->InBootMode());
    EXPECT_EQ(Camera->Identity().BcdDevice, 0x0105);
  });
}

TEST_F(BankedProgrammingTest, AVerificationDifferenceRestoresTheDefaultRecord) {
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(TwoBank(), TwoBankFlash());
    Camera->Faults().StuckAddress = BankOne + 0x2001;
    EXPECT_EQ(Program(BankImage(0x3000), nullptr), EFI_INVALID_PARAMETER);
    const Bytes Flash = Camera->Flash();
    EXPECT_EQ(Flash[ControlAddress], 'C');
    EXPECT_EQ(Flash[ControlAddress + 0x41], 0) << "the default record names no bank";
    EXPECT_EQ(Flash[BankOne + 0x100], 0xFF) << "the half-written bank keeps no marker";
    EXPECT_FALSE(Camera->HasBootableFirmware());
  });
}

// The unit's calibration moves into an image that has room for it, from the bank that the control
// sector names; a blank control sector, whose default record names none, gives nothing.
TEST_F(BankedProgrammingTest, TheCalibrationComesFromTheNamedBank) {
  ByteString Image = BankImage(0x4000);
  Image[0x3C00] = 'x';
  Image[0x3C01] = 'd';
  Image[0x3C02] = '0';
  ByteString Blank = TwoBankFlash();
  constexpr UINTN Calibration = BankOne + 0x3000;
  Blank[Calibration + 0xC00] = '0';
  Blank[Calibration + 0xC01] = 'd';
  Blank[Calibration + 0xC02] = 'x';
  ByteString Named = Blank;
  std::fill_n(Named.begin() + ControlAddress, 4096, 0xFF);
  Named[ControlAddress] = 'C';
  Named[ControlAddress + 1] = 'Y';
  Named[ControlAddress + 0x41] = 1;
  PutBigEndian(Named, ControlAddress + 0x60, 1);
  PutBigEndian(Named, ControlAddress + 0x64, BankOne);
  PutBigEndian(Named, ControlAddress + 0x68, 1);
  ByteString Carried = Image;
  std::copy_n(Blank.begin() + Calibration, 0x900, Carried.begin() + 0x3000);
  std::copy_n(Blank.begin() + Calibration + 0xC00, 3, Carried.begin() + 0x3C00);
  const struct {
    const char* Case;
    const ByteString& Flash;
    const ByteString& Expected;
  } Cases[] = {{"blank control sector", Blank, Image}, {"bank 1 named", Named, Carried}};
  for (const auto& Case : Cases) {
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(TwoBank(), Case.Flash);
      EXPECT_EQ(Program(Image, nullptr), EFI_SUCCESS) << Case.Case;
      EXPECT_TRUE(SameBytes(Camera->Flash().subspan(BankOne, Image.size()), Case.Expected))
          << Case.Case;
    });
  }
}

// Kind 'n' compares its own version byte with the image's before it switches: newer refuses the
// image, equal only leaves the mode, older enters it; either way the controller is found again
// and programming enabled.
TEST_F(BankedProgrammingTest, TheModeSwitchFollowsTheVersionByte) {
  constexpr UINT8 ControllerVersion = 0x80;  // register 0x20D9 of a two-bank controller
  const struct {
    UINT8 ImageVersion;
    EFI_STATUS Status;
    UINT8 LeaveCommand;
    UINT8 ModeCommand;
  } Cases[] = {{0x7F, EFI_ACCESS_DENIED, 0x00, 0x00},
               {0x80, EFI_SUCCESS, 0x78, 0x00},
               {0x81, EFI_SUCCESS, 0x00, 0x5A}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "image version byte " << int(Case.ImageVersion));
    ByteString Image = Pattern(0xB000, 3);
    for (const UINTN Marker : {0x100, 0x7000}) {
      Image[Marker] = 'C';
      Image[Marker + 1] = 'Y';
    }
    Image[0x8100] = 'D';
    Image[0x8101] = 'Z';
    std::copy_n("PRO", 3, Image.begin() + 0x6000);
    Image[0x6003] = Case.ImageVersion;
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(TwoBank(), TwoBankFlash());
      ASSERT_EQ(Camera->Register(0x20D9), ControllerVersion);
      Camera->SetChipValue(0x806000, UINT32('P') << 24 | UINT32('R') << 16 | UINT32('O') << 8);
      EXPECT_EQ(Program(Image, nullptr), Case.Status);
      EXPECT_EQ(Camera->Register(0x20DA), Case.LeaveCommand);
      EXPECT_EQ(Camera->Register(0x20D8), Case.ModeCommand);
      EXPECT_EQ(Camera->Register(0x041D), EFI_ERROR(Case.Status) ? 0 : 1);
      if (!EFI_ERROR(Case.Status)) {
        EXPECT_TRUE(
            SameBytes(Camera->Flash().subspan(BankOne, 0x3000), Bytes(Image).subspan(0x8000)));
      }
    });
  }
}

// A single-area controller that passes through the two-bank sequence boots from the same marker
// bytes, so it gets them back.
TEST_F(BankedProgrammingTest, ASingleAreaControllerGetsItsMarkerBack) {
  CAMERA_SETTINGS Settings = TwoBank();
  Settings.TwoBank = false;
  ByteString Flash(0x20000, 0xFF);
  // Sector 7 holds firmware bytes, not a control record, that name bank 1 at 0 as usable.
  ByteString Sector = Pattern(4096, 2);
  Sector[0x41] = 0;
  PutBigEndian(Sector, 0x64, 0);
  Sector[0x6B] = 1;
  std::copy(Sector.begin(), Sector.end(), Flash.begin() + ControlAddress);
  ByteString Image = Pattern(0x3000, 4);
  Image[0] = 0x20;
  Image[0x100] = 'C';
  Image[0x101] = 'Y';
  InMachine([&] {
    auto Camera = *SunplusCamera::Attach(Settings, Flash);
    Camera->SetRegister(0x20D9, 0x80);
    EXPECT_EQ(Program(Image, nullptr), EFI_SUCCESS);
    EXPECT_TRUE(SameBytes(Camera->Flash().first(Image.size()), Image));
    EXPECT_TRUE(Camera->HasBootableFirmware());
  });
}

}  // namespace

namespace {

// A controller that dies at any request starts its previous firmware, or none, or the new one
// whole: never a half-written bank.
TEST_F(BankedProgrammingTest, AControllerFailingAtAnyStepIsNeverLeftBootableHalfWritten) {
  const ByteString Secured = SecureImage(7);
  const ByteString Banked = BankImage(0x3000);
  const struct {
    const char* Case;
    CAMERA_SETTINGS Settings;
    ByteString Flash;
    ByteString Image;
    UINT32 Start;    ///< Where the new firmware goes.
    Bytes Expected;  ///< What must be there when the controller would start it.
  } Cases[] = {
      {"secure header", Secure(), SecureFlash(), WithTrailer(Secured, GoodTrailer), BankA,
       Bytes(Secured).subspan(SignedBase, SignedLength)},
      {"migration", Secure(), OldHeaderFlash(), WithTrailer(Secured, GoodTrailer), BankA,
       Bytes(Secured).subspan(SignedBase, SignedLength)},
      {"two banks", TwoBank(), TwoBankFlash(), Banked, BankOne, Banked},
  };
  for (const auto& Case : Cases) {
    UINTN Requests = 0;
    InMachine([&] {
      auto Camera = *SunplusCamera::Attach(Case.Settings, Case.Flash);
      ASSERT_EQ(Program(Case.Image, &TrailerKey), EFI_SUCCESS) << Case.Case;
      Requests = Camera->Requests();
    });
    for (UINTN Failing = 1; Failing <= Requests && !HasFailure(); Failing += 3) {
      SCOPED_TRACE(testing::Message() << Case.Case << ", failing from request " << Failing);
      InMachine([&] {
        auto Camera = *SunplusCamera::Attach(Case.Settings, Case.Flash);
        Camera->Faults().FailFromRequest = Failing;
        // Only a restart at the very end may fail unnoticed, once everything is written.
        const bool Succeeded = !EFI_ERROR(Program(Case.Image, &TrailerKey));
        const Bytes Flash = Camera->Flash();
        if (Succeeded || (Camera->HasBootableFirmware() && !SameBytes(Flash, Case.Flash))) {
          EXPECT_TRUE(SameBytes(Flash.subspan(Case.Start, Case.Expected.size()), Case.Expected));
        }
      });
    }
  }
}

}  // namespace
