// The SPI NOR flash parts that Sunplus camera controllers carry, and the opcodes that the
// controller must use for each.
#pragma once

#include "framework/bytes.h"

/// How a flash part is asked for its identity.
enum FLASH_ID_OPCODE : UINT8 {
  FlashReadJedecId = 0x9F,
  FlashReadManufacturerId = 0x90,
  FlashReleasePowerDown = 0xAB,
};

using FlashId = std::array<UINT8, 3>;

/// 0 for a part that is not in the table.
constexpr UINT8 UnknownFlashType = 0;
/// The part whose status register may need the recovery through the SPI command port.
constexpr UINT8 RecoverableFlashType = 41;

struct FLASH_TYPE_ROW {
  UINT8 Opcode;
  FlashId Answer;
  UINT8 Type;
};

/// The rows in the order that decides between answers that two rows share.
std::span<const FLASH_TYPE_ROW> FlashTypeTable();

UINT8 LookupFlashType(const FlashId& Id, UINT8 Opcode);

/// The command set for a flash type: 0 (the default) to 6, or 10.
UINT8 CommandSetForFlashType(UINT8 Type);

/// The twelve opcodes that the controller loads by index 1 to 12, and its mode byte.
struct FLASH_COMMAND_SET {
  std::array<UINT8, 12> Opcodes;
  UINT8 Mode;
};

/// Sets 1 to 6; every other number gives the default set.
const FLASH_COMMAND_SET& FlashCommandSet(UINT8 Set);

/// Whether the part's status register takes two data bytes.
bool HasTwoByteStatus(UINT8 Type);
