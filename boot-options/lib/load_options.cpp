#include "boot-options/lib/load_options.h"

#include "boot-options/lib/boot_filter.h"
#include "common/variables.h"
#include "framework/print.h"

namespace {

constexpr UINTN LoadOptionHeaderSize = sizeof(UINT32) + sizeof(UINT16);
constexpr UINTN HexDigits = 4;

constexpr StringView TypeNames[LoadOptionTypeMax] = {u"Driver", u"SysPrep", u"Boot",
                                                     u"PlatformRecovery"};

/// The bytes of a NUL-terminated UTF-16 text at the start of Data, terminator included.
Result<Bytes> TakeDescription(Bytes Data) {
  for (UINTN Offset = 0; FitsWithin(Offset, sizeof(CHAR16), Data.size());
       Offset += sizeof(CHAR16)) {
    if (TRY(ReadAt<CHAR16>(Data, Offset)) == 0) {
      return Data.first(Offset + sizeof(CHAR16));
    }
  }
  return EFI_INVALID_PARAMETER;
}

Result<UINT16> ParseHexNumber(StringView Digits) {
  UINT16 Number = 0;
  for (const CHAR16 Digit : Digits) {
    UINT16 Value;
    if (Digit >= u'0' && Digit <= u'9') {
      Value = Digit - u'0';
    } else if (Digit >= u'A' && Digit <= u'F') {
      Value = Digit - u'A' + 10;
    } else {
      return EFI_INVALID_PARAMETER;
    }
    Number = static_cast<UINT16>(Number << 4 | Value);
  }
  return Number;
}

Result<PoolArray<UINT16>> ReadNumbers(const VariableName& Variable) {
  auto Data = GetVariable(Variable);
  if (Data.Status() == EFI_NOT_FOUND) {
    return PoolArray<UINT16>();
  }
  const Buffer Bytes = TRY(std::move(Data));
  auto Numbers = TRY(PoolArray<UINT16>::Allocate(Bytes.size() / sizeof(UINT16)));
  CopyMemBounded(AsBytes(Numbers), Bytes);
  return Numbers;
}

}  // namespace

Result<PARSED_LOAD_OPTION> ParseLoadOption(Bytes Data) {
  if (Data.size() <= LoadOptionHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  ByteReader Reader(Data);
  PARSED_LOAD_OPTION Parsed{};
  Parsed.Attributes = TRY(Reader.Read<UINT32>());
  const UINT16 PathListLength = TRY(Reader.Read<UINT16>());
  Parsed.Description = TRY(TakeDescription(Reader.Rest()));
  TRY(Reader.Skip(Parsed.Description.size()));
  if (PathListLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto PathList = Reader.Take(PathListLength);
  if (!PathList) {
    return EFI_INVALID_PARAMETER;
  }
  Parsed.FilePath = *PathList;
  TRY(CheckDevicePath(Parsed.FilePath));

  // A trailer is only ever appended behind the optional data, so eight bytes that reach into the
  // path list belong to it and cannot be one.
  Bytes Rest = Reader.Rest();
  if (Rest.size() >= sizeof(LOAD_OPTION_TRAILER)) {
    const auto Trailer =
        *ReadAt<LOAD_OPTION_TRAILER>(Rest, Rest.size() - sizeof(LOAD_OPTION_TRAILER));
    if (Trailer.Signature == LOAD_OPTION_TRAILER_SIGNATURE) {
      Parsed.Trailer = Trailer;
      Rest = Rest.first(Rest.size() - sizeof(LOAD_OPTION_TRAILER));
    }
  }
  Parsed.OptionalData = Rest;
  return Parsed;
}

bool BmValidateOption(Bytes Data) { return static_cast<bool>(ParseLoadOption(Data)); }

bool EfiBootManagerIsValidLoadOptionVariableName(StringView Name, UINT32* Type, UINT16* Number) {
  if (Name.size() <= HexDigits) {
    return false;
  }
  const StringView Stem = Name.substr(0, Name.size() - HexDigits);
  const auto* Found = std::ranges::find(TypeNames, Stem);
  if (Found == std::end(TypeNames)) {
    Found =
        std::ranges::find_if(TypeNames, [&](StringView Type) { return Name.starts_with(Type); });
  }
  if (Found == std::end(TypeNames)) {
    return false;
  }
  const auto Parsed = ParseHexNumber(Name.substr(Name.size() - HexDigits));
  if (!Parsed) {
    return false;
  }
  if (Type != nullptr) {
    *Type = static_cast<UINT32>(Found - std::begin(TypeNames));
  }
  if (Number != nullptr) {
    *Number = *Parsed;
  }
  return true;
}

FixedString<24> LoadOptionVariableName(UINT32 OptionType, UINTN OptionNumber) {
  // Callers check the type; one out of range is named as a boot option rather than read past the
  // table.
  FixedString<24> Name(TypeNames[OptionType < LoadOptionTypeMax ? OptionType : LoadOptionTypeBoot]);
  constexpr StringView Digits = u"0123456789ABCDEF";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name.Append(Digits[(OptionNumber >> Shift) & 0xF]);
  }
  return Name;
}

EFI_STATUS EfiBootManagerInitializeLoadOption(BOOT_MANAGER_LOAD_OPTION& Option, UINTN OptionNumber,
                                              UINT32 OptionType, UINT32 Attributes,
                                              const CHAR16* Description,
                                              const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                              const UINT8* OptionalData, UINT32 OptionalDataSize,
                                              const LOAD_OPTION_TRAILER* Trailer) {
  if (Description == nullptr || FilePath == nullptr ||
      (OptionalData == nullptr) != (OptionalDataSize == 0) || OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  Option = {};
  auto Text = TRY(String::From(StringView(Description)));
  auto Path = TRY(DevicePath::CopyOf(FilePath));
  auto Data = TRY(Buffer::CopyOf({OptionalData, OptionalDataSize}));
  Option.OptionNumber = OptionNumber;
  Option.OptionType = OptionType;
  Option.Attributes = Attributes;
  Option.Description = Text.Release();
  Option.FilePath = Path.Release();
  Option.OptionalData = Data.Release();
  Option.OptionalDataSize = OptionalDataSize;
  if (Trailer != nullptr) {
    Option.Trailer = *Trailer;
  }
  Option.Trailer.Signature = LOAD_OPTION_TRAILER_SIGNATURE;
  return EFI_SUCCESS;
}

EFI_STATUS EfiBootManagerFreeLoadOption(BOOT_MANAGER_LOAD_OPTION* Option) {
  if (Option == nullptr) {
    return EFI_NOT_FOUND;
  }
  FreePool(std::exchange(Option->Description, nullptr));
  FreePool(std::exchange(Option->FilePath, nullptr));
  FreePool(std::exchange(Option->OptionalData, nullptr));
  return EFI_SUCCESS;
}

EFI_STATUS EfiBootManagerVariableToLoadOptionEx(const CHAR16* VariableName,
                                                const EFI_GUID& VendorGuid,
                                                BOOT_MANAGER_LOAD_OPTION& Option) {
  UINT32 Type = 0;
  UINT16 Number = 0;
  if (VariableName == nullptr ||
      !EfiBootManagerIsValidLoadOptionVariableName(VariableName, &Type, &Number)) {
    return EFI_INVALID_PARAMETER;
  }
  const Buffer Data = TRY(GetVariable({VariableName, VendorGuid}));
  const auto Parsed = ParseLoadOption(Data);
  if (!Parsed) {
    return EFI_INVALID_PARAMETER;
  }
  // The parts are copied out of the variable's buffer, so their alignment does not matter.
  auto Description = TRY(PoolArray<CHAR16>::Allocate(Parsed->Description.size() / sizeof(CHAR16)));
  CopyMemBounded(AsBytes(Description), Parsed->Description);
  const auto OptionalData = Parsed->OptionalData;
  return EfiBootManagerInitializeLoadOption(
      Option, Number, Type, Parsed->Attributes, Description.data(),
      reinterpret_cast<const PathNode*>(Parsed->FilePath.data()),
      OptionalData.empty() ? nullptr : OptionalData.data(),
      static_cast<UINT32>(OptionalData.size()), Parsed->Trailer ? &*Parsed->Trailer : nullptr);
}

EFI_STATUS ReadBootOptionByNumber(UINTN OptionNumber, BOOT_MANAGER_LOAD_OPTION& Option) {
  Option = {};
  if (OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  return EfiBootManagerVariableToLoadOptionEx(
      LoadOptionVariableName(LoadOptionTypeBoot, OptionNumber).CStr(), EFI_GLOBAL_VARIABLE, Option);
}

Result<Buffer> BuildLoadOptionVariable(const BOOT_MANAGER_LOAD_OPTION& Option) {
  const StringView Description = ViewOf(Option.Description);
  const Bytes Path = PathBytes(Option.FilePath);
  const UINTN PathSize = Path.size() + sizeof(EndNode);
  if (!std::in_range<UINT16>(PathSize)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = LoadOptionHeaderSize + (Description.size() + 1) * sizeof(CHAR16) + PathSize +
                     Option.OptionalDataSize + sizeof(LOAD_OPTION_TRAILER);
  auto Data = TRY(Buffer::Allocate(Size));
  ByteWriter Writer(Data);
  Writer.Write(Option.Attributes);
  Writer.Write(static_cast<UINT16>(PathSize));
  Writer.Append(AsBytes(Description));
  Writer.Write(CHAR16{0});
  Writer.Append(Path);
  Writer.Write(EndNode);
  Writer.Append(
      {Option.OptionalData, Option.OptionalData != nullptr ? Option.OptionalDataSize : 0});
  Writer.Write(LOAD_OPTION_TRAILER{Option.Trailer.Flags, LOAD_OPTION_TRAILER_SIGNATURE});
  TRY(Writer.Finish());
  return Data;
}

namespace {

/// Locks the name at once, so that nothing can replace a recovery option in this boot.
void LockVariableNow(StringView Name) {
  const auto Policy = Locate<EDKII_VARIABLE_POLICY_PROTOCOL>();
  if (!Policy) {
    return;
  }
  const UINTN NameSize = (Name.size() + 1) * sizeof(CHAR16);
  auto Entry = Buffer::Allocate(sizeof(VARIABLE_POLICY_ENTRY) + NameSize);
  if (!Entry || !std::in_range<UINT16>(Entry->size())) {
    return;
  }
  const VARIABLE_POLICY_ENTRY Header{
      .Version = VARIABLE_POLICY_ENTRY_REVISION,
      .Size = static_cast<UINT16>(Entry->size()),
      .OffsetToName = sizeof(VARIABLE_POLICY_ENTRY),
      .Namespace = EFI_GLOBAL_VARIABLE,
      .MinSize = VARIABLE_POLICY_NO_MIN_SIZE,
      .MaxSize = VARIABLE_POLICY_NO_MAX_SIZE,
      .LockPolicyType = VARIABLE_POLICY_TYPE_LOCK_NOW,
  };
  ByteWriter Writer(*Entry);
  Writer.Write(Header);
  Writer.Append(AsBytes(Name));
  Writer.Write(CHAR16{0});
  Ignore((*Policy)->RegisterVariablePolicy(
      reinterpret_cast<const VARIABLE_POLICY_ENTRY*>(Entry->data())));
}

}  // namespace

EFI_STATUS EfiBootManagerLoadOptionToVariable(const BOOT_MANAGER_LOAD_OPTION& Option) {
  // A number past 0xFFFF, unassigned or not, has no variable name of four digits.
  if (Option.OptionNumber > LOAD_OPTION_NUMBER_MAX || Option.FilePath == nullptr ||
      Option.OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  const Buffer Data = TRY(BuildLoadOptionVariable(Option));
  const auto Name = LoadOptionVariableName(Option.OptionType, Option.OptionNumber);
  UINT32 Attributes = VARIABLE_NV_BS_RT;
  if (Option.OptionType == LoadOptionTypePlatformRecovery) {
    LockVariableNow(Name);
    Attributes = VARIABLE_BS_RT;
  }
  return SetVariable({Name.CStr(), EFI_GLOBAL_VARIABLE}, Attributes, Data);
}

bool IsSameLoadOption(const BOOT_MANAGER_LOAD_OPTION& Key, const BOOT_MANAGER_LOAD_OPTION& Other) {
  const Bytes KeyPath = PathBytes(Key.FilePath);
  const auto OtherPath = Slice(PathBytes(Other.FilePath), 0, KeyPath.size());
  return Key.OptionType == Other.OptionType &&
         ViewOf(Key.Description) == ViewOf(Other.Description) && OtherPath &&
         SameBytes(*OtherPath, KeyPath) &&
         // Both paths must end together, so that a prefix is no match.
         PathBytes(Other.FilePath).size() == KeyPath.size() &&
         Key.OptionalDataSize == Other.OptionalDataSize &&
         SameBytes({Key.OptionalData, Key.OptionalDataSize},
                   {Other.OptionalData, Other.OptionalDataSize});
}

INTN EfiBootManagerFindLoadOption(const BOOT_MANAGER_LOAD_OPTION& Key,
                                  std::span<const BOOT_MANAGER_LOAD_OPTION> Options) {
  for (UINTN Index = 0; Index < Options.size(); Index++) {
    if (IsSameLoadOption(Key, Options[Index])) {
      return static_cast<INTN>(Index);
    }
  }
  return -1;
}

Result<PoolArray<UINT16>> ReadBootOrder() { return ReadNumbers(BootOrderVariable); }

EFI_STATUS EfiBootManagerDeleteLoadOptionVariable(UINTN OptionNumber) {
  if (OptionNumber > LOAD_OPTION_NUMBER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  auto Order = ReadBootOrder().ValueOr({});
  if (auto* Found = std::ranges::find(Order, OptionNumber); Found != Order.end()) {
    std::copy(Found + 1, Order.end(), Found);
    Order.Truncate(Order.size() - 1);
    Ignore(SetVariable(BootOrderVariable, VARIABLE_NV_BS_RT, AsBytes(Order)));
    RemoveOptionFromPlatformBootOrder(static_cast<UINT16>(OptionNumber));
  }
  const auto Name = LoadOptionVariableName(LoadOptionTypeBoot, OptionNumber);
  return DeleteVariable({Name.CStr(), EFI_GLOBAL_VARIABLE});
}

Result<UINT16> BmGetFreeOptionNumber() {
  const auto Order = TRY(ReadBootOrder());
  const auto Next = GetVariableRecord<UINT16>(BootNextVariable);
  const UINTN Limit = Order.size() + (Next ? 1 : 0);
  for (UINTN Number = 0; Number <= Limit && Number <= LOAD_OPTION_NUMBER_MAX; Number++) {
    if (std::ranges::find(Order, Number) == Order.end() && !(Next && *Next == Number)) {
      return static_cast<UINT16>(Number);
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

UINTN BmFindBootOptionInVariable(const BOOT_MANAGER_LOAD_OPTION& Option) {
  if (Option.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
    LoadOption Stored;
    if (!EFI_ERROR(ReadBootOptionByNumber(Option.OptionNumber, Stored)) &&
        IsSameLoadOption(Option, Stored)) {
      return Option.OptionNumber;
    }
    return LOAD_OPTION_NUMBER_UNASSIGNED;
  }
  const auto Options = EfiBootManagerGetLoadOptions();
  if (!Options) {
    return LOAD_OPTION_NUMBER_UNASSIGNED;
  }
  const INTN Index = EfiBootManagerFindLoadOption(Option, Options->Options());
  return Index < 0 ? LOAD_OPTION_NUMBER_UNASSIGNED : Options->Options()[Index].OptionNumber;
}

LoadOptionList::~LoadOptionList() {
  for (UINTN Index = 0; Index < mCount; Index++) {
    Ignore(EfiBootManagerFreeLoadOption(&mOptions[Index]));
  }
}

Result<LoadOptionList> EfiBootManagerGetLoadOptions() {
  const auto Order = TRY(ReadBootOrder());
  LoadOptionList List;
  List.mOptions = TRY(PoolArray<BOOT_MANAGER_LOAD_OPTION>::Allocate(Order.size()));
  for (const UINT16 Number : Order) {
    BOOT_MANAGER_LOAD_OPTION& Option = List.mOptions[List.mCount];
    const EFI_STATUS Status = ReadBootOptionByNumber(Number, Option);
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
      Ignore(EfiBootManagerDeleteLoadOptionVariable(Number));
    }
    if (!EFI_ERROR(Status)) {
      List.mCount++;
    }
  }
  return List;
}

bool LoadOptionHasIpNode(const BOOT_MANAGER_LOAD_OPTION& Option) {
  return HasNode(Option.FilePath, IPV4_NODE) || HasNode(Option.FilePath, IPV6_NODE);
}

bool LoadOptionHasUsbNode(const BOOT_MANAGER_LOAD_OPTION* Option) {
  return Option != nullptr && Option->FilePath != nullptr &&
         (HasNode(Option->FilePath, USB_NODE) || HasNode(Option->FilePath, USB_CLASS_NODE));
}
