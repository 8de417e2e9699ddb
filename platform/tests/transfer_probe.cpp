// A test image: drives the file transfer service as the features do, by the steps of a plan that
// it downloads from the machine's server, and shows what came of each step.
//
// Plan lines: "timeout SECONDS", "cap BYTES", "named 0|1", "credentials USER PASSWORD" (both
// inserted, encoded, where a later address says "{credentials}"), "download URL [CANCEL_AFTER]"
// (stop once that many bytes have arrived), "upload URL NAME SIZE" (SIZE bytes of a known pattern).
#include "common/message_box.h"
#include "common/network.h"
#include "common/services.h"
#include "common/transfer_options.h"
#include "common/url_credentials.h"
#include "framework/event.h"
#include "framework/print.h"
#include "include/signals.h"

namespace {

constexpr const CHAR16* Title = u"Transfer probe";
constexpr AsciiView PlanUrl = "http://10.0.2.100/plan.txt";
constexpr AsciiView CredentialsMark = "{credentials}";

struct Progress {
  UINTN Calls;
  UINT64 Total;
  UINT64 Done;
  UINT64 CancelAfter;
};

EFI_STATUS CountProgress(UINT64 Total, UINT64 Done) {
  Progress& Seen = ImageState<Progress>();
  Seen.Calls++;
  Seen.Total = Total;
  Seen.Done = Done;
  return Seen.CancelAfter != 0 && Done >= Seen.CancelAfter ? TRANSFER_CANCELLED : EFI_SUCCESS;
}

/// The byte at Offset of an upload; the test makes the same.
UINT8 PatternByte(UINTN Offset) { return static_cast<UINT8>(Offset * 31 + Offset / 251); }

class Plan {
 public:
  explicit Plan(QZ_FILE_TRANSFER_PROTOCOL& Transfer) : mTransfer(Transfer) {}

  EFI_STATUS Run(AsciiView Steps) {
    for (UINTN Number = 1; !Steps.empty(); Number++) {
      AsciiView Line = TakeUntil(Steps, '\n');
      if (!Line.empty() && Line.back() == '\r') {
        Line.remove_suffix(1);
      }
      if (!Line.empty()) {
        TRY(Step(Number, Line));
      }
    }
    return EFI_SUCCESS;
  }

  StringList& Report() { return mReport; }

 private:
  static std::array<AsciiView, 4> Words(AsciiView Line) {
    std::array<AsciiView, 4> Found{};
    for (AsciiView& Word : Found) {
      Word = TakeUntil(Line, ' ');
    }
    return Found;
  }

  Result<AsciiString> Address(AsciiView Url) const {
    const UINTN Mark = Url.find(CredentialsMark);
    if (Mark == AsciiView::npos) {
      return AsciiString::From(Url);
    }
    const AsciiView Before = Url.substr(0, Mark);
    const AsciiView After = Url.substr(Mark + CredentialsMark.size());
    auto Joined = TRY(AsciiString::Allocate(Before.size() + mUser.Text().size() + 1 +
                                            mPassword.Text().size() + After.size()));
    CHAR8* Out = Joined.Data().data();
    for (const AsciiView Piece : {Before, mUser.Text(), AsciiView(":"), mPassword.Text(), After}) {
      Out = std::ranges::copy(Piece, Out).out;
    }
    return Joined;
  }

  EFI_STATUS Step(UINTN Number, AsciiView Line) {
    const auto [Verb, First, Second, Third] = Words(Line);
    const UINT64 Value = ParseUnsigned(First).ValueOr(0);
    if (Verb == "timeout") {
      return SetOption(mTransfer, OptionTimeoutSeconds, static_cast<UINT32>(Value));
    }
    if (Verb == "cap") {
      return SetOption(mTransfer, OptionMaximumSize, Value);
    }
    if (Verb == "named") {
      return SetOption(mTransfer, OptionUploadNamed, static_cast<BOOLEAN>(Value != 0));
    }
    if (Verb == "credentials") {
      mUser = TRY(EncodeUrlCredential(First));
      mPassword = TRY(EncodeUrlCredential(Second));
      return EFI_SUCCESS;
    }
    const AsciiString Url = TRY(Address(First));
    ImageState<Progress>() = {.CancelAfter = ParseUnsigned(Second).ValueOr(0)};
    const Stopwatch Clock;
    EFI_STATUS Status = EFI_SUCCESS;
    UINTN Size = 0;
    UINT32 Crc = 0;
    if (Verb == "download") {
      void* Data = nullptr;
      Status = mTransfer.Download(&mTransfer, Url.CStr(), &Data, &Size, CountProgress);
      if (!EFI_ERROR(Status)) {
        Ignore(gBS->CalculateCrc32(Data, Size, &Crc));
        FreePool(Data);
      }
    } else if (Verb == "upload") {
      ImageState<Progress>().CancelAfter = 0;
      Size = static_cast<UINTN>(ParseUnsigned(Third).ValueOr(0));
      auto Data = TRY(Buffer::Allocate(Size));
      for (UINTN Offset = 0; Offset < Size; Offset++) {
        Data[Offset] = PatternByte(Offset);
      }
      const auto Name = TRY(AsciiString::From(Second));
      Status =
          mTransfer.Upload(&mTransfer, Name.CStr(), Url.CStr(), Data.data(), Size, CountProgress);
    } else {
      return EFI_INVALID_PARAMETER;
    }
    const Progress& Seen = ImageState<Progress>();
    return mReport.Add(Format(u"%d %a %X size %d crc %08x calls %d last %ld/%ld ms %ld", Number,
                              Verb, Status, Size, Crc, Seen.Calls, Seen.Done, Seen.Total,
                              Clock.Elapsed() / Milliseconds(1)));
  }

  QZ_FILE_TRANSFER_PROTOCOL& mTransfer;
  SecretAscii mUser;
  SecretAscii mPassword;
  StringList mReport;
};

EFI_STATUS Probe() {
  const TplScope Screens(TPL_APPLICATION);
  auto& Transfer = *TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
  TRY(SelectNetworkInterface(false, WirelessFallback::Forbidden));
  const OnExit Restore([] { RestoreNetworkInterfaceConfig(); });
  void* Steps = nullptr;
  UINTN Size = 0;
  TRY(Transfer.Download(&Transfer, PlanUrl.data(), &Steps, &Size, nullptr));
  const Buffer Owned = Buffer::Adopt(static_cast<UINT8*>(Steps), Size);
  Plan Probe(Transfer);
  TRY(Probe.Run(AsAscii({Owned.data(), Owned.size()})));
  TRY(Probe.Report().Add(StringView(u"Plan done")));
  return ShowStandardMessageBox(Title, Probe.Report().Texts(), ButtonOk, ButtonOk, NoTimeout)
      .Status();
}

/// A plan that cannot run says why, so that a test need not wait for it.
void ProbeOrSayWhy() {
  if (const EFI_STATUS Status = Probe(); EFI_ERROR(Status)) {
    const TplScope Screens(TPL_APPLICATION);
    const String Line = Format(u"Probe failed: %X", Status).ValueOr({});
    const CHAR16* const Lines[] = {Line.CStr()};
    Ignore(ShowStandardMessageBox(Title, Lines, ButtonOk, ButtonOk, NoTimeout));
  }
}

}  // namespace

EFI_STATUS TransferProbeMain() {
  TRY(InstallSharedListProtocol());
  ImageState<Event>() =
      TRY(Event::OnInstall(QZ_BOOT_UI_READY_PROTOCOL::Guid, TPL_CALLBACK, Call<ProbeOrSayWhy>()));
  return EFI_SUCCESS;
}
