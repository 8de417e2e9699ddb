// The QR encoder judged by an independent decoder: every version in every mode, filled to the last
// character that it holds, must read back with zbarimg. The image form is checked byte by byte.
#include "post-errors/qr_code.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "post-errors/tests/zbar.h"
#include "tests/fake/test.h"

namespace {

namespace fs = std::filesystem;

/// The symbol as a grey-scale image, four pixels a module, inside the quiet zone.
void WritePgm(const fs::path& File, std::span<const UINT8> Symbol) {
  constexpr UINTN Scale = 4;
  const UINTN Side = (Symbol[0] + 2 * QrQuietZone) * Scale;
  std::ofstream Out(File, std::ios::binary);
  Out << "P5\n" << Side << " " << Side << "\n255\n";
  for (UINTN Y = 0; Y < Side; Y++) {
    for (UINTN X = 0; X < Side; X++) {
      const UINTN Column = X / Scale;
      const UINTN Row = Y / Scale;
      const bool Inside = Column >= QrQuietZone && Row >= QrQuietZone &&
                          Column - QrQuietZone < Symbol[0] && Row - QrQuietZone < Symbol[0];
      const bool Dark = Inside && IsQrModuleDark(Symbol, Column - QrQuietZone, Row - QrQuietZone);
      Out.put(Dark ? char(0) : char(255));
    }
  }
}

std::span<const UINT8> BytesOf(const std::string& Text) {
  return {reinterpret_cast<const UINT8*>(Text.data()), Text.size()};
}

UINTN VersionOf(std::span<const UINT8> Symbol) { return (Symbol[0] - 17) / 4; }

/// Count characters of one mode's alphabet, in turn.
std::string TextOf(QrMode Mode, UINTN Count) {
  static const std::string Alphabets[] = {
      "0123456789",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:0123456789",
      "https://help.example.com/startup?code=f0858003&lang=en-us",
  };
  const std::string& Alphabet = Alphabets[static_cast<int>(Mode)];
  std::string Text;
  for (UINTN Index = 0; Index < Count; Index++) {
    Text += Alphabet[Index % Alphabet.size()];
  }
  return Text;
}

/// The most characters of a mode that the version holds, found through the encoder's choice.
UINTN CapacityOf(QrMode Mode, UINT8 Version) {
  UINTN Count = 0;
  while (true) {
    const auto Chosen = ChooseQrVersion(BytesOf(TextOf(Mode, Count + 1)));
    if (!Chosen || *Chosen > Version) {
      return Count;
    }
    Count++;
  }
}

TEST(QrSymbolTest, FormatAndVersionWordsAreTheStandardOnes) {
  // Level L with masks 0 to 7, and versions 7 and 40, as the standard's tables give them.
  constexpr UINT16 Format[] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};
  for (UINT8 Mask = 0; Mask < 8; Mask++) {
    EXPECT_EQ(QrFormatBits(Mask), Format[Mask]) << "mask " << int(Mask);
  }
  EXPECT_EQ(QrVersionBits(7), 0x07C94u);
  EXPECT_EQ(QrVersionBits(40), 0x28C69u);
}

TEST(QrSymbolTest, ModeAndVersionFollowTheText) {
  struct Case {
    std::string Text;
    QrMode Mode;
    UINT8 Version;
  };
  const Case Cases[] = {
      {"0123456789", QrMode::Numeric, 1},
      {"", QrMode::Numeric, 1},
      {"HTTPS://HELP.EXAMPLE.COM/HELP/STARTUP", QrMode::Alphanumeric, 2},
      {"https://help.example.com/help/startup", QrMode::Byte, 3},
      {std::string(17, 'a'), QrMode::Byte, 1},
      {std::string(18, 'a'), QrMode::Byte, 2},
  };
  for (const auto& [Text, Mode, Version] : Cases) {
    EXPECT_EQ(ChooseQrMode(BytesOf(Text)), Mode) << Text;
    EXPECT_EQ(*ChooseQrVersion(BytesOf(Text)), Version) << Text;
  }
}

TEST(QrSymbolTest, CapacitiesAreTheStandardOnesAtLevelL) {
  struct Case {
    UINT8 Version;
    UINTN Numeric, Alphanumeric, Byte;
  };
  constexpr Case Cases[] = {
      {1, 41, 25, 17}, {2, 77, 47, 32}, {10, 652, 395, 271}, {40, 7089, 4296, 2953}};
  for (const auto& Row : Cases) {
    EXPECT_EQ(CapacityOf(QrMode::Numeric, Row.Version), Row.Numeric) << int(Row.Version);
    EXPECT_EQ(CapacityOf(QrMode::Alphanumeric, Row.Version), Row.Alphanumeric) << int(Row.Version);
    EXPECT_EQ(CapacityOf(QrMode::Byte, Row.Version), Row.Byte) << int(Row.Version);
  }
  EXPECT_EQ(ChooseQrVersion(BytesOf(TextOf(QrMode::Byte, 2954))).Status(), EFI_DEVICE_ERROR);
}

class QrVersionTest : public testing::TestWithParam<int> {};

TEST_P(QrVersionTest, FullSymbolsOfEveryModeDecode) {
  const auto Version = static_cast<UINT8>(GetParam());
  const TemporaryFolder Folder;
  std::vector<UINT8> Symbol(QrSymbolBufferSize);
  std::vector<UINT8> Work(QrSymbolBufferSize);
  for (const QrMode Mode : {QrMode::Numeric, QrMode::Alphanumeric, QrMode::Byte}) {
    const std::string Text = TextOf(Mode, CapacityOf(Mode, Version));
    SCOPED_TRACE(testing::Message() << "mode " << int(Mode) << ", " << Text.size() << " chars");
    ASSERT_EQ(EncodeQrSymbol(BytesOf(Text), Symbol, Work), EFI_SUCCESS);
    EXPECT_EQ(VersionOf(Symbol), Version);
    const fs::path File = Folder.Path() / ("symbol-" + std::to_string(int(Mode)) + ".pgm");
    WritePgm(File, Symbol);
    EXPECT_EQ(DecodeWithZbar(File), Text);
    if (Version < 40) {
      EXPECT_EQ(*ChooseQrVersion(BytesOf(Text + Text.substr(0, 1))), Version + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllVersions, QrVersionTest, testing::Range(1, 41));

class QrBitmapTest : public Fake::FirmwareTest {
 protected:
  /// Encodes in the machine and renders with the given module shape.
  std::vector<UINT8> Render(const std::string& Text, QR_MODULE_SHAPE Shape) {
    std::vector<UINT8> Image;
    InMachine([&] {
      std::vector<UINT8> Symbol(QrSymbolBufferSize);
      std::vector<UINT8> Work(QrSymbolBufferSize);
      ASSERT_EQ(EncodeQrSymbol(BytesOf(Text), Symbol, Work), EFI_SUCCESS);
      auto Bitmap = RenderQrBitmap(Symbol, Shape);
      ASSERT_TRUE(Bitmap);
      Image.assign(Bitmap->begin(), Bitmap->end());
    });
    return Image;
  }
};

template <class T>
T FieldAt(const std::vector<UINT8>& Image, UINTN Offset) {
  T Value;
  std::memcpy(&Value, Image.data() + Offset, sizeof(T));
  return Value;
}

TEST_F(QrBitmapTest, ImageHasTheFormAndSizeOfTheScreen) {
  const std::string Version3 = TextOf(QrMode::Byte, 40);
  struct Case {
    QR_MODULE_SHAPE Shape;
    INT32 Width, Height;
    UINTN RowLength;
  };
  // N = 37: on tall pixels 3 x 4 modules are not scaled; square ones are scaled by 250 / 37.
  const Case Cases[] = {{{3, 4}, 111, 148, 112}, {{1, 1}, 222, 222, 224}};
  for (const auto& Row : Cases) {
    const auto Image = Render(Version3, Row.Shape);
    ASSERT_EQ(Image.size(), Row.RowLength * Row.Height + QrBitmapPixelOffset);
    EXPECT_EQ(Image[0], 'B');
    EXPECT_EQ(Image[1], 'M');
    EXPECT_EQ(FieldAt<UINT32>(Image, 2), Image.size());
    EXPECT_EQ(FieldAt<UINT32>(Image, 10), QrBitmapPixelOffset);
    EXPECT_EQ(FieldAt<UINT32>(Image, 14), 40u);
    EXPECT_EQ(FieldAt<INT32>(Image, 18), Row.Width);
    EXPECT_EQ(FieldAt<INT32>(Image, 22), Row.Height);
    EXPECT_EQ(FieldAt<UINT16>(Image, 26), 1);
    EXPECT_EQ(FieldAt<UINT16>(Image, 28), 8);
    EXPECT_EQ(FieldAt<UINT32>(Image, 54), 0x00FFFFFFu);
    EXPECT_EQ(FieldAt<UINT32>(Image, 58), 0u);
    EXPECT_EQ(FieldAt<UINT32>(Image, 54 + 4 * 255), 0x0000FF00u);
    // Row padding stays light, and only the two first palette entries are used.
    for (UINTN Pixel = QrBitmapPixelOffset; Pixel < Image.size(); Pixel++) {
      EXPECT_LE(Image[Pixel], 1);
      if ((Pixel - QrBitmapPixelOffset) % Row.RowLength >= UINTN(Row.Width)) {
        EXPECT_EQ(Image[Pixel], 0);
      }
    }
  }
}

TEST_F(QrBitmapTest, ImageReadsUprightAndDecodes) {
  const std::string Address = "https://help.example.com/help/startup";
  const auto Image = Render(Address, {1, 1});
  const auto Width = FieldAt<INT32>(Image, 18);
  const auto Height = FieldAt<INT32>(Image, 22);
  const UINTN Module = Width / (29 + 8);
  // The top-left finder's corner is dark: it is stored in the last rows, four modules in.
  const UINTN TopRow = Height - 1 - 4 * Module;
  EXPECT_EQ(Image[QrBitmapPixelOffset + TopRow * ((Width + 3) & ~3) + 4 * Module], 1);
  EXPECT_EQ(Image[QrBitmapPixelOffset + (Height - 1) * ((Width + 3) & ~3)], 0);

  EXPECT_EQ(DecodeImageWithZbar(Image), Address);
}

TEST_F(QrBitmapTest, EncodingRefusesTooMuchAndSurvivesEveryAllocationFailure) {
  InMachine([] {
    EXPECT_EQ(QrEncodeToBitmap(std::string(QrSymbolBufferSize, '1')).Status(),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(QrEncodeToBitmap(std::string(2954, 'a')).Status(), EFI_DEVICE_ERROR);
    auto Bitmap = QrEncodeToBitmap("https://help.example.com/help/disk");
    EXPECT_TRUE(Bitmap);
  });
  ForEachAllocationFailure([] { return QrEncodeToBitmap("HTTPS://HELP.EXAMPLE.COM").Status(); },
                           [](EFI_STATUS Status) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); });
}

/// A screen as the graphics driver and the display present it: a mode's resolution and the EDID's
/// size in centimetres.
struct PANEL {
  UINT32 Width, Height;
  UINT8 Centimetres[2];
};

/// The graphics output comes first, so that its This finds the panel.
struct ModelledPanel {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop{};
  PANEL Panel;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode{};
  UINT8 Edid[128]{};
  EFI_EDID_DISCOVERED_PROTOCOL Discovered{};
  EFI_HANDLE Handle = nullptr;

  explicit ModelledPanel(PANEL Shown) : Panel(Shown) {
    Edid[0x15] = Shown.Centimetres[0];
    Edid[0x16] = Shown.Centimetres[1];
    Gop.QueryMode = Query;
    Gop.Mode = &Mode;
    Discovered = {sizeof(Edid), Edid};
  }

  void Install() {
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_GRAPHICS_OUTPUT_PROTOCOL::Guid,
                                            EFI_NATIVE_INTERFACE, &Gop),
              EFI_SUCCESS);
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &EFI_EDID_DISCOVERED_PROTOCOL::Guid,
                                            EFI_NATIVE_INTERFACE, &Discovered),
              EFI_SUCCESS);
  }

  static EFI_STATUS Query(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32, UINTN* Size,
                          EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
    const PANEL& Shown = reinterpret_cast<ModelledPanel*>(This)->Panel;
    void* Copy = nullptr;
    TRY(gBS->AllocatePool(EfiBootServicesData, sizeof(**Info), &Copy));
    *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(Copy);
    **Info = {.HorizontalResolution = Shown.Width, .VerticalResolution = Shown.Height};
    *Size = sizeof(**Info);
    return EFI_SUCCESS;
  }
};
static_assert(std::is_standard_layout_v<ModelledPanel>);

TEST_F(QrBitmapTest, ModulesAreTallerOnlyOnPanelsOfClearlyOblongPixels) {
  struct Case {
    const char* Name;
    std::vector<PANEL> Panels;
    UINTN Width, Height;
  };
  const Case Cases[] = {
      {"NoPanel", {}, 1, 1},
      {"SquarePixels", {{1024, 768, {32, 24}}}, 1, 1},
      // 40 x 768 against 39 x 1024: the ratio is 0.77.
      {"PixelsAThirdTaller", {{1024, 768, {40, 39}}}, 3, 4},
      {"PixelsThreeTimesTaller", {{1024, 768, {20, 40}}}, 1, 1},
      {"FirstPanelWithASize", {{1024, 768, {0, 0}}, {1024, 768, {40, 39}}}, 3, 4},
      {"OnlyTheFirstPanelWithASize", {{1024, 768, {32, 24}}, {1024, 768, {40, 39}}}, 1, 1},
  };
  for (const auto& [Name, Panels, Width, Height] : Cases) {
    std::vector<std::unique_ptr<ModelledPanel>> Installed;
    QR_MODULE_SHAPE Shape;
    InMachine([&] {
      for (const PANEL& Panel : Panels) {
        Installed.push_back(std::make_unique<ModelledPanel>(Panel));
        Installed.back()->Install();
      }
      Shape = GetModulePixelShape();
    });
    EXPECT_EQ(Shape.Width, Width) << Name;
    EXPECT_EQ(Shape.Height, Height) << Name;
    Fw().PowerCycle();
  }
}

}  // namespace
