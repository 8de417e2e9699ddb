// The texts come from the driver's own package. In time-out mode every body is the time-out text
// of the controller that a code names, which is empty for the other codes.
#include "graphics-checks/graphics_errors.h"

#include "common/services.h"
#include "framework/hii.h"
#include "framework/protocol.h"
#include "include/modules.h"
#include "strings/graphics_checks.h"

namespace {

namespace Str = GraphicsChecksStr;

/// Read-only data of the driver, in this order.
struct [[gnu::packed]] GRAPHICS_ERROR_ENTRY {
  UINT32 Code;
  UINT16 TitleStringId;
  UINT16 BodyStringId;
  UINT16 FooterStringId;
  UINT16 Reserved;
};
static_assert(sizeof(GRAPHICS_ERROR_ENTRY) == 12);

constexpr GRAPHICS_ERROR_ENTRY TimeoutEntry(UINT32 Code) {
  return {Code, Str::TimeoutTitle, Str::TimeoutBody, Str::TimeoutFooter, 0};
}

constexpr GRAPHICS_ERROR_ENTRY ErrorTable[] = {
    {GFX_ERROR_NO_PANEL, Str::Empty, Str::NoPanelBody, Str::ContinueFooter, 0},
    {GFX_ERROR_NO_CONTROLLER, Str::NoControllerTitle, Str::NoControllerBody,
     Str::NoControllerFooter, 0},
    {GFX_ERROR_NO_LEGACY_ROM, Str::NoLegacyRomTitle, Str::NoLegacyRomBody, Str::NoLegacyRomFooter,
     0},
    {GFX_ERROR_NO_EFI_ROM, Str::NoEfiRomTitle, Str::NoEfiRomBody, Str::NoEfiRomFooter, 0},
    {GFX_ERROR_NOT_MANAGED, Str::NotManagedTitle, Str::NotManagedBody, Str::NotManagedFooter, 0},
    {0xF0B4B407, Str::NoDockTitle, Str::NoDockBody, Str::NoDockFooter, 0},
    {0xF0B4B408, Str::DockGopTitle, Str::DockGopBody, Str::DockGopFooter, 0},
    {0xF0B4B409, Str::LateGopTitle, Str::LateGopBody, Str::LateGopFooter, 0},
    TimeoutEntry(0xF0B4B40A),
    TimeoutEntry(0xF0B4B40B),
    TimeoutEntry(0xF0B4B40C),
    TimeoutEntry(0xF0B4B40D),
    TimeoutEntry(0xF0B4B40E),
    TimeoutEntry(0xF0B4B40F),
    TimeoutEntry(0xF0B4B410),
    TimeoutEntry(0xF0B4B411),
    TimeoutEntry(0xF0B4B412),
    TimeoutEntry(0xF0B4B413),
    TimeoutEntry(0xF0B4B414),
    TimeoutEntry(0xF0B4B415),
};
static_assert(std::size(ErrorTable) == 20);

struct TIMEOUT_CONTROLLER {
  UINT8 SlotIndex;
  UINT16 VendorId;
};

/// The controller that each time-out code names, from GFX_ERROR_FIRST_TIMEOUT on.
constexpr TIMEOUT_CONTROLLER TimeoutControllers[] = {
    {0, PCI_VENDOR_INTEL}, {0, PCI_VENDOR_AMD},    {1, PCI_VENDOR_AMD}, {1, PCI_VENDOR_NVIDIA},
    {2, PCI_VENDOR_AMD},   {2, PCI_VENDOR_NVIDIA}, {3, PCI_VENDOR_AMD}, {3, PCI_VENDOR_NVIDIA},
    {4, PCI_VENDOR_AMD},   {4, PCI_VENDOR_NVIDIA}, {5, PCI_VENDOR_AMD}, {5, PCI_VENDOR_NVIDIA},
};
static_assert(std::size(TimeoutControllers) ==
              GFX_ERROR_LAST_TIMEOUT - GFX_ERROR_FIRST_TIMEOUT + 1);

/// The body holds 511 characters; a longer name from the platform is cut there.
constexpr UINTN BodyCharacters = 511;

using OptionalText = std::optional<String>;

OptionalText OwnString(EFI_STRING_ID Id, const CHAR8* Language) {
  const auto List = HiiFindPackageList(QZ_GRAPHICS_CHECK_PACKAGE_GUID);
  if (!List) {
    return std::nullopt;
  }
  auto Text = HiiGetString(*List, Id, Language);
  return Text ? OptionalText(std::move(*Text)) : std::nullopt;
}

StringView BoundedName(const CHAR16* Name) {
  if (Name == nullptr) {
    return {};
  }
  UINTN Length = 0;
  while (Length < BodyCharacters && Name[Length] != 0) {
    Length++;
  }
  return {Name, Length};
}

Result<String> Joined(StringView First, const OptionalText& Second) {
  StringBuilder Text;
  Text.Append(First);
  if (Second) {
    Text.Append(*Second);
  }
  return Text.Finish();
}

/// The controller's name and " has timed out ..."; empty for a code that names no present
/// controller, and also when the table is missing, so that the body is always set.
Result<String> TimeoutBody(UINT32 Code, const GRAPHICS_ERROR_ENTRY& Entry, const CHAR8* Language) {
  const auto Table = Locate<VIDEO_DEVICE_TABLE>();
  if (!Table || Code < GFX_ERROR_FIRST_TIMEOUT || Code > GFX_ERROR_LAST_TIMEOUT) {
    return String::From(StringView());
  }
  const TIMEOUT_CONTROLLER Wanted = TimeoutControllers[Code - GFX_ERROR_FIRST_TIMEOUT];
  for (const VIDEO_DEVICE_RECORD& Record : (*Table)->Records) {
    if (Record.Present == 1 && Record.SlotIndex == Wanted.SlotIndex &&
        Record.VendorId == Wanted.VendorId) {
      return Joined(BoundedName(Record.Name), OwnString(Entry.BodyStringId, Language));
    }
  }
  return String::From(StringView());
}

Result<OptionalText> BodyOf(UINT32 Code, const GRAPHICS_ERROR_ENTRY& Entry, const CHAR8* Language) {
  if (GetPcd(PcdGraphicsTimeoutMode)) {
    return OptionalText(TRY(TimeoutBody(Code, Entry, Language)));
  }
  if (Code == GFX_ERROR_NO_PANEL) {
    const OptionalText Body = OwnString(Entry.BodyStringId, Language);
    // On the factory line the panel is often left off, and the hint would only be noise.
    const OptionalText Hint =
        IsManufacturingMode() ? std::nullopt : OwnString(Str::NoPanelHint, Language);
    return OptionalText(TRY(Joined(Body ? Body->Text() : StringView(), Hint)));
  }
  return OwnString(Entry.BodyStringId, Language);
}

CHAR16* HandOut(OptionalText& Text) { return Text ? Text->Release() : nullptr; }

}  // namespace

UINT32 GraphicsTimeoutCode(UINT8 SlotIndex, UINT16 VendorId) {
  for (UINT32 Index = 0; Index < std::size(TimeoutControllers); Index++) {
    if (TimeoutControllers[Index].SlotIndex == SlotIndex &&
        TimeoutControllers[Index].VendorId == VendorId) {
      return GFX_ERROR_FIRST_TIMEOUT + Index;
    }
  }
  return 0;
}

EFI_STATUS GetGraphicsErrorMessage(UINT32 Code, const CHAR8* Language, CHAR16** Title,
                                   CHAR16** Body, CHAR16** Footer) {
  if (Body == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* Entry = std::ranges::find(ErrorTable, Code, &GRAPHICS_ERROR_ENTRY::Code);
  if (Entry == std::end(ErrorTable)) {
    return EFI_UNSUPPORTED;
  }
  // Every text is made before any is handed out, so that a failure leaves no output behind.
  OptionalText TitleText =
      Title != nullptr ? OwnString(Entry->TitleStringId, Language) : std::nullopt;
  OptionalText BodyText = TRY(BodyOf(Code, *Entry, Language));
  OptionalText FooterText =
      Footer != nullptr ? OwnString(Entry->FooterStringId, Language) : std::nullopt;
  if (Title != nullptr) {
    *Title = HandOut(TitleText);
  }
  *Body = HandOut(BodyText);
  if (Footer != nullptr) {
    *Footer = HandOut(FooterText);
  }
  return EFI_SUCCESS;
}
