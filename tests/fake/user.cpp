#include "tests/fake/user.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fake/firmware.h"

namespace Fake {

namespace {

/// The rest of a log line after its tag, such as "[line] ".
std::optional<std::string> After(const std::string& Line, std::string_view Tag) {
  if (!Line.starts_with(Tag)) {
    return std::nullopt;
  }
  return Line.substr(std::min(Line.size(), Tag.size() + 1));
}

}  // namespace

bool ScreenRecord::Shows(std::string_view Text) const {
  const auto Has = [&](const std::string& Part) { return Part.find(Text) != std::string::npos; };
  return Has(Title) || std::ranges::any_of(Lines, Has) || std::ranges::any_of(Choices, Has);
}

User& User::Choose(std::string Text, std::string Caption) {
  mSteps.push_back({std::move(Text), std::move(Caption), {}});
  return *this;
}

User& User::Type(std::string Text, std::string Typed) {
  std::vector<EFI_INPUT_KEY> Keys;
  for (const CHAR16 Character : Utf16(Typed)) {
    Keys.push_back({SCAN_NULL, Character});
  }
  Keys.push_back(Enter);
  return Press(std::move(Text), std::move(Keys));
}

User& User::Press(std::string Text, std::vector<EFI_INPUT_KEY> Keys) {
  mSteps.push_back({std::move(Text), {}, std::move(Keys)});
  return *this;
}

void User::PressNow(std::vector<EFI_INPUT_KEY> Keys) {
  mKeys.insert(mKeys.end(), Keys.begin(), Keys.end());
}

User& User::Always(std::string Text, std::vector<EFI_INPUT_KEY> Keys) {
  mStanding.push_back({std::move(Text), {}, std::move(Keys)});
  return *this;
}

bool User::Act() {
  if (!mKeys.empty() || mAnswered || mScreens.empty()) {
    return false;
  }
  const ScreenRecord& Screen = mScreens.back();
  if (mSteps.empty() || !Screen.Shows(mSteps.front().Text)) {
    const auto Standing = std::ranges::find_if(
        mStanding, [&](const Step& Answer) { return Screen.Shows(Answer.Text); });
    if (Standing == mStanding.end()) {
      return false;
    }
    mKeys.insert(mKeys.end(), Standing->Keys.begin(), Standing->Keys.end());
    mAnswered = true;
    return true;
  }
  const Step& Next = mSteps.front();
  if (Next.Caption.empty()) {
    mKeys.insert(mKeys.end(), Next.Keys.begin(), Next.Keys.end());
  } else {
    // As a person reads a caption: the first choice that holds the words.
    const auto Found = std::ranges::find_if(Screen.Choices, [&](const std::string& Choice) {
      return Choice.find(Next.Caption) != std::string::npos;
    });
    if (Found == Screen.Choices.end()) {
      ADD_FAILURE() << "the screen offers no \"" << Next.Caption << "\"\n" << Describe();
      mKeys.push_back(Escape);
    } else {
      const UINTN Count = Screen.Choices.size();
      const UINTN Target = static_cast<UINTN>(Found - Screen.Choices.begin());
      mKeys.insert(mKeys.end(), (Target + Count - Screen.Default % Count) % Count, Down);
      mKeys.push_back(Enter);
    }
  }
  mSteps.pop_front();
  mAnswered = true;
  return true;
}

std::optional<EFI_INPUT_KEY> User::NextKey() {
  if (mKeys.empty()) {
    Act();
  }
  if (mKeys.empty()) {
    return std::nullopt;
  }
  const EFI_INPUT_KEY Key = mKeys.front();
  mKeys.pop_front();
  return Key;
}

void User::Read(const std::string& Line) {
  if (auto Title = After(Line, "[screen]")) {
    mDrawing = {.Title = std::move(*Title)};
  } else if (auto Text = After(Line, "[line]")) {
    mDrawing.Lines.push_back(std::move(*Text));
  } else if (auto Choice = After(Line, "[choice]")) {
    mDrawing.Choices.push_back(std::move(*Choice));
  } else if (auto Default = After(Line, "[default]")) {
    mDrawing.Default = mDrawing.Choices.size();
    mDrawing.Choices.push_back(std::move(*Default));
  } else if (Line.starts_with("[input]")) {
    mDrawing.AsksText = true;
  } else if (Line.starts_with("[secret]")) {
    mDrawing.AsksText = mDrawing.AsksSecret = true;
  } else if (auto Seconds = After(Line, "[countdown]")) {
    mDrawing.Countdown = std::stoul(*Seconds);
  } else if (Line == "[shown]") {
    mScreens.push_back(std::move(mDrawing));
    mDrawing = {};
    mAnswered = false;
  }
}

std::string User::Describe() const {
  std::string Text = "the screen: ";
  if (mScreens.empty()) {
    Text += "none yet\n";
  } else {
    const ScreenRecord& Screen = mScreens.back();
    Text += "\"" + Screen.Title + "\"\n";
    for (const auto& Line : Screen.Lines) {
      Text += "  " + Line + "\n";
    }
    for (const auto& Choice : Screen.Choices) {
      Text += "  [" + Choice + "]\n";
    }
  }
  if (!mSteps.empty()) {
    Text += "the user waits for a screen with \"" + mSteps.front().Text + "\"\n";
  }
  return Text;
}

void User::Forget() {
  mKeys.clear();
  mDrawing = {};
  mAnswered = true;
}

}  // namespace Fake
