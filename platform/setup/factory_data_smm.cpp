// The factory's SMM handlers: the Feature Byte check and the writes of FactoryConfig and BuildId,
// which setup cannot write itself, and the platform support query of setup's condition flags.
#include "framework/variable.h"
#include "include/machine_description.h"
#include "include/setup_platform.h"
#include "include/variables.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/smm.h"

namespace {

constexpr UINTN FactoryConfigSize = 500;
constexpr UINTN BuildIdSize = 112;

/// The text that the request points to, up to its first zero, within one communication block.
Result<std::span<const CHAR16>> RequestText(const void* Data, UINTN MaxCharacters) {
  for (UINTN Length = 0; Length < MaxCharacters; Length++) {
    const auto Piece = SmmBlockAt(Data, (Length + 1) * sizeof(CHAR16));
    if (!Piece) {
      return EFI_BAD_BUFFER_SIZE;
    }
    const auto* Text = reinterpret_cast<const CHAR16*>(Piece->data());
    if (Text[Length] == 0) {
      return std::span<const CHAR16>(Text, Length);
    }
  }
  return EFI_BAD_BUFFER_SIZE;
}

/// A Feature Byte is a run of two-character codes of letters and digits.
bool IsFeatureByte(std::span<const CHAR16> Text) {
  const auto IsCodeCharacter = [](CHAR16 C) {
    return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z');
  };
  return Text.size() % 2 == 0 && std::ranges::all_of(Text, IsCodeCharacter);
}

EFI_STATUS WriteFactoryText(const CHAR16* Name, std::span<const CHAR16> Text, UINTN Size) {
  std::array<UINT8, FactoryConfigSize> Data{};
  std::memcpy(Data.data(), Text.data(), std::min(Text.size_bytes(), Size - sizeof(CHAR16)));
  Log(u"[factory] %s written", Name);
  return SetVariable({Name, QZ_FACTORY_DATA_VARIABLE_GUID}, VARIABLE_NV_BS_RT,
                     Bytes(Data).first(Size));
}

EFI_STATUS AnswerFactoryData(MutableBytes Message) {
  auto Request = TRY(ReadAt<FACTORY_DATA_SMM_REQUEST>(Message));
  const auto Text = RequestText(Request.Data, FactoryConfigSize / sizeof(CHAR16));
  if (!Text) {
    Request.Status = Text.Status();
  } else if (Request.Kind == FactoryDataCheckFeatureByte) {
    Request.Status = IsFeatureByte(*Text) ? EFI_SUCCESS : EFI_CRC_ERROR;
  } else if (Request.Kind == FactoryDataWriteFactoryConfig) {
    Request.Status = IsFeatureByte(*Text)
                         ? WriteFactoryText(u"FactoryConfig", *Text, FactoryConfigSize)
                         : EFI_CRC_ERROR;
  } else if (Request.Kind == FactoryDataWriteBuildId) {
    Request.Status = WriteFactoryText(u"BuildId", *Text, BuildIdSize);
  } else {
    Request.Status = EFI_UNSUPPORTED;
  }
  std::memcpy(Message.data(), &Request, sizeof(Request));
  return EFI_SUCCESS;
}

/// Byte 1 of the answer tells the forms whether the machine has the platform's support module.
EFI_STATUS AnswerPlatformSupport(MutableBytes Message) {
  if (Message.size() < 2) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Message[1] = MachineDescription().Flag("platform_support_module") ? 1 : 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartFactoryDataSmm() {
  TRY(RegisterSmmHandler(QZ_FACTORY_DATA_SMM_GUID, AnswerFactoryData));
  return RegisterSmmHandler(QZ_PLATFORM_SUPPORT_SMM_GUID, AnswerPlatformSupport);
}
