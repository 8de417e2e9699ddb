// Texts are asked for in turn: the outside description providers, the error message providers of
// the images that own codes, this driver's own table, and last a generic text with the code.
#include "post-errors/error_texts.h"

#include "framework/hii.h"
#include "framework/print.h"
#include "framework/protocol.h"
#include "include/error_messages.h"
#include "post-errors/qr_code.h"
#include "strings/post_errors.h"

namespace {

constexpr UINT32 OwnCodeRange = 0xF0000000;

constexpr StringView StartupAddress = u"https://" QZ_HELP_HOST u"/help/startup";
constexpr StringView DiskAddress = u"https://" QZ_HELP_HOST u"/help/disk";
// The footers write the address as the host and a path with backslashes.
constexpr StringView StartupAddressWritten = u"" QZ_HELP_HOST u"\\help\\startup";
constexpr StringView DiskAddressWritten = u"" QZ_HELP_HOST u"\\help\\disk";

enum class Help : UINT8 { Startup, Disk };

struct POST_ERROR_TEXT_ENTRY {
  UINT32 Code;
  EFI_STRING_ID Title;
  EFI_STRING_ID Body;
  EFI_STRING_ID Footer;
  Help Address;
};

namespace Str = PostErrorsStr;

constexpr POST_ERROR_TEXT_ENTRY OwnTable[] = {
    {0xF0848000, Str::RtcTitle, Str::RtcBody, Str::RebootFooter, Help::Startup},
    {0xF0858000, Str::DiskTitle, Str::Disk1, Str::DiskFooter, Help::Disk},
    {0xF0858001, Str::DiskTitle, Str::Disk2, Str::DiskFooter, Help::Disk},
    {0xF0858002, Str::DiskTitle, Str::Disk3, Str::DiskFooter, Help::Disk},
    {0xF0858003, Str::DiskTitle, Str::Disk4, Str::DiskFooter, Help::Disk},
    {0xF0858004, Str::DiskTitle, Str::Disk5, Str::DiskFooter, Help::Disk},
    {0xF0858005, Str::DiskTitle, Str::Disk6, Str::DiskFooter, Help::Disk},
    {0xF0858006, Str::DiskTitle, Str::Disk7, Str::DiskFooter, Help::Disk},
    {0xF0858007, Str::DiskTitle, Str::Disk8, Str::DiskFooter, Help::Disk},
    {0xF0858008, Str::DiskTitle, Str::Disk9, Str::DiskFooter, Help::Disk},
    {0xF0858009, Str::DiskTitle, Str::Disk10, Str::DiskFooter, Help::Disk},
    {0xF085800A, Str::DiskTitle, Str::Disk11, Str::DiskFooter, Help::Disk},
    {0xF085800B, Str::DiskTitle, Str::Disk12, Str::DiskFooter, Help::Disk},
    {0xF085800C, Str::DiskTitle, Str::NvmeDisk, Str::DiagnosticsFooter, Help::Startup},
    {0xF0868000, Str::TestTitle, Str::TestTimeout, Str::RebootFooter, Help::Startup},
    {0xF0868001, Str::TestTitle, Str::TestPrompt, Str::RebootFooter, Help::Startup},
    {0xF0868002, Str::TestTitle, Str::TestHalt, Str::RebootFooter, Help::Startup},
};

/// Own strings; the footers get the written help address in place of their %s.
OptionalText OwnString(EFI_STRING_ID Id, const CHAR8* Language) {
  const auto List = HiiFindPackageList(gModuleGuid);
  if (!List) {
    return std::nullopt;
  }
  auto Text = HiiGetString(*List, Id, Language);
  if (!Text) {
    return std::nullopt;
  }
  if (Id == Str::RebootFooter || Id == Str::DiagnosticsFooter || Id == Str::DiskFooter) {
    auto Filled = Format(*Text, Id == Str::DiskFooter ? DiskAddressWritten : StartupAddressWritten);
    return Filled ? OptionalText(std::move(*Filled)) : std::nullopt;
  }
  return std::move(*Text);
}

/// Takes over a string that a provider handed out; null stays missing.
OptionalText Adopted(CHAR16* Text) {
  return Text != nullptr ? OptionalText(String::Adopt(Text)) : std::nullopt;
}

/// Output pointers for a provider, null where a text is not wanted; each starts out null, so a
/// provider that succeeds without filling one leaves it missing.
struct ProviderOutputs {
  CHAR16* Title = nullptr;
  CHAR16* Body = nullptr;
  CHAR16* Footer = nullptr;
  CHAR16* HelpAddress = nullptr;

  void Into(POST_ERROR_TEXTS& Texts, UINT8 Wanted) {
    // What was not asked for is not handed out; a stray one is freed all the same.
    OptionalText Parts[] = {Adopted(Title), Adopted(Body), Adopted(Footer)};
    if ((Wanted & PostErrorTitle) != 0) {
      Texts.Title = std::move(Parts[0]);
    }
    if ((Wanted & PostErrorBody) != 0) {
      Texts.Body = std::move(Parts[1]);
    }
    if ((Wanted & PostErrorFooter) != 0) {
      Texts.Footer = std::move(Parts[2]);
    }
  }
};

CHAR16** Want(CHAR16*& Output, UINT8 Wanted, UINT8 Part) {
  return (Wanted & Part) != 0 ? &Output : nullptr;
}

/// The first description provider that knows the code, and the help address that it gave.
std::optional<OptionalText> AskDescriptionProviders(UINT32 Code, const CHAR8* Language,
                                                    UINT8 Wanted, POST_ERROR_TEXTS& Texts) {
  const auto Handles = HandlesWith<QZ_ERROR_DESCRIPTION_PROVIDER_PROTOCOL>();
  if (!Handles) {
    return std::nullopt;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Provider = ProtocolOn<QZ_ERROR_DESCRIPTION_PROVIDER_PROTOCOL>(Handle);
    if (!Provider || (*Provider)->Describe == nullptr) {
      continue;
    }
    ProviderOutputs Out;
    const EFI_STATUS Status =
        (*Provider)->Describe(Code, Language, Want(Out.Title, Wanted, PostErrorTitle), &Out.Body,
                              Want(Out.Footer, Wanted, PostErrorFooter), &Out.HelpAddress);
    OptionalText Address = Adopted(Out.HelpAddress);
    if (!EFI_ERROR(Status)) {
      Out.HelpAddress = nullptr;
      Out.Into(Texts, Wanted);
      return Address;
    }
    Out.Into(Texts, 0);
  }
  return std::nullopt;
}

bool AskMessageProviders(UINT32 Code, const CHAR8* Language, UINT8 Wanted,
                         POST_ERROR_TEXTS& Texts) {
  const auto Handles = HandlesWith<QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL>();
  if (!Handles) {
    return false;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    const auto Provider = ProtocolOn<QZ_ERROR_MESSAGE_PROVIDER_PROTOCOL>(Handle);
    if (!Provider || (*Provider)->GetMessage == nullptr) {
      continue;
    }
    ProviderOutputs Out;
    const EFI_STATUS Status =
        (*Provider)->GetMessage(Code, Language, Want(Out.Title, Wanted, PostErrorTitle), &Out.Body,
                                Want(Out.Footer, Wanted, PostErrorFooter));
    if (!EFI_ERROR(Status)) {
      Out.Into(Texts, Wanted);
      return true;
    }
    Out.Into(Texts, 0);
  }
  return false;
}

const POST_ERROR_TEXT_ENTRY* FindOwnEntry(UINT32 Code) {
  const auto* Found = std::ranges::find(OwnTable, Code, &POST_ERROR_TEXT_ENTRY::Code);
  return Found != std::end(OwnTable) ? Found : nullptr;
}

void FillFromOwnEntry(const POST_ERROR_TEXT_ENTRY& Entry, const CHAR8* Language, UINT8 Wanted,
                      POST_ERROR_TEXTS& Texts) {
  if ((Wanted & PostErrorTitle) != 0) {
    Texts.Title = OwnString(Entry.Title, Language);
  }
  if ((Wanted & PostErrorBody) != 0) {
    Texts.Body = OwnString(Entry.Body, Language);
  }
  if ((Wanted & PostErrorFooter) != 0) {
    Texts.Footer = OwnString(Entry.Footer, Language);
  }
}

void FillUnknown(UINT32 Code, const CHAR8* Language, UINT8 Wanted, POST_ERROR_TEXTS& Texts) {
  if ((Wanted & PostErrorTitle) != 0) {
    Texts.Title = OwnString(Str::Empty, Language);
  }
  if ((Wanted & PostErrorBody) != 0) {
    if (const auto Unknown = OwnString(Str::UnknownError, Language)) {
      if (auto Line = Format(u"%s : %08x", *Unknown, Code)) {
        Texts.Body = std::move(*Line);
      }
    }
  }
  if ((Wanted & PostErrorFooter) != 0) {
    Texts.Footer = OwnString(Str::Empty, Language);
  }
}

/// The address as ASCII: the low byte of every character.
Buffer QrImageOf(StringView Address) {
  auto Ascii = AsciiString::From(Address);
  if (!Ascii) {
    return {};
  }
  auto Image = QrEncodeToBitmap(Ascii->Text());
  return Image ? std::move(*Image) : Buffer();
}

}  // namespace

StringView StartupHelpAddress() { return StartupAddress; }
StringView DiskHelpAddress() { return DiskAddress; }

POST_ERROR_TEXTS GetPostErrorTexts(UINT32 Code, const CHAR8* Language, UINT8 Wanted) {
  POST_ERROR_TEXTS Texts;
  if ((Code & 0xFF000000) != OwnCodeRange) {
    return Texts;
  }
  OptionalText Address;
  if (auto Described = AskDescriptionProviders(Code, Language, Wanted, Texts)) {
    Address = std::move(*Described);
  } else if (AskMessageProviders(Code, Language, Wanted, Texts)) {
    Address = String::From(StartupAddress).ValueOr({});
  } else if (const auto* Entry = FindOwnEntry(Code)) {
    FillFromOwnEntry(*Entry, Language, Wanted, Texts);
    Address = String::From(Entry->Address == Help::Disk ? DiskAddress : StartupAddress).ValueOr({});
  } else {
    FillUnknown(Code, Language, Wanted, Texts);
    Address = String::From(StartupAddress).ValueOr({});
  }
  if ((Wanted & PostErrorImage) != 0 && Address && !Address->IsEmpty()) {
    Texts.Image = QrImageOf(*Address);
  }
  return Texts;
}

EFI_STATUS GetPostErrorRecordText(const UINT8* Record, const CHAR8* Language, CHAR16** Text) {
  constexpr UINT8 ErrorRecordKind = 6;
  constexpr UINTN CodeOffset = 9;
  if (Record == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A caller that finds no text must not be left with whatever its pointer held.
  *Text = nullptr;
  if (Record[0] != ErrorRecordKind) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Code;
  std::memcpy(&Code, Record + CodeOffset, sizeof(Code));
  auto Texts = GetPostErrorTexts(Code, Language, PostErrorTitle | PostErrorBody | PostErrorFooter);
  if (!Texts.Body) {
    return EFI_NOT_FOUND;
  }
  *Text = Texts.Body->Release();
  return EFI_SUCCESS;
}
