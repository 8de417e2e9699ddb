/*
 * Writes a screen to the log as one block of tagged lines, from [screen] to [shown], with an entry
 * field given only by its length limit.
 */
#include "framework/event.h"
#include "platform/log.h"
#include "platform/screens/view.h"

void MirrorToLog(const View& Screen) {
  // At this level no event callback can run and log between these lines.
  const TplScope WholeScreen(TPL_HIGH_LEVEL);
  Log(u"[screen] %s", Screen.Title);
  for (const View::Line& Line : Screen.Lines) {
    Log(u"[line] %s", Line.Text);
  }
  if (!Screen.Bitmap.empty()) {
    Log(u"[image] %d", Screen.Bitmap.size());
  }
  if (Screen.Bar) {
    Log(u"[progress] %d %s", Screen.Bar->Percent, Screen.Bar->Label);
  }
  if (Screen.Input) {
    Log(Screen.Input->Masked ? u"[secret] %d" : u"[input] %d", Screen.Input->MaxLength);
  }
  for (UINTN Index = 0; Index < Screen.Choices.size(); Index++) {
    Log(Index == Screen.Selected ? u"[default] %s" : u"[choice] %s", Screen.Choices[Index].Caption);
  }
  if (Screen.SecondsLeft) {
    Log(u"[countdown] %d", *Screen.SecondsLeft);
  }
  Log(u"[shown]");
}
