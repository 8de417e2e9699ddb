#include "setup-hub/lib/audio_alert.h"

#include "common/variables.h"
#include "framework/protocol.h"

namespace {

struct AudioAlert {
  QZ_AUDIO_ALERT_PROTOCOL* Service = nullptr;
  Buffer Setting;
};

}  // namespace

EFI_STATUS LoadAudioAlertSetting() {
  AudioAlert& State = ImageState<AudioAlert>();
  if (State.Service == nullptr) {
    State.Service = TRY(Locate<QZ_AUDIO_ALERT_PROTOCOL>());
  }
  if (State.Setting.empty()) {
    State.Setting = TRY(GetVariableWithMinimumSize(AudioAlertVariable, 2));
  }
  return EFI_SUCCESS;
}

QZ_AUDIO_ALERT_PROTOCOL* AudioAlertService() { return ImageState<AudioAlert>().Service; }

bool AudioAlertEnabled() {
  const Buffer& Setting = ImageState<AudioAlert>().Setting;
  return Setting.size() >= 2 && Setting[0] != 0 && Setting[1] != 0;
}

void PlayAudioAlert(void (*QZ_AUDIO_ALERT_PROTOCOL::*Tone)()) {
  if (!EFI_ERROR(LoadAudioAlertSetting()) && AudioAlertEnabled()) {
    if (auto Play = AudioAlertService()->*Tone; Play != nullptr) {
      Play();
    }
  }
}
