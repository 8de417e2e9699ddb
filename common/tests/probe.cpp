// A test image: uses the support library on real firmware and shows what came of each step.
#include "common/message_box.h"
#include "common/network.h"
#include "common/services.h"
#include "common/smm.h"
#include "common/status_gate.h"
#include "framework/event.h"
#include "framework/print.h"
#include "framework/status_code.h"
#include "include/pcds.h"
#include "include/signals.h"

namespace {

constexpr const CHAR16* Title = u"Support probe";

EFI_STATUS ProbeSmm(StringList& Report) {
  const MutableBytes First = TRY(AcquireSmmCommBufferWithData(AsBytes(gModuleGuid)));
  const MutableBytes Second = TRY(AcquireSmmCommBuffer(First.size()));
  ReleaseSmmCommBuffers();
  const bool Wiped = IsAllZero(First);
  const MutableBytes Again = TRY(AcquireSmmCommBuffer(First.size()));
  ReleaseSmmCommBuffers();
  return Report.Add(Format(u"SMM: distinct %d, wiped %d, reused %d", First.data() != Second.data(),
                           Wiped, Again.data() == First.data()));
}

EFI_STATUS ProbeNetwork(StringList& Report) {
  const EFI_STATUS Status = SelectNetworkInterface(false, WirelessFallback::Allowed);
  const bool Published = GetPcd(PcdSelectedNic) != 0;
  RestoreNetworkInterfaceConfig();
  return Report.Add(Format(u"Network: status %X, published %d, withdrawn %d", Status, Published,
                           GetPcd(PcdSelectedNic) == 0));
}

EFI_STATUS Probe() {
  const TplScope Screens(TPL_APPLICATION);
  const UiScope Scope;
  const CHAR16* const Question[] = {u"Run the probe?"};
  const UINT64 Button = TRY(ShowStandardMessageBox(
      Title, Question, ButtonYes | ButtonNo | ButtonCancel, ButtonNo, NoTimeout));
  ReportStatusCodeEx(EFI_PROGRESS_CODE, 0xF0000001, AsBytes(UINT16{0x1234}));

  StringList Report;
  TRY(Report.Add(Format(u"Button: %d", Button)));
  TRY(Report.Add(
      Format(u"Gate: %d, PCD: %d", IsStatusCodeReportingEnabled(), GetPcd(PcdWirelessConnected))));
  TRY(ProbeSmm(Report));
  TRY(ProbeNetwork(Report));
  return ShowStandardMessageBox(Title, Report.Texts(), ButtonOk, ButtonOk, NoTimeout).Status();
}

}  // namespace

EFI_STATUS SupportProbeMain() {
  TRY(InstallSharedListProtocol());
  ImageState<Event>() = TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK,
                                             Call<[] { Ignore(Probe()); }>()));
  return EFI_SUCCESS;
}
