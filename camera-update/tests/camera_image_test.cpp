// Image kinds, identities and secure headers, on images built byte by byte.
#include "camera-update/camera_image.h"

#include <vector>

#include "tests/fake/test.h"

namespace {

/// An image of Size bytes of Fill with bytes put where a test needs them.
class Image {
 public:
  explicit Image(UINTN Size, UINT8 Fill = 0x00) : mBytes(Size, Fill) {}

  Image& Put(UINTN Offset, std::initializer_list<UINT8> Data) {
    std::ranges::copy(Data, mBytes.begin() + Offset);
    return *this;
  }
  Image& Put(UINTN Offset, std::string_view Letters) {
    std::ranges::copy(Letters, mBytes.begin() + Offset);
    return *this;
  }
  Image& Le16(UINTN Offset, UINT16 Value) { return Put(Offset, {UINT8(Value), UINT8(Value >> 8)}); }
  Image& Be16(UINTN Offset, UINT16 Value) { return Put(Offset, {UINT8(Value >> 8), UINT8(Value)}); }
  Image& Be32(UINTN Offset, UINT32 Value) {
    return Put(Offset, {UINT8(Value >> 24), UINT8(Value >> 16), UINT8(Value >> 8), UINT8(Value)});
  }
  Image& Identity(UINTN Offset, CAMERA_IMAGE_INFO Info) {
    return Le16(Offset, Info.VendorId)
        .Le16(Offset + 2, Info.ProductId)
        .Le16(Offset + 4, Info.Version);
  }
  /// A USB 2.x device descriptor of a composite device, as the firmware embeds it.
  Image& Descriptor(UINTN Offset, CAMERA_IMAGE_INFO Info) {
    Put(Offset, {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40});
    return Identity(Offset + 8, Info);
  }
  Image& Cut(UINTN Size) {
    mBytes.resize(Size);
    return *this;
  }

  operator Bytes() const { return mBytes; }
  MutableBytes Data() { return mBytes; }

 private:
  std::vector<UINT8> mBytes;
};

constexpr CAMERA_IMAGE_INFO First{.VendorId = 0x1BCF, .ProductId = 0x2C9A, .Version = 0x0105};
constexpr CAMERA_IMAGE_INFO Second{.VendorId = 0x04F2, .ProductId = 0xB6D2, .Version = 0x0210};

TEST(CameraImageKind, FirstTestThatHoldsWins) {
  const struct {
    const char* What;
    Image Bytes;
    CameraImageKind Kind;
  } Cases[] = {
      {"0x95 0x27 at 256", Image(512).Put(256, {0x95, 0x27}).Put(0, {0x95, 0x28}), 'q'},
      {"secure header, family 0x3E", Image(512, 0xFF).Put(0, {0x95, 0x28}).Put(10, {0x3E}), 't'},
      {"secure header, family 0x41", Image(512).Put(0, {0x95, 0x28}).Put(10, {0x41}), 's'},
      {"secure header, other family", Image(512).Put(0, {0x95, 0x28}).Put(10, {0x3C}), 'u'},
      {"boot block 0x41, check byte right",
       Image(8192).Put(2, {0x41, 0xFF}).Put(4096, {0x95, 0x28}).Put(63, {0x78 ^ 0x41 ^ 0xFF}), 's'},
      {"boot block 0x41, check byte wrong",
       Image(8192).Put(2, {0x41, 0xFF}).Put(4096, {0x95, 0x28}), 'u'},
      {"boot block 0x3E, check byte over 62 bytes",
       Image(8192)
           .Put(2, {0x3E, 0xFF})
           .Put(4096, {0x95, 0x28})
           .Put(61, {0x10})
           .Put(63, {0x78 ^ 0x3E ^ 0xFF ^ 0x10}),
       't'},
      {"0x89 27 IT", Image(256).Put(0, {0x89, 27}).Put(62, "IT"), 'm'},
      {"0x89 27", Image(256).Put(0, {0x89, 27}), 'n'},
      {"0x89 26", Image(256).Put(0, {0x89, 26}), 'o'},
      {"0x89 25", Image(256).Put(0, {0x89, 25}), 'l'},
      {"2630 at 11", Image(256).Put(11, "2630"), 'j'},
      {"head and gap", Image(256).Put(0, {1, 2, 3, 4}).Put(6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 'j'},
      {"0x89 23", Image(256).Put(0, {0x89, 23}), 'g'},
      {"0x89 22", Image(256).Put(0, {0x89, 22}), 'h'},
      {"0x89 22 with 18 at 26497", Image(26498).Put(0, {0x89, 22}).Put(26497, {18}), 'e'},
      {"0x89 38", Image(256).Put(0, {0x89, 38}), 'i'},
      {"18 at 0x8000", Image(0x8001).Put(0x8000, {18}), 'c'},
      {"18 at 46849", Image(46850).Put(46849, {18}), 'd'},
      {"CY at 256", Image(512).Put(256, "CY"), 'k'},
      {"DZ at 256", Image(512).Put(256, "DZ"), 'k'},
      {"CY at 0x6100", Image(0x6102).Put(0x6100, "CY"), 'k'},
      {"CY at 0x6100 behind other bytes", Image(0x6102).Put(256, {1, 0}).Put(0x6100, "CY"), 'u'},
      {"nothing", Image(512), 'u'},
      {"empty", Image(0), 'u'},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(GetImageKind(Case.Bytes), Case.Kind) << Case.What;
  }
}

TEST(ImageInfo, UfdTrailerStatesTheIdentity) {
  Image WithTrailer(64, 0xFF);
  WithTrailer.Put(48,
                  {0x05, 0x01, 0x34, 0x12, 0xCF, 0x1B, 0, 0, 0x55, 0x46, 0x44, 0x10, 0, 0, 0, 0});
  EXPECT_EQ(*ParseCameraImage(WithTrailer),
            (CAMERA_IMAGE_INFO{.VendorId = 0x1BCF, .ProductId = 0x1234, .Version = 0x0105}));

  WithTrailer.Put(59, {0x11});
  EXPECT_EQ(ParseCameraImage(WithTrailer).Status(), EFI_UNSUPPORTED) << "another trailer revision";
  EXPECT_EQ(ParseCameraImage(Image(5)).Status(), EFI_UNSUPPORTED) << "shorter than a trailer";
}

TEST(ImageInfo, EachFamilysPlace) {
  // The table walk: a table at byte 4 x 256, two pointer bytes at byte 5 + the family's index.
  Image KindG =
      Image(0x400).Put(0, {0x89, 23, 0, 0, 0x02, 0x10}).Put(0x200 + 0x10 + 22, {0x03, 0x20});
  KindG.Identity(0x320 + 10, First);
  Image KindI = Image(0x400).Put(0, {0x89, 38, 0, 0, 0x02, 0x00}).Put(0x200 + 26, {0x03, 0x00});
  KindI.Identity(0x300 + 10, Second);
  // Kind 'j' takes its USB 3.0 descriptor, or falls back to the table walk.
  Image KindJ =
      Image(0x2000).Put(11, "2630").Put(0x1800, {0x12, 0x01, 0x00, 0x03, 0xEF, 0x02, 0x01, 0x09});
  KindJ.Identity(0x1808, First);
  Image KindJTable =
      Image(0x400).Put(11, "2630").Put(4, {0x02, 0x00}).Put(0x200 + 26, {0x03, 0x00});
  KindJTable.Identity(0x30A, Second);
  // Kinds 'l', 'n', 'o': a big-endian table pointer at 4; the layout bit picks the fields.
  Image KindNShort =
      Image(0x400).Put(0, {0x89, 27}).Be16(4, 0x100).Be16(0x100, 0x180).Be16(0x116, 0x200);
  KindNShort.Put(0x181, {0x01}).Identity(0x20A, First);
  Image KindOLong =
      Image(0x400).Put(0, {0x89, 26}).Be16(4, 0x100).Be16(0x100, 0x180).Be16(0x116, 0x200);
  KindOLong.Identity(0x21E, Second);
  Image KindD = Image(46864).Put(46849, {18}).Identity(46858, First);
  Image KindE = Image(26512).Put(0, {0x89, 22}).Put(26497, {18}).Identity(26506, Second);
  const Image KindM = Image(256).Put(0, {0x89, 27}).Put(62, "IT");
  Image KindH = Image(0x400).Put(0, {0x89, 22, 0, 0, 0x02, 0x00}).Put(0x200 + 22, {0x03, 0x00});
  KindH.Identity(0x30A, First);

  const struct {
    const char* What;
    const Image& Bytes;
    CAMERA_IMAGE_INFO Info;
  } Cases[] = {
      {"g", KindG, First},          {"i", KindI, Second},
      {"j, USB 3.0", KindJ, First}, {"j, table", KindJTable, Second},
      {"n", KindNShort, First},     {"o", KindOLong, Second},
      {"d", KindD, First},          {"e", KindE, Second},
      {"h", KindH, First},          {"m", KindM, {0x004C, 0x0040, 0x0042}},
  };
  for (const auto& Case : Cases) {
    const auto Info = GetImageInfoFromMarkers(Case.Bytes);
    ASSERT_TRUE(Info) << Case.What;
    EXPECT_EQ(*Info, Case.Info) << Case.What;
  }

  EXPECT_EQ(GetImageInfoFromMarkers(Image(512)).Status(), EFI_UNSUPPORTED);
  EXPECT_EQ(GetImageInfoFromMarkers(Image(0x8001).Put(0x8000, {18})).Status(), EFI_LOAD_ERROR);
}

TEST(ImageInfo, PointersOutsideTheImageAreRefused) {
  const Image Cases[] = {
      Image(0x300)
          .Put(0, {0x89, 23, 0, 0, 0x02, 0x10})
          .Put(0x226, {0xFF, 0xF0}),                                       // record past end
      Image(0x100).Put(0, {0x89, 38, 0, 0, 0xFF, 0xFF}),                   // table past end
      Image(0x200).Put(0, {0x89, 27}).Be16(4, 0xFFF0),                     // linked table
      Image(0x200).Put(0, {0x89, 27}).Be16(4, 0x100).Be16(0x116, 0xFFFF),  // linked record
      Image(0x200).Put(0, {0x89, 25}).Cut(5),                              // cut at byte 4
      Image(46860).Put(46849, {18}),                                       // 'd' cut short
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(GetImageInfoFromMarkers(Case).Status(), EFI_BAD_BUFFER_SIZE);
  }
}

TEST(ImageInfo, KindKTakesTheDescriptorThatByte250Names) {
  Image Single = Image(0x3000).Put(256, "CY").Descriptor(0x800, First).Descriptor(0x1000, Second);
  EXPECT_EQ(*GetImageInfoFromMarkers(Single), First);
  Single.Put(250, {1});
  EXPECT_EQ(*GetImageInfoFromMarkers(Single), Second);
  EXPECT_EQ(*GetImageInfoFromMarkers(Image(0x400).Put(256, "CY")), CAMERA_IMAGE_INFO{})
      << "no descriptor leaves the identity empty";

  // A descriptor whose identity would run past the end is not taken.
  Image CutDescriptor = Image(0x3000).Put(256, "CY");
  CutDescriptor.Put(0x2FF8, {0x12, 0x01, 0x01, 0x02, 0xEF, 0x02, 0x01, 0x40});
  EXPECT_EQ(*GetImageInfoFromMarkers(CutDescriptor), CAMERA_IMAGE_INFO{});

  Image Stated = Image(0x3000).Put(256, "CY").Put(0x2000, "TONY").Identity(0x2088, Second);
  Stated.Descriptor(0x800, First);
  EXPECT_EQ(*GetImageInfoFromMarkers(Stated), Second);
  Stated.Le16(0x208C, 0);
  EXPECT_EQ(*GetImageInfoFromMarkers(Stated), First) << "a zero field sends it to the scan";

  Image Banked =
      Image(0xB000).Put(256, "CY").Put(0x7000, "CY").Put(0x8100, "DZ").Identity(0x7028, First);
  Banked.Put(0xA000, "TONY");
  EXPECT_EQ(*GetImageInfoFromMarkers(Banked), First);
  Banked.Put(0xA000, "TONE").Put(0x80FA, {0}).Descriptor(0x9000, Second);
  EXPECT_EQ(*GetImageInfoFromMarkers(Banked), Second) << "the scan starts at the bank";
}

TEST(ImageInfo, KindQFollowsTheHeadersPointer) {
  Image Plain = Image(0x1000).Put(256, {0x95, 0x27}).Be32(292, 1).Be32(296, 0xF00800);
  Plain.Put(0x800, "TONY").Identity(0x800 + 136, First);
  EXPECT_EQ(*GetImageInfoFromMarkers(Plain), First);

  // Secure kind 3: the fields lie 0x3000 bytes further.
  Image Banked =
      Image(0x4000).Put(0, {0x95, 0x28}).Put(256, {0x95, 0x27}).Be32(0x3000 + 296, 0x3800);
  Banked.Put(0x3800, "TONY").Identity(0x3800 + 136, Second);
  EXPECT_EQ(*GetImageInfoFromMarkers(Banked), Second);

  Image Scanned = Image(0x1000).Put(256, {0x95, 0x27}).Be32(296, 0xFFF00);
  Scanned.Descriptor(0x400, First).Descriptor(0x600, Second);
  EXPECT_EQ(*GetImageInfoFromMarkers(Scanned), Second);
  Scanned.Put(250, {1});
  EXPECT_EQ(*GetImageInfoFromMarkers(Scanned), First);

  EXPECT_EQ(GetImageInfoFromMarkers(Image(0x120).Put(256, {0x95, 0x27})).Status(), EFI_UNSUPPORTED)
      << "no length field";
}

TEST(SecureHeader, KindsBySizeAndFields) {
  const struct {
    const char* What;
    Image Bytes;
    UINT8 Kind;
  } Cases[] = {
      {"0x3000 bytes, no active bank", Image(0x3000).Put(0, {0x95, 0x28}).Put(7, {0xFF}), 2},
      {"0x3001 bytes", Image(0x3001).Put(0, {0x95, 0x28}).Put(7, {0xFF}), 3},
      {"small, active bank 0", Image(0x200).Put(0, {0x95, 0x28}), 3},
      {"old header, length 0", Image(0x200).Put(256, {0x95, 0x27}), 1},
      {"old header, length set", Image(0x200).Put(256, {0x95, 0x27}).Be32(292, 0x800000), 0},
  };
  for (const auto& Case : Cases) {
    const auto Kind = GetSecureImageKind(Case.Bytes);
    ASSERT_TRUE(Kind) << Case.What;
    EXPECT_EQ(*Kind, Case.Kind) << Case.What;
  }
  EXPECT_EQ(GetSecureImageKind(Image(0x200)).Status(), EFI_UNSUPPORTED);
  EXPECT_EQ(GetSecureImageKind(Image(4).Put(0, {0x95, 0x28})).Status(), EFI_UNSUPPORTED);
}

Image BankedImage(UINT8 Count, UINT8 Active) {
  Image Banked = Image(0x4000).Put(0, {0x95, 0x28}).Be32(2, 0x00010002).Put(6, {Count, Active});
  return std::move(Banked.Be32(12, 0x01020304).Be32(16, 0x3000).Be32(20, 1).Be32(56, 0x05060708));
}

TEST(SecureHeader, SwapsTwiceToTheSameBytes) {
  Image Banked = BankedImage(2, 1);
  auto Header = *ReadAt<SECURE_IMAGE_HEADER>(Banked);
  const auto Raw = Header;
  ASSERT_EQ(SwapSecureHeader(Header), EFI_SUCCESS);
  EXPECT_EQ(UINT16{Header.Magic}, 0x9528);
  EXPECT_EQ(UINT32{Header.HeaderVersion}, 0x00010002U);
  EXPECT_EQ(UINT32{Header.Banks[0].FlashStart}, 0x3000U);
  EXPECT_EQ(UINT32{Header.Banks[1].FirmwareVersion}, 0x05060708U);
  ASSERT_EQ(SwapSecureHeader(Header), EFI_SUCCESS);
  EXPECT_TRUE(SameBytes(AsBytes(Header), AsBytes(Raw)));

  Header.BankCount = 3;
  const auto Before = Header;
  EXPECT_EQ(SwapSecureHeader(Header), EFI_VOLUME_CORRUPTED);
  EXPECT_TRUE(SameBytes(AsBytes(Header), AsBytes(Before)));
}

TEST(SecureHeader, ActiveBankVersion) {
  EXPECT_EQ(*GetActiveBankVersion(BankedImage(2, 1)), 0x05060708U);
  EXPECT_EQ(*GetActiveBankVersion(BankedImage(2, 0xFF)), 0x01020304U) << "no active bank: bank 0";
  EXPECT_EQ(GetActiveBankVersion(BankedImage(1, 1)).Status(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(GetActiveBankVersion(BankedImage(7, 0)).Status(), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(*GetActiveBankVersion(Image(0x200).Put(256, {0x95, 0x27})), 0U) << "secure kind 1";
  EXPECT_EQ(*GetActiveBankVersion(Image(0x200)), 0U) << "no secure header";
}

TEST(BootMode, ProductIds) {
  const std::pair<CameraImageKind, UINT16> Cases[] = {
      {'d', 0x0B09}, {'e', 0x0B01}, {'f', 0x2089}, {'g', 0x0B13}, {'h', 0x2082},
      {'i', 0x0B10}, {'k', 0x0B12}, {'l', 0x0B17}, {'o', 0x0B17}, {'p', 0x0B18},
      {'q', 0x0B19}, {'j', 0},      {'u', 0},
  };
  for (const auto& [Kind, ProductId] : Cases) {
    EXPECT_EQ(BootModeProductId(Kind), ProductId) << Kind;
  }
}

}  // namespace
