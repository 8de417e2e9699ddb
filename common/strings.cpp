#include "common/strings.h"

namespace {

/// Finding a list by its GUID exports every list before it, too slow for each line of a screen.
struct ModuleStrings {
  HiiPackageList List;
};

}  // namespace

Result<String> GetStringWithEnglishFallback(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  auto Text = HiiGetString(Handle, Id);
  return Text ? std::move(Text) : HiiGetString(Handle, Id, EnglishLanguage);
}

Result<EFI_HII_HANDLE> AddModuleStrings(Bytes Packages) {
  HiiPackageList& List = ImageState<ModuleStrings>().List;
  if (List.Handle() == nullptr) {
    List = TRY(HiiAddPackages(gModuleGuid, nullptr, {Packages}));
  }
  return List.Handle();
}

Result<String> GetModuleString(EFI_STRING_ID Id) {
  EFI_HII_HANDLE Known = ImageState<ModuleStrings>().List.Handle();
  return GetStringWithEnglishFallback(
      Known != nullptr ? Known : TRY(HiiFindPackageList(gModuleGuid)), Id);
}
