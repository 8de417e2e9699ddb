// Every failure of the update comes down to one of five message categories, which are shown,
// reported to the platform and offered to other images by code.
#include "common/message_box.h"
#include "framework/status_code.h"
#include "include/modules.h"
#include "network-update/network_update.h"
#include "strings/network_update.h"

namespace {

namespace Str = NetworkUpdateStr;

enum : UINT32 {
  CategoryInternal = 7,
  CategoryNetwork = 8,
  CategoryCatalog = 9,
  CategoryFlash = 10,
  CategoryCancelled = 11,
};

struct [[gnu::packed]] ERROR_MESSAGE_ROW {
  UINT32 Code;
  UINT16 TitleId;
  UINT16 BodyId;
  UINT16 FooterId;
  UINT16 Reserved;
};
static_assert(sizeof(ERROR_MESSAGE_ROW) == 12);

constexpr UINT32 FirstErrorCode = 0xF0979880;

constexpr ERROR_MESSAGE_ROW ErrorMessages[] = {
    {FirstErrorCode + 0, Str::ErrorTitle, Str::InternalError, Str::ErrorFooter, 0},
    {FirstErrorCode + 1, Str::ErrorTitle, Str::NetworkError, Str::ErrorFooter, 0},
    {FirstErrorCode + 2, Str::ErrorTitle, Str::CatalogError, Str::ErrorFooter, 0},
    {FirstErrorCode + 3, Str::ErrorTitle, Str::FlashError, Str::ErrorFooter, 0},
    {FirstErrorCode + 4, Str::ErrorTitle, Str::OperationCancelled, Str::ErrorFooter, 0},
};

struct StatusRange {
  UINT64 First;
  UINT64 Last;
};

constexpr StatusRange NetworkStatuses[] = {
    {0x8000000000000064, 0x800000000000006A}, {0xC000000000010064, 0xC00000000001007E},
    {0xC000000000010080, 0xC000000000010092}, {0xC0000000000100A0, 0xC0000000000100A3},
    {0xC0000000000100B4, 0xC0000000000100C7}, {0xC0000000000100DC, 0xC0000000000100DC},
    {0xC0000000000100FA, 0xC000000000010101}, {0xC00000000001010E, 0xC000000000010111},
    {0xC00000000001012C, 0xC000000000010133}, {0xC000000000010136, 0xC000000000010139},
};

constexpr StatusRange CatalogStatuses{0xC000000000010032, 0xC000000000010040};

constexpr bool Within(UINT64 Value, StatusRange Range) {
  return Value >= Range.First && Value <= Range.Last;
}

/// A string of the package list in the language, as a new pool string for another image.
CHAR16* PackageString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language) {
  if (Handle == nullptr) {
    return nullptr;
  }
  auto Text = HiiGetString(Handle, Id, Language);
  return Text ? Text->Release() : nullptr;
}

}  // namespace

UINT32 ErrorCategoryOfStatus(EFI_STATUS Status) {
  const auto Value = static_cast<UINT64>(Status);
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  if (Status == EFI_INCOMPATIBLE_VERSION) {
    return CategoryFlash;
  }
  if (Status == UPDATE_CANCELLED) {
    return CategoryCancelled;
  }
  if (Within(Value, CatalogStatuses)) {
    return CategoryCatalog;
  }
  if (std::ranges::any_of(NetworkStatuses, [Value](StatusRange R) { return Within(Value, R); })) {
    return CategoryNetwork;
  }
  return CategoryInternal;
}

Result<UINT32> ErrorCodeOfCategory(UINT32 Category) {
  if (Category < CategoryInternal || Category > CategoryCancelled) {
    return EFI_NOT_FOUND;
  }
  return FirstErrorCode + (Category - CategoryInternal);
}

EFI_STRING_ID StatusStringId(UINT32 Number) {
  constexpr EFI_STRING_ID Stages[] = {
      Str::UpdateCompleted,  Str::NoUpdates,       Str::StartingUpdate, Str::ConfiguringNetwork,
      Str::ContactingServer, Str::DownloadingFile, Str::FlashingImage};
  if (Number < std::size(Stages)) {
    return Stages[Number];
  }
  if (Number >= CategoryInternal && Number <= CategoryCancelled) {
    return ErrorMessages[Number - CategoryInternal].BodyId;
  }
  return Str::InternalError;
}

EFI_STATUS GetUpdateErrorMessage(UINT32 Code, const CHAR8* Language, CHAR16** Title, CHAR16** Body,
                                 CHAR16** Footer) {
  if (Body == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Row = std::ranges::find(ErrorMessages, Code, &ERROR_MESSAGE_ROW::Code);
  if (Row == std::end(ErrorMessages)) {
    return EFI_NOT_FOUND;
  }
  // Without the package list every requested text is missing: each is NULL, none left unset.
  const EFI_HII_HANDLE Handle = HiiFindPackageList(gModuleGuid).ValueOr(nullptr);
  if (Title != nullptr) {
    *Title = PackageString(Handle, Row->TitleId, Language);
  }
  *Body = PackageString(Handle, Row->BodyId, Language);
  if (Footer != nullptr) {
    *Footer = PackageString(Handle, Row->FooterId, Language);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShowUpdateStatus(UINT32 Number, bool AsMessageBox, bool WithWaitLines) {
  const String Title = DriverString(Str::UpdateTitle);
  if (AsMessageBox) {
    StringList Lines;
    TRY(Lines.Add(DriverString(StatusStringId(Number)).Text()));
    return ShowStandardMessageBox(Title.CStr(), Lines.Texts(), ButtonOk, ButtonOk, 30).Status();
  }
  ScreenLines Lines;
  TRY(Lines.Add(DriverString(StatusStringId(Number)).Text()));
  if (WithWaitLines) {
    TRY(Lines.Add(DriverString(Str::Empty).Text()));
    TRY(Lines.Add(DriverString(Str::PleaseWait).Text()));
  }
  return ShowTextScreen(Title.CStr(), Lines);
}

EFI_STATUS ShowTransferErrorText(EFI_STATUS Status) {
  QZ_FILE_TRANSFER_PROTOCOL* Transfer = TRY(Locate<QZ_FILE_TRANSFER_PROTOCOL>());
  CHAR16* Text = nullptr;
  TRY(Transfer->GetErrorText(Status, &Text));
  const String Title = DriverString(Str::UpdateTitle);
  StringList Lines;
  EFI_STATUS Shown = Lines.Add(ViewOf(Text));
  if (!EFI_ERROR(Shown)) {
    Shown = ShowStandardMessageBox(Title.CStr(), Lines.Texts(), ButtonOk, ButtonOk, 30).Status();
    if (Shown == EFI_TIMEOUT || Shown == EFI_ABORTED) {
      Shown = EFI_SUCCESS;
    }
  }
  Ignore(Transfer->FreeErrorText(Status));
  return Shown;
}

void ReportUpdateFailure(EFI_STATUS Status, std::optional<UINT32> Category) {
  if (!Category && !EFI_ERROR(ShowTransferErrorText(Status))) {
    return;
  }
  Category = Category.value_or(ErrorCategoryOfStatus(Status));
  Ignore(ShowUpdateStatus(*Category, true, false));
  if (const auto Code = ErrorCodeOfCategory(*Category)) {
    ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, *Code);
  }
}
