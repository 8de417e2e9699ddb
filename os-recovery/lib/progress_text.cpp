#include "os-recovery/lib/progress_text.h"

namespace {

constexpr UINT8 MostDots = 3;

struct ProgressText {
  String Message;
  bool Current = false;
  UINT8 Dots = 0;
};

}  // namespace

EFI_STATUS SetProgressMessage(StringView Message) {
  ProgressText& Progress = ImageState<ProgressText>();
  Progress.Message = TRY(String::From(Message));
  Progress.Current = true;
  return EFI_SUCCESS;
}

void ClearProgressMessage() {
  ProgressText& Progress = ImageState<ProgressText>();
  Progress.Message = String();
  Progress.Current = false;
}

Result<String> BuildProgressTextWithDots(bool Advance) {
  ProgressText& Progress = ImageState<ProgressText>();
  if (!Progress.Current) {
    return EFI_INVALID_PARAMETER;
  }
  const StringView Message = Progress.Message;
  auto Text = TRY(String::Allocate(Message.size() + Progress.Dots));
  const auto End = std::ranges::copy(Message, Text.Data().begin()).out;
  std::ranges::fill_n(End, Progress.Dots, u'.');
  if (Advance) {
    Progress.Dots = static_cast<UINT8>((Progress.Dots + 1) % (MostDots + 1));
  }
  return Text;
}
