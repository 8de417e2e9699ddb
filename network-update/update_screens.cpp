// The update's screens: the network progress box that a one-second timer redraws, the download
// screens, the notices and the input screen.
#include "common/message_box.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

constexpr UINTN ProgressLineLength = 256;
constexpr UINT16 InputMaximumLength = 255;
constexpr EFI_TPL RedrawTpl = TPL_CALLBACK;

/// A label and its value, or the label alone when the value does not fit behind it.
Result<String> LabelledLine(EFI_STRING_ID Label, StringView Value) {
  const String Text = DriverString(Label);
  if (Text.Text().size() + Value.size() >= ProgressLineLength) {
    return String::From(Text.Text().substr(0, ProgressLineLength - 1));
  }
  StringBuilder Line;
  Line.Append(Text.Text());
  Line.Append(Value);
  return Line.Finish();
}

EFI_STATUS AddId(ScreenLines& Lines, EFI_STRING_ID Id) {
  return Lines.Add(String::From(DriverString(Id).Text()));
}

void RedrawProgressBox(void*) {
  NetworkUpdateState& State = UpdateState();
  State.TickCount = State.TickCount == ~UINT64{0} ? 1 : State.TickCount + 1;
  if (!State.RedrawPaused) {
    Ignore(DrawNetworkProgressBox(State.Progress));
  }
}

void ProgressTimerTick(EFI_EVENT, void*) {
  // The timer runs at TPL_NOTIFY, where nothing may draw; the platform runs the redraw lower.
  if (const auto Timers = LocateCached<QZ_TIMER_CALLBACK_PROTOCOL>()) {
    Ignore((*Timers)->Schedule(*Timers, RedrawTpl, RedrawProgressBox, nullptr));
  }
}

}  // namespace

String DriverString(EFI_STRING_ID Id) { return GetModuleString(Id).ValueOr(String()); }

EFI_STATUS ShowTextScreen(const CHAR16* Title, const ScreenLines& Lines,
                          std::optional<UINT8> Percent) {
  if (Title == nullptr || Lines.Count() == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return ShowLines(Title, Lines, Percent);
}

Result<UINT64> ShowStandardBoxByIds(EFI_STRING_ID TitleId, std::initializer_list<EFI_STRING_ID> Ids,
                                    UINT8 Buttons, UINT8 DefaultMask, UINT8 TimeoutSeconds) {
  StringList Lines;
  TRY(Lines.AddByIds(Ids));
  const String Title = DriverString(TitleId);
  return ShowStandardMessageBox(Title.CStr(), Lines.Texts(), Buttons, DefaultMask, TimeoutSeconds);
}

EFI_STATUS DrawNetworkProgressBox(const ProgressContext& Context) {
  const NetworkUpdateState& State = UpdateState();
  ScreenLines Lines;
  if (!Context.CurrentText.IsEmpty()) {
    TRY(Lines.Add(LabelledLine(Str::CurrentVersion, Context.CurrentText)));
  } else {
    TRY(AddId(Lines, Str::Empty));
  }
  TRY(AddId(Lines, Str::Empty));
  if (!Context.UpdateText.IsEmpty()) {
    TRY(Lines.Add(LabelledLine(Str::UpdateVersion, Context.UpdateText)));
    TRY(Lines.Add(LabelledLine(Str::UpdateType, TRY(LevelText(Context.UpdateType)))));
  } else {
    TRY(AddId(Lines, Str::Empty));
    TRY(AddId(Lines, Str::Empty));
  }
  TRY(AddId(Lines, Str::Empty));
  if (State.TickCount != 0) {
    const auto Count = TRY(Format(u" %ld", State.TickCount));
    TRY(Lines.Add(LabelledLine(StatusStringId(3), Count)));
  } else {
    TRY(AddId(Lines, StatusStringId(3)));
  }
  TRY(AddId(Lines, Str::Empty));
  TRY(AddId(Lines, Str::PressEscToCancel));
  const String Title = DriverString(Context.TitleId);
  return ShowTextScreen(Title.CStr(), Lines);
}

EFI_STATUS StartProgressTimer(const CHAR16* CurrentText, const CHAR16* UpdateText,
                              UINT64 UpdateType, EFI_STRING_ID TitleId) {
  NetworkUpdateState& State = UpdateState();
  if (State.ProgressTimer.Get() != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  State.Progress = {TRY(String::From(ViewOf(CurrentText))), TRY(String::From(ViewOf(UpdateText))),
                    UpdateType, TitleId};
  State.TickCount = 0;
  Ignore(DrawNetworkProgressBox(State.Progress));
  State.ProgressTimer = TRY(Event::Every(Seconds(1), TPL_NOTIFY, {ProgressTimerTick, nullptr}));
  return EFI_SUCCESS;
}

void StopProgressTimer() {
  NetworkUpdateState& State = UpdateState();
  State.ProgressTimer.Close();
  State.TickCount = 0;
}

void PauseProgressRedraw() { UpdateState().RedrawPaused = true; }
void ResumeProgressRedraw() { UpdateState().RedrawPaused = false; }

EFI_STATUS DrawImageDownloadScreen(const DOWNLOAD_INFORMATION& Information) {
  const NetworkUpdateState& State = UpdateState();
  ScreenLines Lines;
  TRY(Lines.Add(LabelledLine(Str::CurrentVersion, TRY(VersionToText(Information.CurrentVersion)))));
  TRY(AddId(Lines, Str::Empty));
  TRY(Lines.Add(LabelledLine(Str::UpdateVersion, ViewOf(Information.UpdateVersionText))));
  TRY(Lines.Add(LabelledLine(Str::UpdateType, TRY(LevelText(Information.UpdateType)))));
  TRY(AddId(Lines, Str::Empty));
  TRY(AddId(Lines, Str::DownloadingImage));
  TRY(AddId(Lines, Str::PressEscToCancel));
  const String Title = DriverString(State.ProgressTitleId);
  return ShowTextScreen(Title.CStr(), Lines, State.LastPercent);
}

EFI_STATUS DrawCatalogDownloadScreen() {
  const NetworkUpdateState& State = UpdateState();
  ScreenLines Lines;
  StringBuilder Line;
  Line.Append(DriverString(StatusStringId(5)).Text());
  Line.Append(u" ");
  Line.Append(State.ProgressLabel.Text());
  TRY(Lines.Add(Line.Finish()));
  const String Title = DriverString(State.ProgressTitleId);
  return ShowTextScreen(Title.CStr(), Lines, State.LastPercent);
}

EFI_STATUS ShowUpToDateNotice(UINT32 Current) {
  StringList Lines;
  TRY(Lines.AddByIds({Str::Congratulations, Str::Empty, Str::UpToDate, Str::Empty}));
  TRY(Lines.Add(LabelledLine(Str::CurrentVersion, TRY(VersionToText(Current)))));
  const String Title = DriverString(Str::UpToDateTitle);
  return ShowStandardMessageBox(Title.CStr(), Lines.Texts(), ButtonOk, ButtonOk, 30).Status();
}

EFI_STATUS ShowDiskEncryptionNotice() {
  const auto Shown = ShowStandardBoxByIds(Str::UpdateTitle,
                                          {Str::EncryptionNotice1, Str::EncryptionNotice2,
                                           Str::EncryptionNotice3, Str::EncryptionNotice4},
                                          ButtonOk, ButtonOk, NoTimeout);
  return Shown || Shown.Status() == EFI_ABORTED ? EFI_SUCCESS : Shown.Status();
}

Result<String> ShowInputScreen(const CHAR16* Title, const ScreenLines& Lines) {
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status = Screens->InputText(Title, nullptr, Lines.Array(), nullptr,
                                               InputMaximumLength, &Length, &Typed);
  const String Owned = String::Adopt(Typed);
  if (Status == EFI_ABORTED) {
    return String();
  }
  TRY(Status);
  // The length is the service's word; the text is taken only as far as both agree.
  if (Length == 0 || Length > ProgressLineLength || Owned.Text().size() < Length) {
    return String();
  }
  return String::From(Owned.Text().substr(0, std::min<UINTN>(Length, InputMaximumLength)));
}
