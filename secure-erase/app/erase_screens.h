// What the erase engines show: the warnings, the password prompts, the progress screens that
// one-second timers redraw, and the result and failure messages.
#pragma once

#include "framework/event.h"
#include "framework/text.h"
#include "include/erase_service.h"
#include "secure-erase/lib/erase_kinds.h"

/// The failure messages, by what went wrong.
enum ERASE_MESSAGE : UINT8 {
  EraseMessageNone = 0,
  EraseMessageDeviceError = 1,
  EraseMessageDriveLocked = 2,
  EraseMessageIncorrectPassword = 3,
  EraseMessageGeneric = 4,
};

/// Both warnings: EFI_ABORTED unless the user chose Continue.
EFI_STATUS ShowFirstWarning(UINT32 Kind);
EFI_STATUS ShowSecondWarning(UINT32 Kind);

/// The most characters a password prompt takes.
inline constexpr UINT16 ErasePasswordCharacters = 32;

/// The drive's password; EFI_ABORTED on Esc.
Result<SecretString> PromptErasePassword();
/// A new password, typed twice. EFI_SECURITY_VIOLATION, after a message, when a text is missing or
/// the two differ.
Result<SecretString> PromptNewErasePassword();

/// Shows the failure message that fits the outcome, unless it is a success or EFI_ABORTED.
void ShowResultMessage(EFI_STATUS Result, ERASE_MESSAGE Message);
void ShowFailureMessage(ERASE_MESSAGE Message);
/// EFI_ABORTED when the dialog could not be shown.
EFI_STATUS ShowVerificationFailed(UINT32 Kind);
void ShowEraseFailed(UINT32 Kind);

/// What the time screen shows while the device erases on its own.
struct ERASE_TIME_SCREEN {
  UINT64 EstimatedMinutes;
  AsciiView Model;
  AsciiView Serial;
  EFI_STATUS Status = EFI_NOT_STARTED;
  UINT32 Kind;
};

/// A screen that a periodic one-second timer redraws while the engine waits. Drawn once when it
/// starts; stops with Stop() or when it goes.
class RedrawnScreen : Pinned {
 public:
  enum class Kind : UINT8 { Sampling, Sanitize, Time };

  RedrawnScreen(Kind What, void* Record, EFI_TPL Tpl = TPL_CALLBACK)
      : mWhat(What), mRecord(Record), mTpl(Tpl) {}

  EFI_STATUS Start();
  void Stop();
  /// Draws at once, as the timer does.
  void Draw();

 private:
  Kind mWhat;
  void* mRecord;
  EFI_TPL mTpl;
  Event mTimer;
};

/// The time screen once the device has finished, without its time lines.
void ShowTimeScreenFinished(UINT32 Kind);

/// The phase line, with dots that grow at each call.
Result<String> PhaseText(UINT32 Phase);
