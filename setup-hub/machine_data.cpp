// The machine unique data editor: identification data that a service technician or the owner
// edits in the browser's copy of its variable, and the factory's SMM handler that writes some.
#include "common/screen_lists.h"
#include "common/smm.h"
#include "common/strings.h"
#include "drive-password/lib/dialogs.h"
#include "include/setup_platform.h"
#include "include/variables.h"
#include "setup-hub/setup_hub.h"
#include "strings/setup_hub.h"

namespace {

/// The widest line of the text dialog; a longer current value goes on lines of its own.
constexpr UINTN DialogWidth = 90;
constexpr StringView ValueIndent = u"    ";

constexpr VariableName TagsVariable{u"QZ_TAGS", QZ_SETUP_VARIABLE_GUID};
constexpr VariableName MudVariable{u"QZ_MUD", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName FactoryConfigVariable{u"FactoryConfig", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName BuildIdVariable{u"BuildId", QZ_FACTORY_DATA_VARIABLE_GUID};
constexpr VariableName UuidOverrideVariable{u"E83D2AA9", QZ_FACTORY_DATA_VARIABLE_GUID};

struct TextField {
  UINT16 QuestionId;
  const VariableName& Variable;
  UINTN VariableSize;
  UINTN Offset;  ///< In bytes.
  UINT16 Size;   ///< In characters, with the terminator.
  EFI_STRING_ID Title;
  bool ClearHint;
};

constexpr TextField TextFields[] = {
    {0x2000, TagsVariable, 324, 0, 81, SetupHubStr::AssetTagTitle, true},
    {0x2005, TagsVariable, 324, 162, 81, SetupHubStr::OwnershipTagTitle, true},
    {0x1008, FactoryConfigVariable, 500, 0, 250, SetupHubStr::FeatureByteTitle, false},
    {0x1009, BuildIdVariable, 112, 0, 55, SetupHubStr::BuildIdTitle, true},
    {0x100A, MudVariable, 430, 0, 33, SetupHubStr::SerialNumberTitle, true},
    {0x100B, MudVariable, 430, 66, 49, SetupHubStr::SkuNumberTitle, true},
    {0x100C, MudVariable, 430, 164, 49, SetupHubStr::ProductFamilyTitle, true},
    {0x100D, MudVariable, 430, 262, 15, SetupHubStr::BoardCtNumberTitle, true},
    {0x100E, MudVariable, 430, 292, 61, SetupHubStr::ProductNameTitle, true},
};
constexpr UINT16 FeatureByteQuestion = 0x1008;
constexpr UINTN UuidSize = 16;
constexpr UINTN UuidDigits = 32;

class DialogLines {
 public:
  EFI_STATUS AddKind(StringView Text, UINT8 Kind) {
    TRY(mTexts.Append(TRY(String::From(Text))));
    return mKinds.Append(Kind);
  }
  Result<Vector<SCREEN_TEXT_LINE>> Lines() const {
    Vector<SCREEN_TEXT_LINE> Lines;
    for (UINTN Index = 0; Index < mTexts.size(); Index++) {
      TRY(Lines.Append({mKinds[Index], 0, mTexts[Index].CStr()}));
    }
    return Lines;
  }

 private:
  Vector<String> mTexts;
  Vector<UINT8> mKinds;
};

bool HoldsMoreThanSpaces(StringView Value) {
  return std::ranges::any_of(Value, [](CHAR16 Character) { return Character != u' '; });
}

/// The "Current Setting:" line, or the label alone and the value on lines of nearly equal length.
EFI_STATUS AddCurrentSetting(DialogLines& Lines, StringView Label, StringView Value) {
  if (!HoldsMoreThanSpaces(Value)) {
    return Lines.AddKind(Label, SCREEN_LINE_TEXT);
  }
  StringBuilder Whole;
  Whole.Append(Label);
  Whole.Append(u' ');
  Whole.Append(Value);
  const String One = TRY(Whole.Finish());
  if (One.Text().size() <= DialogWidth) {
    return Lines.AddKind(One.Text(), SCREEN_LINE_TEXT);
  }
  StringBuilder Alone;
  Alone.Append(Label);
  Alone.Append(u' ');
  TRY(Lines.AddKind(TRY(Alone.Finish()).Text(), SCREEN_LINE_TEXT));
  const UINTN Count = DivideRoundingUp(Value.size(), DialogWidth);
  UINTN Start = 0;
  for (UINTN Line = 0; Line < Count; Line++) {
    const UINTN Length = Value.size() / Count + (Line < Value.size() % Count ? 1 : 0);
    StringBuilder Piece;
    Piece.Append(ValueIndent);
    Piece.Append(Value.substr(Start, Length));
    TRY(Lines.AddKind(TRY(Piece.Finish()).Text(), SCREEN_LINE_TEXT));
    Start += Length;
  }
  return EFI_SUCCESS;
}

StringView FieldText(std::span<const CHAR16> Field) {
  const auto End = std::ranges::find(Field, u'\0');
  return {Field.data(), static_cast<UINTN>(End - Field.begin())};
}

std::span<CHAR16> FieldOf(SecretBuffer& Data, const TextField& Field) {
  return {reinterpret_cast<CHAR16*>(Data.data() + Field.Offset), Field.Size};
}

EFI_STATUS EditTextField(const TextField& Field) {
  auto Data = TRY(GetBrowserData(Field.Variable, Field.VariableSize));
  if (Data.size() < Field.Offset + Field.Size * sizeof(CHAR16)) {
    return EFI_NOT_FOUND;
  }
  const String Title = TRY(GetModuleString(Field.Title));
  TRY(TextEntryDialog(FieldOf(Data, Field), Title.CStr(), Field.ClearHint));
  if (Field.QuestionId == FeatureByteQuestion &&
      FactoryDataSmmRequest(FactoryDataCheckFeatureByte, Data) != EFI_SUCCESS) {
    const EFI_STRING_ID Lines[] = {SetupHubStr::FeatureByteCrcFailed};
    Ignore(ShowDialogByStringIds(SetupHubStr::FeatureByteTitle, Lines, SetupHubStr::Ok));
    return EFI_CRC_ERROR;
  }
  return SetBrowserData(Field.Variable, Data) == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

std::optional<UINT8> HexValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') {
    return Character - u'0';
  }
  if (Character >= u'A' && Character <= u'F') {
    return Character - u'A' + 10;
  }
  if (Character >= u'a' && Character <= u'f') {
    return Character - u'a' + 10;
  }
  return std::nullopt;
}

EFI_STATUS EditUuidOverride() {
  auto Data = TRY(GetBrowserData(UuidOverrideVariable, UuidSize));
  std::array<CHAR16, UuidDigits + 1> Text{};
  if (!std::ranges::all_of(Data, [](UINT8 Byte) { return Byte == 0xFF; })) {
    constexpr StringView Hex = u"0123456789ABCDEF";
    for (UINTN Index = 0; Index < UuidSize; Index++) {
      Text[2 * Index] = Hex[Data[Index] >> 4];
      Text[2 * Index + 1] = Hex[Data[Index] & 0xF];
    }
  }
  const String Title = TRY(GetModuleString(SetupHubStr::SmbiosUuidTitle));
  TRY(TextEntryDialog(Text, Title.CStr(), true));
  const StringView Typed = FieldText(Text);
  std::array<UINT8, UuidSize> Uuid{};
  UINTN Digits = 0;
  for (; Digits < Typed.size() && HexValue(Typed[Digits]); Digits++) {
    if (Digits < UuidDigits) {
      Uuid[Digits / 2] = static_cast<UINT8>(Uuid[Digits / 2] << 4 | *HexValue(Typed[Digits]));
    }
  }
  // Neither "none" nor all zeros can be typed: the override cannot be cleared here.
  if (Digits != UuidDigits || IsAllZero(Uuid) ||
      std::ranges::all_of(Uuid, [](UINT8 Byte) { return Byte == 0xFF; })) {
    return EFI_INVALID_PARAMETER;
  }
  return SetBrowserData(UuidOverrideVariable, Uuid) == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS TextEntryDialog(std::span<CHAR16> Value, const CHAR16* Title, bool ShowClearHint) {
  if (Title == nullptr) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Value.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  auto* Screens = TRY(GetScreenListProtocol());
  DialogLines Lines;
  TRY(Lines.AddKind(Title, SCREEN_LINE_TEXT));
  TRY(Lines.AddKind(u"", SCREEN_LINE_TEXT));
  TRY(AddCurrentSetting(Lines, u"Current Setting:", FieldText(Value.first(Value.size() - 1))));
  TRY(Lines.AddKind(u"", SCREEN_LINE_TEXT));
  if (ShowClearHint) {
    TRY(Lines.AddKind(TRY(GetModuleString(SetupHubStr::ClearHint)).Text(), SCREEN_LINE_HINT));
  } else {
    TRY(Lines.AddKind(u"", SCREEN_LINE_TEXT));
  }
  const auto Records = TRY(Lines.Lines());
  Vector<const SCREEN_TEXT_LINE*> Pointers;
  for (const SCREEN_TEXT_LINE& Line : Records) {
    TRY(Pointers.Append(&Line));
  }
  TRY(Pointers.Append(nullptr));
  UINT16 Length = 0;
  CHAR16* Typed = nullptr;
  const EFI_STATUS Status =
      Screens->InputText(u"", nullptr, Pointers.data(), nullptr,
                         static_cast<UINT16>(Value.size() - 1), &Length, &Typed);
  const String Answer = String::Adopt(Typed);
  TRY(Status);
  const StringView Text = Answer.Text().substr(0, Length);
  if (Text.empty()) {
    return EFI_SUCCESS;
  }
  std::ranges::fill(Value, u'\0');
  if (Text == u" ") {
    return EFI_SUCCESS;
  }
  std::ranges::copy(Text.substr(0, Value.size() - 1), Value.begin());
  return EFI_SUCCESS;
}

EFI_STATUS FactoryDataSmmRequest(UINT8 Kind, Bytes Data) {
  // The handler reads the data as a text: up to and including its first 16-bit zero.
  UINTN Size = Data.size() & ~UINTN{1};
  for (UINTN Offset = 0; Offset + 1 < Data.size(); Offset += 2) {
    if (Data[Offset] == 0 && Data[Offset + 1] == 0) {
      Size = Offset + 2;
      break;
    }
  }
  const MutableBytes Copy = TRY(AcquireSmmCommBufferWithData(Data.first(Size)));
  auto Request = SmmRequest::To(QZ_FACTORY_DATA_SMM_GUID, sizeof(FACTORY_DATA_SMM_REQUEST));
  if (!Request) {
    ReleaseSmmCommBuffers();
    return Request.Status();
  }
  FACTORY_DATA_SMM_REQUEST Message{
      .Kind = Kind, .Data = Copy.data(), .Status = EFI_INVALID_PARAMETER};
  std::memcpy(Request->Message().data(), &Message, sizeof(Message));
  // Without SMM nobody answers, and the preset status stands.
  Ignore(Request->Send());
  return TRY(ReadAt<FACTORY_DATA_SMM_REQUEST>(Request->Message())).Status;
}

EFI_STATUS EditMachineData(UINT16 QuestionId) {
  if (QuestionId == 0x302D) {
    return EditUuidOverride();
  }
  const auto* Field = std::ranges::find(TextFields, QuestionId, &TextField::QuestionId);
  if (Field == std::end(TextFields)) {
    return EFI_INVALID_PARAMETER;
  }
  return EditTextField(*Field);
}
