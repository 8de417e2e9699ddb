// Flash identification and command sets.
#include "camera-update/flash_types.h"

#include "tests/fake/test.h"

namespace {

TEST(FlashType, FirstMatchingRowOfTheOpcode) {
  const struct {
    UINT8 Opcode;
    FlashId Answer;
    UINT8 Type;
  } Cases[] = {
      {0x90, {0xC2, 0x05, 0xC2}, 1},
      {0x90, {0xBF, 0x48, 0xBF}, 63},
      {0xAB, {0x9D, 0x7B, 0x7F}, 66},
      {0x9F, {0xC2, 0x22, 0x10}, 61},
      {0x9F, {0xC2, 0x20, 0x10}, 59},
      {0x9F, {0xC2, 0x22, 0x11}, 60},
      {0x9F, {0x1F, 0x65, 0x00}, 67},
      {0x9F, {0x00, 0x62, 0x06}, 33},
      {0x9F, {0xA1, 0x28, 0x13}, 41},
      {0x9F, {0x30, 0x64, 0x78}, 74},
      {0xAB, {0x30, 0x64, 0x78}, 74},
      // An answer belongs to its opcode's rows only.
      {0x9F, {0xC2, 0x05, 0xC2}, 0},
      {0x90, {0xA1, 0x28, 0x13}, 0},
      {0x9F, {0xFF, 0xFF, 0xFF}, 0},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(LookupFlashType(Case.Answer, Case.Opcode), Case.Type) << int(Case.Type);
  }
}

TEST(FlashType, CommandSets) {
  const std::pair<UINT8, UINT8> Cases[] = {{58, 0},  {59, 6}, {62, 6}, {63, 1}, {64, 2},
                                           {66, 2},  {67, 5}, {68, 3}, {72, 3}, {73, 4},
                                           {74, 10}, {41, 0}, {0, 0}};
  for (const auto& [Type, Set] : Cases) {
    EXPECT_EQ(CommandSetForFlashType(Type), Set) << int(Type);
  }

  const FLASH_COMMAND_SET& AutoIncrement = FlashCommandSet(CommandSetForFlashType(63));
  EXPECT_EQ(AutoIncrement.Mode, 1);
  EXPECT_EQ(AutoIncrement.Opcodes[6], 0x52);
  EXPECT_EQ(FlashCommandSet(2).Opcodes[5], 0xD7);
  EXPECT_EQ(FlashCommandSet(6).Mode, 2);
  EXPECT_EQ(&FlashCommandSet(10), &FlashCommandSet(0)) << "set 10 is the default set";
  EXPECT_EQ(FlashCommandSet(3).Opcodes, FlashCommandSet(0).Opcodes);
}

TEST(FlashType, StatusRegisterWidth) {
  EXPECT_TRUE(HasTwoByteStatus(24));
  EXPECT_TRUE(HasTwoByteStatus(56));
  EXPECT_FALSE(HasTwoByteStatus(25));
  EXPECT_FALSE(HasTwoByteStatus(0));
}

}  // namespace
