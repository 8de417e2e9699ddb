#include "framework/hii.h"

#include "framework/protocol.h"
#include "framework/variable.h"

namespace {

using LanguageTag = FixedAscii<32>;

/// The list's languages, separated by semicolons.
Result<PoolArray<CHAR8>> GetLanguages(EFI_HII_STRING_PROTOCOL& Strings, EFI_HII_HANDLE Handle) {
  return ReadSized<CHAR8>([&](UINTN* Size, void* Data) {
    return Strings.GetLanguages(&Strings, Handle, static_cast<CHAR8*>(Data), Size);
  });
}

LanguageTag PlatformLanguage() {
  const auto Stored = GetVariable(PlatformLangVariable);
  return LanguageTag(Stored ? FieldText(AsAscii(*Stored)) : EnglishLanguage);
}

AsciiView PrimarySubtag(AsciiView Tag) { return TakeUntil(Tag, '-'); }

/// Wanted itself, else the first variant of the same language, else the first of all.
LanguageTag BestLanguage(AsciiView Supported, AsciiView Wanted) {
  AsciiView Best = Supported.substr(0, Supported.find(';'));
  while (!Supported.empty()) {
    const AsciiView Tag = TakeUntil(Supported, ';');
    if (Tag == Wanted) {
      return LanguageTag(Tag);
    }
    if (PrimarySubtag(Tag) == PrimarySubtag(Wanted) &&
        PrimarySubtag(Best) != PrimarySubtag(Wanted)) {
      Best = Tag;
    }
  }
  return LanguageTag(Best);
}

}  // namespace

HiiPackageList::~HiiPackageList() {
  if (mHandle == nullptr) {
    return;
  }
  if (const auto Database = Locate<EFI_HII_DATABASE_PROTOCOL>()) {
    Ignore(Database->RemovePackageList(*Database, mHandle));
  }
}

Result<HiiPackageList> HiiAddPackages(const EFI_GUID& ListGuid, EFI_HANDLE Device,
                                      std::initializer_list<Bytes> Packages) {
  auto* Database = TRY(LocateCached<EFI_HII_DATABASE_PROTOCOL>());
  constexpr EFI_HII_PACKAGE_HEADER End{sizeof(End), EFI_HII_PACKAGE_END};
  UINTN Size = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(End);
  for (const Bytes Run : Packages) {
    Size += Run.size();
  }

  auto List = TRY(Buffer::Allocate(Size));
  ByteWriter Writer(List);
  Writer.Write(EFI_HII_PACKAGE_LIST_HEADER{ListGuid, static_cast<UINT32>(Size)});
  for (const Bytes Run : Packages) {
    Writer.Append(Run);
  }
  Writer.Write(End);

  HiiPackageList Added;
  TRY(Database->NewPackageList(Database,
                               reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(List.data()),
                               Device, &Added.mHandle));
  return Added;
}

Result<PoolArray<EFI_HII_HANDLE>> HiiGetHiiHandles() {
  auto* Database = TRY(LocateCached<EFI_HII_DATABASE_PROTOCOL>());
  return ReadSized<EFI_HII_HANDLE>([&](UINTN* Size, void* Data) {
    return Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, Size,
                                      static_cast<EFI_HII_HANDLE*>(Data));
  });
}

Result<Buffer> HiiExportPackageList(EFI_HII_HANDLE Handle) {
  auto* Database = TRY(LocateCached<EFI_HII_DATABASE_PROTOCOL>());
  return ReadSized([&](UINTN* Size, void* Data) {
    return Database->ExportPackageLists(Database, Handle, Size, Data);
  });
}

Result<EFI_HII_HANDLE> HiiFindPackageList(const EFI_GUID& ListGuid) {
  for (EFI_HII_HANDLE Handle : TRY(HiiGetHiiHandles())) {
    const auto List = TRY(HiiExportPackageList(Handle));
    if (TRY(ReadAt<EFI_GUID>(List)) == ListGuid) {
      return Handle;
    }
  }
  return EFI_NOT_FOUND;
}

Result<String> HiiGetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8* Language) {
  auto* Strings = TRY(LocateCached<EFI_HII_STRING_PROTOCOL>());
  const auto Supported = TRY(GetLanguages(*Strings, Handle));
  const LanguageTag Tag = BestLanguage(
      FieldText(Supported), Language != nullptr ? LanguageTag(Language) : PlatformLanguage());

  auto Text = TRY(ReadSized<CHAR16>([&](UINTN* Size, void* Data) {
    CHAR16 NoRoom = 0;  // The service refuses a null buffer even to tell the size.
    return Strings->GetString(Strings, Tag.CStr(), Handle, Id,
                              Data != nullptr ? static_cast<CHAR16*>(Data) : &NoRoom, Size,
                              nullptr);
  }));
  return String::Adopt(Text.Release());
}

Result<EFI_STRING_ID> HiiSetString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16* Text) {
  auto* Strings = TRY(LocateCached<EFI_HII_STRING_PROTOCOL>());
  const auto Supported = TRY(GetLanguages(*Strings, Handle));
  for (AsciiView Rest = FieldText(Supported); !Rest.empty();) {
    const LanguageTag Tag(TakeUntil(Rest, ';'));
    TRY(Id == 0 ? Strings->NewString(Strings, Handle, &Id, Tag.CStr(), nullptr, Text, nullptr)
                : Strings->SetString(Strings, Handle, Id, Tag.CStr(), Text, nullptr));
  }
  return Id;
}
