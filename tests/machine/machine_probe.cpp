// A test image for the whole-machine tests: counts the machine's boots in a stored variable, and
// asks for a secret and a name, so that a test can see what the log shows of each.
#include "common/message_box.h"
#include "common/services.h"
#include "framework/event.h"
#include "framework/print.h"
#include "framework/variable.h"
#include "include/signals.h"

namespace {

constexpr const CHAR16* Title = u"Machine probe";
constexpr UINT16 LongestAnswer = 32;

Result<UINT32> CountBoot() {
  const VariableName Counter{u"MachineProbeBoots", gModuleGuid};
  const Buffer Stored = GetVariable(Counter).ValueOr({});
  const UINT32 Boots = ReadAt<UINT32>(std::span(Stored.data(), Stored.size())).ValueOr(0) + 1;
  TRY(SetVariable(Counter, VARIABLE_NV_BS, AsBytes(Boots)));
  return Boots;
}

Result<SecretString> Ask(const CHAR16* Question, bool Masked) {
  StringList Lines;
  TRY(Lines.Add(StringView(Question)));
  return ShowInputBox(Title, Lines, Masked, LongestAnswer);
}

EFI_STATUS Probe() {
  const TplScope Screens(TPL_APPLICATION);
  const UiScope Scope;
  const UINT32 Boots = TRY(CountBoot());
  const SecretString Secret = TRY(Ask(u"Secret:", true));
  const SecretString Name = TRY(Ask(u"Name:", false));

  StringList Report;
  TRY(Report.Add(Format(u"Boots: %d", Boots)));
  TRY(Report.Add(Format(u"Secret: %d characters", Secret.Text().size())));
  TRY(Report.Add(Format(u"Name: %s", Name.CStr())));
  return ShowStandardMessageBox(Title, Report.Texts(), ButtonOk, ButtonOk, NoTimeout).Status();
}

}  // namespace

EFI_STATUS MachineProbeMain() {
  TRY(InstallSharedListProtocol());
  ImageState<Event>() = TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                             Call<[] { Ignore(Probe()); }>()));
  return EFI_SUCCESS;
}
