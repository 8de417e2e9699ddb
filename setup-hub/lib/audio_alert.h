// The platform's tone service and the user's tone setting, for code that plays a tone after a
// credential check or an error screen.
#pragma once

#include "include/post_errors.h"
#include "include/variables.h"

inline constexpr VariableName AudioAlertVariable{u"QZ_AudioAlert", QZ_SETUP_VARIABLE_GUID};

/// Locates the tone service and reads QZ_AudioAlert, once each for the life of the image; a
/// failure is tried again at the next call. Gives the status of the first step that fails.
EFI_STATUS LoadAudioAlertSetting();

/// The cached service, once LoadAudioAlertSetting has succeeded.
QZ_AUDIO_ALERT_PROTOCOL* AudioAlertService();

/// Whether the setting allows tones: its first two bytes are both non-zero.
bool AudioAlertEnabled();

/// Plays the tone of a slot when the service is there and the setting allows it.
void PlayAudioAlert(void (*QZ_AUDIO_ALERT_PROTOCOL::*Tone)());
