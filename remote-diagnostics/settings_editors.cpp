// The setup editors of the settings' texts: the custom download and upload addresses, the upload
// user name and its password. Each works on the form browser's copy of the settings, which reaches
// the variable only when the user saves setup; leaving setup without saving discards it.
#include "common/browser_data.h"
#include "common/message_box.h"
#include "common/strings.h"
#include "common/url_credentials.h"
#include "framework/protocol.h"
#include "remote-diagnostics/diagnostics.h"
#include "strings/remote_diagnostics.h"

namespace {

namespace Str = RemoteDiagnosticsStr;

constexpr UINT16 LongestEntry = DiagnosticsTextField - 1;

/// The strings of one text editor.
struct EditorTexts {
  EFI_STRING_ID Title;
  EFI_STRING_ID CurrentLabel;
  EFI_STRING_ID EmptyLine;
  EFI_STRING_ID Prompt;
};

constexpr EditorTexts DownloadUrlTexts{Str::DownloadUrlTitle, Str::CurrentDownloadUrl,
                                       Str::NoDownloadUrl, Str::TypeDownloadUrl};
constexpr EditorTexts UploadUrlTexts{Str::UploadUrlTitle, Str::CurrentUploadUrl, Str::NoUploadUrl,
                                     Str::TypeUploadUrl};
constexpr EditorTexts UserNameTexts{Str::UserNameTitle, Str::CurrentUserName, Str::NoUserName,
                                    Str::TypeUserName};

QZ_REMOTE_DIAGNOSTICS_SETTINGS& SettingsIn(SecretBuffer& Copy) {
  return *reinterpret_cast<QZ_REMOTE_DIAGNOSTICS_SETTINGS*>(Copy.data());
}

/// The browser's copy of the settings, wiped when it goes as it holds the password.
Result<SecretBuffer> GetBrowserSettings() {
  auto Copy =
      HiiGetBrowserData(RemoteDiagnosticsSettingsVariable, sizeof(QZ_REMOTE_DIAGNOSTICS_SETTINGS));
  if (!Copy) {
    return Copy.Status() == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  return Copy;
}

EFI_STATUS SetBrowserSettings(SecretBuffer& Copy) {
  return EFI_ERROR(HiiSetBrowserData(RemoteDiagnosticsSettingsVariable, Copy)) ? EFI_NOT_FOUND
                                                                               : EFI_SUCCESS;
}

Result<SecretAscii> Narrow(StringView Text) {
  auto Narrowed = TRY(SecretAscii::Allocate(Text.size()));
  std::ranges::transform(Text, Narrowed.Data().begin(), ConvertCharacter<CHAR8, CHAR16>);
  return Narrowed;
}

/// An address as the editors show it: with "***" for a password that it carries.
Result<String> ShownUrl(StringView Url) {
  const AsciiString Masked = TRY(MaskUrlPassword(TRY(Narrow(Url))));
  return String::From(Masked.Text());
}

Result<String> Joined(EFI_STRING_ID Label, StringView Text) {
  const String Start = TRY(GetModuleString(Label));
  auto Line = TRY(String::Allocate(Start.Text().size() + Text.size()));
  std::ranges::copy(Text, std::ranges::copy(Start.Text(), Line.Data().begin()).out);
  return Line;
}

/// What the user typed, at most 255 characters; empty for Esc or for an empty entry.
Result<SecretString> ShowTextInput(const String& Title, const ScreenLines& Lines) {
  const auto* Screens = TRY(LocateCached<QZ_SCREEN_LIST_PROTOCOL>());
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status = Screens->InputText(Title.CStr(), nullptr, Lines.Array(), nullptr,
                                               LongestEntry, &Length, &Typed);
  const SecretString Owned = SecretString::Adopt(Typed);
  if (Status == EFI_ABORTED) {
    return SecretString();
  }
  TRY(Status);
  if (Length == 0 || Length > DiagnosticsTextField) {
    return SecretString();
  }
  return SecretString::From(Owned.Text().substr(0, LongestEntry));
}

/// Shows the current value, or that there is none, and asks for a new one.
Result<SecretString> EditSettingText(const EditorTexts& Texts, StringView Shown) {
  ScreenLines Lines;
  if (!Shown.empty()) {
    TRY(Lines.Add(Joined(Texts.CurrentLabel, Shown), SCREEN_ATTRIBUTE_LEAD_IN));
    TRY(Lines.Add(GetModuleString(Str::Empty), SCREEN_ATTRIBUTE_LEAD_IN));
  } else {
    TRY(Lines.Add(GetModuleString(Str::Empty), SCREEN_ATTRIBUTE_LEAD_IN));
    TRY(Lines.Add(GetModuleString(Texts.EmptyLine), SCREEN_ATTRIBUTE_LEAD_IN));
  }
  TRY(Lines.Add(GetModuleString(Texts.Prompt), SCREEN_ATTRIBUTE_LEAD_IN));
  TRY(Lines.Add(GetModuleString(Str::PressEscToCancel)));
  return ShowTextInput(TRY(GetModuleString(Texts.Title)), Lines);
}

bool AskYesNo(EFI_STRING_ID Title, EFI_STRING_ID Question) {
  const auto TitleText = GetModuleString(Title);
  const auto Line = GetModuleString(Question);
  if (!TitleText || !Line) {
    return false;
  }
  const CHAR16* Lines[] = {Line->CStr()};
  const auto Answer =
      ShowStandardMessageBox(TitleText->CStr(), Lines, ButtonYes | ButtonNo, ButtonYes, NoTimeout);
  return Answer && *Answer == ButtonYes;
}

/// One of the two addresses. An empty entry keeps the address: a custom address cannot be emptied
/// here.
EFI_STATUS EditUrl(UINTN Offset, const EditorTexts& Texts) {
  SecretBuffer Copy = TRY(GetBrowserSettings());
  QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings = SettingsIn(Copy);
  SettingText Current;
  ReadSettingText(Settings, Offset, Current);
  const SecretString Entry = TRY(EditSettingText(Texts, TRY(ShownUrl(Current.Text())).Text()));
  if (Entry.IsEmpty()) {
    return EFI_SUCCESS;
  }
  WriteSettingText(Settings, Offset, Entry);
  if (Offset == offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl)) {
    Settings.UploadUrlIsMail = IsMailUrl(TRY(Narrow(Entry.Text()))) ? 1 : 0;
  }
  return SetBrowserSettings(Copy);
}

}  // namespace

EFI_STATUS EditDownloadUrl(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != DownloadUrlQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  // The switch that enables the custom address is a question of its own.
  return EditUrl(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, DownloadUrl), DownloadUrlTexts);
}

EFI_STATUS EditUploadUrl(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != UploadUrlQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  return EditUrl(offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUrl), UploadUrlTexts);
}

EFI_STATUS EditUploadUserName(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != UserNameQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINTN Offset = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadUserName);
  SecretBuffer Copy = TRY(GetBrowserSettings());
  QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings = SettingsIn(Copy);
  SettingText Current;
  ReadSettingText(Settings, Offset, Current);
  const SecretString Entry = TRY(EditSettingText(UserNameTexts, Current.Text()));
  if (!Entry.IsEmpty()) {
    WriteSettingText(Settings, Offset, Entry);
  } else if (Current.Text().empty() ||
             !AskYesNo(Str::ClearUserNameTitle, Str::ClearUserNameQuestion)) {
    return EFI_SUCCESS;
  } else {
    WriteSettingText(Settings, Offset, {});
  }
  Ignore(SetBrowserSettings(Copy));
  return EFI_SUCCESS;
}

EFI_STATUS EditUploadPassword(SETUP_QUESTION_CALLBACK_ARGS* Args) {
  if (Args == nullptr || Args->QuestionId != PasswordQuestion) {
    return EFI_INVALID_PARAMETER;
  }
  constexpr UINTN Offset = offsetof(QZ_REMOTE_DIAGNOSTICS_SETTINGS, UploadPassword);
  SecretBuffer Copy = TRY(GetBrowserSettings());
  QZ_REMOTE_DIAGNOSTICS_SETTINGS& Settings = SettingsIn(Copy);
  SettingText Current;
  ReadSettingText(Settings, Offset, Current);
  const bool Set = !Current.Text().empty();
  StringList Lines;
  TRY(Lines.AddByIds(
      {Set ? Str::PasswordSet : Str::NoPassword, Str::EnterPassword, Str::PressEscToCancel}));
  const String Title = TRY(GetModuleString(Str::PasswordTitle));
  // Esc, or any other failure of the box, is its own answer and changes nothing.
  const SecretString Typed = TRY(ShowInputBox(Title.CStr(), Lines, /*Masked=*/true, LongestEntry));
  if (!Typed.IsEmpty()) {
    WriteSettingText(Settings, Offset, Typed);
  } else if (Set && AskYesNo(Str::ClearPasswordTitle, Str::ClearPasswordQuestion)) {
    WriteSettingText(Settings, Offset, {});
  } else {
    return EFI_SUCCESS;
  }
  Ignore(SetBrowserSettings(Copy));
  return EFI_SUCCESS;
}
