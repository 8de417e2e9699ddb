// One screen per group of related errors: the first error's title, the bodies of the whole group,
// then the first error's footer, beside the QR code of its help address.
#include "post-errors/error_screen.h"

#include "common/cmos.h"
#include "common/strings.h"
#include "drive-password/lib/dialogs.h"
#include "framework/console.h"
#include "framework/event.h"
#include "framework/hardware.h"
#include "include/pcds.h"
#include "include/platform_services.h"
#include "include/screens.h"
#include "post-errors/error_texts.h"
#include "setup-hub/lib/audio_alert.h"
#include "strings/post_errors.h"

namespace {

constexpr UINTN MostScreenLines = 24;
constexpr UINTN TimeoutMicroseconds = 15'000'000;
constexpr UINTN PollMicroseconds = 1000;

UINT32 GroupOf(UINT32 Code) { return Code & 0x00FF0000; }

/// The lines of one screen; texts beyond the last line that fits are dropped.
class ScreenText {
 public:
  /// EFI_OUT_OF_RESOURCES when a line cannot be kept; what does not fit is not a failure.
  EFI_STATUS Add(const OptionalText& Text) {
    if (!Text) {
      return EFI_SUCCESS;
    }
    return SplitScreenLines(*Text, [&](StringView Piece) -> EFI_STATUS {
      if (mTexts.size() == MostScreenLines) {
        return EFI_SUCCESS;
      }
      return mTexts.Append(TRY(String::From(Piece)));
    });
  }

  /// Closed by null, as the screen service reads it. Valid while this object lives.
  Result<ScreenLineArray> Lines() {
    TRY(mLines.Reserve(mTexts.size()));
    TRY(mPointers.Reserve(mTexts.size() + 1));
    for (const String& Text : mTexts) {
      TRY(mLines.Append({SCREEN_LINE_TEXT, 0, Text.CStr()}));
    }
    for (const SCREEN_TEXT_LINE& Line : mLines) {
      TRY(mPointers.Append(&Line));
    }
    TRY(mPointers.Append(nullptr));
    return mPointers.data();
  }

 private:
  Vector<String> mTexts;
  Vector<SCREEN_TEXT_LINE> mLines;
  Vector<const SCREEN_TEXT_LINE*> mPointers;
};

/// The screen of the node at First and of the later ones of its group, which it marks shown. A
/// screen that could not be shown is an error, so that nothing waits on it.
EFI_STATUS ShowGroupScreen(QZ_SCREEN_LIST_PROTOCOL& Screens, PostErrorList& List, UINTN First) {
  const UINT32 Group = GroupOf(List[First].Code);
  auto Texts = GetPostErrorTexts(List[First].Code, nullptr,
                                 PostErrorTitle | PostErrorBody | PostErrorFooter | PostErrorImage);
  ScreenText Lines;
  TRY(Lines.Add(Texts.Title));
  TRY(Lines.Add(Texts.Body));
  for (UINTN Later = First + 1; Later < List.size(); Later++) {
    if (!List[Later].Shown && GroupOf(List[Later].Code) == Group) {
      List[Later].Shown = true;
      TRY(Lines.Add(GetPostErrorTexts(List[Later].Code, nullptr, PostErrorBody).Body));
    }
  }
  List[First].Shown = true;
  TRY(Lines.Add(Texts.Footer));

  const String Title = GetModuleString(PostErrorsStr::ScreenTitle).ValueOr({});
  PlayAudioAlert(&QZ_AUDIO_ALERT_PROTOCOL::PlayErrorScreen);
  SCREEN_IMAGE_RECORD Image{};
  if (!Texts.Image.empty()) {
    Image = {
        .Format = SCREEN_IMAGE_BMP, .Bitmap = Texts.Image.data(), .BitmapSize = Texts.Image.size()};
  }
  return Screens.ShowScreen(Title.CStr(), &Image, TRY(Lines.Lines()), nullptr);
}

/// Waits for a key at TPL_APPLICATION, so that the console and the timers work.
class KeyWait : TplScope {
 public:
  KeyWait() : TplScope(TPL_APPLICATION) {}

  /// The next key, polled; waits at most Microseconds when a limit is given.
  static std::optional<EFI_INPUT_KEY> Next(std::optional<UINTN> Microseconds = std::nullopt) {
    for (UINTN Waited = 0; !Microseconds || Waited < *Microseconds; Waited += PollMicroseconds) {
      if (const auto Key = PollKey()) {
        return Key;
      }
      if (!Microseconds && gST->ConIn != nullptr && gST->ConIn->WaitForKey != nullptr) {
        UINTN Index = 0;
        Ignore(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index));
      } else {
        Ignore(gBS->Stall(PollMicroseconds));
      }
    }
    return std::nullopt;
  }
};

bool IsEnter(const EFI_INPUT_KEY& Key) { return Key.UnicodeChar == CHAR_CARRIAGE_RETURN; }

[[noreturn]] void ResetAndStop(EFI_RESET_TYPE Type) {
  gRT->ResetSystem(Type, EFI_SUCCESS, 0, nullptr);
  CpuDeadLoop();
}

void WaitForEnterWithTimeout(bool ShutDownOnTimeout) {
  {
    const KeyWait Waiting;
    for (UINTN Left = TimeoutMicroseconds; Left > 0;) {
      const auto Key = KeyWait::Next(PollMicroseconds);
      if (Key && IsEnter(*Key)) {
        return;
      }
      Left -= PollMicroseconds;
    }
  }
  if (ShutDownOnTimeout) {
    ResetAndStop(EfiResetShutdown);
  }
}

void WaitForEnterThenPreReset(bool Reset) {
  {
    const KeyWait Waiting;
    while (!IsEnter(*KeyWait::Next())) {
    }
    if (const auto Core = Locate<QZ_PLATFORM_CORE_PROTOCOL>(); Core && Core->PrepareForReset) {
      Core->PrepareForReset(0);
    }
  }
  if (Reset && !GetPcd(PcdNoResetOnUncontainedError) && !GetPcd(PcdPostErrorNoReset)) {
    ResetAndStop(EfiResetCold);
  }
}

void WaitForEnterOrF2() {
  const KeyWait Waiting;
  while (true) {
    const EFI_INPUT_KEY Key = *KeyWait::Next();
    if (IsEnter(Key)) {
      return;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_F2) {
      WriteRtcCmosRegister(DiagnosticsRequestRegister,
                           ReadRtcCmosRegister(DiagnosticsRequestRegister) | DiagnosticsRequestBit);
      return;
    }
  }
}

void RunPreResetHook() {
  if (const auto Hook = Locate<QZ_PRE_RESET_HOOK_PROTOCOL>(); Hook && (*Hook)->Run != nullptr) {
    (*Hook)->Run();
  }
}

void ApplyClassBehaviour(UINT32 CodeType) {
  switch (CodeType) {
    case PostErrorMinor:
      WaitForEnterWithTimeout(false);
      break;
    case PostErrorMajor:
    case PostErrorLate:
      WaitForEnterThenPreReset(false);
      break;
    case PostErrorDiagnostics:
      WaitForEnterOrF2();
      break;
    case PostErrorPowerOff:
      WaitForEnterWithTimeout(true);
      break;
    case PostErrorPreResetHook:
      WaitForEnterThenPreReset(false);
      RunPreResetHook();
      break;
    case PostErrorUncontained:
      WaitForEnterThenPreReset(true);
      break;
    case PostErrorUnrecovered:
      CpuDeadLoop();
    default:
      break;
  }
}

}  // namespace

EFI_STATUS SplitScreenLines(StringView Text, FunctionRef<EFI_STATUS(StringView)> Line) {
  while (true) {
    const UINTN End = Text.find(u'\n');
    TRY(Line(Text.substr(0, End)));
    if (End == StringView::npos) {
      return EFI_SUCCESS;
    }
    Text.remove_prefix(End + 1);
  }
}

void ShowPostErrorClass(PostErrorList& List, UINT32 CodeType) {
  for (UINTN Index = 0; Index < List.size(); Index++) {
    if (List[Index].Shown) {
      continue;
    }
    const auto Screens = GetScreenListProtocol();
    if (!Screens || EFI_ERROR(ShowGroupScreen(**Screens, List, Index))) {
      continue;
    }
    ApplyClassBehaviour(CodeType);
  }
}
