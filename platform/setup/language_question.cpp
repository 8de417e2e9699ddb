// The Select Language question of setup: the platform language follows the choice at once, so that
// setup and the start-up screens speak it from the next time they are drawn.
#include "framework/variable.h"
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr UINT64 SelectLanguageQuestion = 0x3003;

/// In the order of the question's options.
constexpr const CHAR8* Languages[] = {
    "en-US", "de-DE", "es-ES", "it-IT", "fr-FR", "ja-JA", "pt-PT", "da-DA",
    "sv-SV", "nl-BE", "no-NO", "fi-FI", "zh-CN", "zh-TW", "ru-RU",
};

EFI_STATUS SelectLanguage(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != SelectLanguageQuestion || Args->Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Choice = Args->Value->u8;
  if (Choice >= std::size(Languages)) {
    return EFI_INVALID_PARAMETER;
  }
  const AsciiView Tag = Languages[Choice];
  Log(u"[setup] language %a", Tag);
  return SetVariable(PlatformLangVariable, VARIABLE_NV_BS_RT,
                     AsBytes(std::span(Tag.data(), Tag.size() + 1)));
}

}  // namespace

EFI_STATUS RegisterLanguageQuestion() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  return Registry->RegisterHandler(SelectLanguageQuestion, SelectLanguage);
}
