#include "platform/log.h"

#include "framework/event.h"
#include "framework/hardware.h"

static void PutByte(unsigned Byte) {
  constexpr UINT16 LineStatusPort = LogPort + 5;
  constexpr UINT8 TransmitterEmpty = 0x20;
  while ((IoRead8(LineStatusPort) & TransmitterEmpty) == 0) {
  }
  IoWrite8(LogPort, static_cast<UINT8>(Byte));
}

static void PutUtf8(CHAR16 Character) {
  // The filler before the wide characters of setup's texts says nothing to a reader of the log.
  if (Character == 0x200B) {
    return;
  }
  if (Character < 0x80) {
    PutByte(Character < u' ' ? u' ' : Character);
    return;
  }
  if (Character < 0x800) {
    PutByte(0xC0 | (Character >> 6));
  } else {
    PutByte(0xE0 | (Character >> 12));
    PutByte(0x80 | ((Character >> 6) & 0x3F));
  }
  PutByte(0x80 | (Character & 0x3F));
}

void LogLine(StringView Pattern, std::initializer_list<FormatArgument> Arguments) {
  const TplScope WholeLine(TPL_HIGH_LEVEL);
  FormatToSink([](CHAR16 Character) { PutUtf8(Character); }, Pattern, Arguments);
  PutByte('\n');
}
