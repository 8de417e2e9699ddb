// Puts the texts of setup's information items into the strings that the forms show.
#include "framework/event.h"
#include "framework/hii.h"
#include "include/setup_services.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

struct InfoStrings {
  struct Item {
    UINT32 Index;
    String Text;
  };

  /// Set before the setup hub had started.
  Vector<Item> Pending;
  Event HubStarted;
};

EFI_STATUS Publish(const QZ_PLATFORM_STRING_PROTOCOL& Hub, UINT32 Index, const CHAR16* Text) {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STRING_ID Id = 0;
  TRY(Hub.GetSetupStringInfo(Index, &Handle, &Id));
  return HiiSetString(Handle, Id, Text).Status();
}

void PublishPending() {
  if (const auto Hub = Locate<QZ_PLATFORM_STRING_PROTOCOL>()) {
    for (const auto& [Index, Text] : std::exchange(ImageState<InfoStrings>().Pending, {})) {
      Ignore(Publish(**Hub, Index, Text.CStr()));
    }
  }
}

EFI_STATUS SetInfoString(UINTN Index, const CHAR16* Text) {
  if (Text == nullptr || !std::in_range<UINT32>(Index)) {
    return EFI_INVALID_PARAMETER;
  }
  Log(u"[info] %d %s", Index, Text);
  if (const auto Hub = Locate<QZ_PLATFORM_STRING_PROTOCOL>()) {
    return Publish(**Hub, static_cast<UINT32>(Index), Text);
  }
  return ImageState<InfoStrings>().Pending.Append(
      {static_cast<UINT32>(Index), TRY(String::From(Text))});
}

}  // namespace

EFI_STATUS StartInfoStrings() {
  ImageState<InfoStrings>().HubStarted = TRY(
      Event::OnInstall(QZ_PLATFORM_STRING_PROTOCOL::Guid, TPL_CALLBACK, Call<PublishPending>()));
  return Provide<QZ_SETUP_INFO_STRING_PROTOCOL>({SetInfoString});
}
