// Only the parts that this driver is known to meet are listed; an unknown part gets the default
// command set.
#include "camera-update/flash_types.h"

namespace {

constexpr FLASH_TYPE_ROW Rows[] = {
    {FlashReadManufacturerId, {0xC2, 0x05, 0xC2}, 1},
    {FlashReadManufacturerId, {0xBF, 0x48, 0xBF}, 63},
    {FlashReleasePowerDown, {0x9D, 0x7B, 0x7F}, 66},
    {FlashReadJedecId, {0xC2, 0x22, 0x10}, 61},
    {FlashReadJedecId, {0xC2, 0x20, 0x10}, 59},
    {FlashReadJedecId, {0xC2, 0x22, 0x11}, 60},
    {FlashReadJedecId, {0x1F, 0x65, 0x00}, 67},
    {FlashReadJedecId, {0x00, 0x62, 0x06}, 33},
    {FlashReadJedecId, {0xA1, 0x28, 0x13}, RecoverableFlashType},
};

/// Whatever the opcode, this answer names one part.
constexpr FlashId AnyOpcodeAnswer = {0x30, 0x64, 0x78};
constexpr UINT8 AnyOpcodeType = 74;

constexpr FLASH_COMMAND_SET DefaultSet = {
    {0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0x00};

constexpr FLASH_COMMAND_SET Sets[] = {
    // 1: programming with automatic address increment.
    {{0x03, 0xFF, 0x05, 0x06, 0x04, 0x20, 0x52, 0x60, 0x02, 0xAF, 0x50, 0x01}, 0x01},
    {{0x03, 0x0B, 0x05, 0x06, 0x04, 0xD7, 0xD8, 0xC7, 0x02, 0xFF, 0xFF, 0x01}, 0x00},
    DefaultSet,
    DefaultSet,
    DefaultSet,
    {DefaultSet.Opcodes, 0x02},
};

}  // namespace

std::span<const FLASH_TYPE_ROW> FlashTypeTable() { return Rows; }

UINT8 LookupFlashType(const FlashId& Id, UINT8 Opcode) {
  for (const FLASH_TYPE_ROW& Row : Rows) {
    if (Row.Opcode == Opcode && Row.Answer == Id) {
      return Row.Type;
    }
  }
  return Id == AnyOpcodeAnswer ? AnyOpcodeType : UnknownFlashType;
}

UINT8 CommandSetForFlashType(UINT8 Type) {
  if (Type >= 59 && Type <= 62) {
    return 6;
  }
  if (Type == 63) {
    return 1;
  }
  if (Type >= 64 && Type <= 66) {
    return 2;
  }
  if (Type == 67) {
    return 5;
  }
  if (Type >= 68 && Type <= 72) {
    return 3;
  }
  if (Type == 73) {
    return 4;
  }
  return Type == AnyOpcodeType ? 10 : 0;
}

const FLASH_COMMAND_SET& FlashCommandSet(UINT8 Set) {
  return Set >= 1 && Set <= std::size(Sets) ? Sets[Set - 1] : DefaultSet;
}

bool HasTwoByteStatus(UINT8 Type) {
  constexpr UINT8 TwoByteTypes[] = {2, 24, 28, 29, 30, 31, 42, 43, 55, 56};
  return std::ranges::contains(TwoByteTypes, Type);
}
