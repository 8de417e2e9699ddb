// The video memory size questions of setup: the smallest size warns that a 4K display needs more.
// The warning never changes the choice.
#include "common/strings.h"
#include "framework/print.h"
#include "graphics-checks/graphics_state.h"
#include "include/screens.h"
#include "include/setup_services.h"
#include "strings/graphics_checks.h"

namespace {

namespace Str = GraphicsChecksStr;

constexpr UINT64 VideoMemoryQuestions[] = {0x9307, 0x9308, 0x9309, 0x930A, 0x930B};
constexpr UINT8 SmallestVideoMemory = 0;

/// The browser's copy of GfxInitSetup, with the choices that are not saved yet.
Result<GFX_INIT_SETUP> BrowserCopy() {
  const auto* Browser = TRY(Locate<EFI_FORM_BROWSER2_PROTOCOL>());
  const auto* Router = TRY(Locate<EFI_HII_CONFIG_ROUTING_PROTOCOL>());
  const auto Retrieve = [&](UINTN& Size, CHAR16* Text) {
    return Browser->BrowserCallback(Browser, &Size, Text, 1, &GfxInitSetupVariable.Vendor,
                                    GfxInitSetupVariable.Name);
  };
  // The browser refuses to tell the size without a buffer, so it is asked with one character.
  UINTN Size = 0;
  CHAR16 Probe = 0;
  if (const EFI_STATUS Status = Retrieve(Size, &Probe); Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto Results = TRY(String::Allocate(Size / sizeof(CHAR16) + 1));
  TRY(Retrieve(Size, Results.Data().data()));
  // The routing service reads a whole response; the browser gives only its body.
  const String Response = TRY(
      Format(u"%s&%s", u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00", Results.CStr()));
  GFX_INIT_SETUP Setup{};
  UINTN BlockSize = sizeof(Setup);
  CHAR16* Progress = nullptr;
  TRY(Router->ConfigToBlock(Router, Response.CStr(), reinterpret_cast<UINT8*>(&Setup), &BlockSize,
                            &Progress));
  return Setup;
}

EFI_STATUS CheckVideoMemorySize(SETUP_QUESTION_CALLBACK_ARGS*) {
  const auto Setup = BrowserCopy();
  if (!Setup || Setup->VideoMemorySize != SmallestVideoMemory) {
    return EFI_SUCCESS;
  }
  auto* Popups = TRY(Locate<QZ_POPUP_DIALOG_PROTOCOL>());
  const String Title = TRY(GetModuleString(Str::VideoMemoryTitle));
  const String Line = TRY(GetModuleString(Str::VideoMemoryLine));
  const String Empty = TRY(GetModuleString(Str::Empty));
  const String Caption = TRY(GetModuleString(Str::Ok));
  const CHAR16* const Lines[] = {Line.CStr(), Empty.CStr(), nullptr};
  const CHAR16* const Captions[] = {Caption.CStr()};
  return Popups->MessageBox(Title.CStr(), 3, Lines, 1, Captions, 0, nullptr);
}

}  // namespace

EFI_STATUS RegisterVideoMemoryQuestions() {
  auto* Registry = TRY(Locate<QZ_SETUP_CALLBACK_REGISTRY_PROTOCOL>());
  EFI_STATUS Status = EFI_SUCCESS;
  for (const UINT64 Question : VideoMemoryQuestions) {
    Status = Registry->RegisterHandler(Question, CheckVideoMemorySize);
  }
  return Status;
}
