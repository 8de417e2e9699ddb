// The option ROM walk and the capability walk on small ROMs and configuration spaces, among them
// the shapes that once hid a missing image or ran past the end.
#include "graphics-checks/display_pci.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/// One ROM image of Units × 512 bytes with its PCI data structure at 0x1C.
void AddImage(std::vector<UINT8>& Rom, UINT8 CodeType, UINT16 Units, bool Last) {
  const UINTN Start = Rom.size();
  Rom.resize(Start + std::max<UINTN>(Units, 1) * 512);
  UINT8* Image = Rom.data() + Start;
  Image[0] = 0x55, Image[1] = 0xAA, Image[0x18] = 0x1C;
  const UINT8 Data[] = {'P', 'C', 'I', 'R'};
  std::copy(std::begin(Data), std::end(Data), Image + 0x1C);
  Image[0x1C + 0x10] = static_cast<UINT8>(Units),
               Image[0x1C + 0x11] = static_cast<UINT8>(Units >> 8);
  Image[0x1C + 0x14] = CodeType;
  Image[0x1C + 0x15] = Last ? 0x80 : 0;
}

struct RomCase {
  const char* Name;
  std::vector<UINT8> Rom;
  bool Legacy;
  UINT64 LegacySize;
  bool Efi;
  UINT64 EfiSize;
};

std::vector<RomCase> RomCases() {
  std::vector<RomCase> Cases;
  std::vector<UINT8> Both;
  AddImage(Both, 0, 2, false);
  AddImage(Both, 3, 4, true);
  Cases.push_back({"legacy and EFI", Both, true, 1024, true, 2048});

  std::vector<UINT8> LegacyOnly;
  AddImage(LegacyOnly, 0, 1, true);
  Cases.push_back({"a scanned ROM without an EFI image says so", LegacyOnly, true, 512, false, 0});

  std::vector<UINT8> AfterLast;
  AddImage(AfterLast, 3, 1, true);
  AddImage(AfterLast, 0, 1, true);
  Cases.push_back({"nothing after the last image counts", AfterLast, false, 0, true, 512});

  std::vector<UINT8> ZeroLength;
  AddImage(ZeroLength, 0, 0, false);
  Cases.push_back({"an image without a length ends the walk", ZeroLength, false, 0, false, 0});

  std::vector<UINT8> Cut;
  AddImage(Cut, 0, 1, false);
  AddImage(Cut, 3, 1, true);
  Cut.resize(512 + 0x20);
  Cases.push_back({"a data structure past the end is not read", Cut, true, 512, false, 0});

  std::vector<UINT8> Pointer(512);
  Pointer[0] = 0x55, Pointer[1] = 0xAA, Pointer[0x18] = 0xFF, Pointer[0x19] = 0xFF;
  Cases.push_back({"a pointer out of the ROM", Pointer, false, 0, false, 0});
  Cases.push_back({"an empty ROM", {}, false, 0, false, 0});
  return Cases;
}

TEST(OptionRom, FindsTheImagesThatItHolds) {
  for (const RomCase& Case : RomCases()) {
    SCOPED_TRACE(Case.Name);
    const OPTION_ROM_IMAGES Found = ScanOptionRom(Case.Rom);
    EXPECT_EQ(Found.HasLegacy, Case.Legacy);
    EXPECT_EQ(Found.LegacySize, Case.LegacySize);
    EXPECT_EQ(Found.HasEfi, Case.Efi);
    EXPECT_EQ(Found.EfiSize, Case.EfiSize);
  }
}

/// A function's configuration space with a capability list from 0x40.
std::vector<UINT8> Config(std::initializer_list<std::pair<UINT8, UINT8>> Capabilities) {
  std::vector<UINT8> Space(PCI_CONFIG_SIZE);
  Space[0x06] = 0x10;
  Space[0x34] = 0x40;
  UINTN Offset = 0x40;
  for (const auto& [Id, Next] : Capabilities) {
    Space[Offset] = Id;
    Space[Offset + 1] = Next;
    Offset = Next;
  }
  return Space;
}

TEST(PciCapabilities, LtrComesFromTheExpressCapabilityOnly) {
  auto Express = Config({{0x05, 0x60}, {0x10, 0x00}});
  Express[0x60 + 0x24 + 1] = 0x08;  // Device Capabilities 2 bit 11
  Express[0x60 + 0x28 + 1] = 0x04;  // Device Control 2 bit 10
  EXPECT_EQ(FindPciCapability(Express, PCI_CAPABILITY_EXPRESS), 0x60U);
  const LTR_BITS Ltr = ReadLtrBits(Express);
  EXPECT_TRUE(Ltr.Supported);
  EXPECT_TRUE(Ltr.Enabled);

  // Without the capability the header's own bytes at 0x24 and 0x28 are not taken for it.
  auto Plain = Config({{0x05, 0x00}});
  Plain[0x25] = 0xFF, Plain[0x29] = 0xFF;
  const LTR_BITS None = ReadLtrBits(Plain);
  EXPECT_FALSE(None.Supported);
  EXPECT_FALSE(None.Enabled);
}

TEST(PciCapabilities, TheWalkEndsOnLoopsAndBadPointers) {
  EXPECT_EQ(FindPciCapability(Config({{0x05, 0x50}, {0x09, 0x40}}), 0x10), std::nullopt);
  auto NoList = Config({{0x10, 0x00}});
  NoList[0x06] = 0;
  EXPECT_EQ(FindPciCapability(NoList, 0x10), std::nullopt);
  auto Unset = Config({{0x10, 0x00}});
  Unset[0x34] = 0xFF;
  EXPECT_EQ(FindPciCapability(Unset, 0x10), std::nullopt);
  // The capability's registers lie past the 256 bytes.
  auto Late = Config({{0x05, 0xF0}, {0x10, 0x00}});
  EXPECT_FALSE(ReadLtrBits(Late).Supported);
}

}  // namespace
