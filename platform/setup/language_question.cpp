// The Select Language question of setup: the platform language follows the choice at once, so that
// setup and the start-up screens speak it from the next time they are drawn. The firmware's boot
// manager puts back a language of its own at every start when it does not speak the one chosen,
// so the choice is also kept apart, for the boot flow to restore.
#include <algorithm>
#include <cstring>

#include "framework/variable.h"
#include "include/modules.h"
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr UINT64 SelectLanguageQuestion = 0x3003;
constexpr VariableName ChosenLanguageVariable{u"SetupLanguage", PLATFORM_FILE_GUID};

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
  const Bytes Stored = AsBytes(std::span(Tag.data(), Tag.size() + 1));
  TRY(SetVariable(ChosenLanguageVariable, VARIABLE_NV_BS, Stored));
  return SetVariable(PlatformLangVariable, VARIABLE_NV_BS_RT, Stored);
}

}  // namespace

EFI_STATUS RestoreSetupLanguage() {
  const auto Stored = GetVariable(ChosenLanguageVariable);
  if (!Stored) {
    return EFI_SUCCESS;  // Nothing was chosen yet.
  }
  const auto IsStored = [&](const CHAR8* Tag) {
    return Stored->size() == std::strlen(Tag) + 1 &&
           std::equal(Stored->begin(), Stored->end(), Tag);
  };
  if (std::none_of(std::begin(Languages), std::end(Languages), IsStored)) {
    return EFI_SUCCESS;  // Not a choice of the question; the firmware's language stands.
  }
  // Written only when the firmware put another language back, so that a boot with nothing to do
  // writes no variable.
  const auto Current = GetVariable(PlatformLangVariable);
  if (Current && std::ranges::equal(*Current, *Stored)) {
    return EFI_SUCCESS;
  }
  return SetVariable(PlatformLangVariable, VARIABLE_NV_BS_RT, *Stored);
}

EFI_STATUS RegisterLanguageQuestion() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  return Registry->RegisterHandler(SelectLanguageQuestion, SelectLanguage);
}
