#include "framework/print.h"

namespace {

using Type = FormatArgument::Type;

struct Specifier {
  bool LeftAligned = false;
  bool ZeroPadded = false;
  UINTN Width = 0;
  UINTN Precision = StringView::npos;
  CHAR16 Kind = 0;
};

bool TakePrefix(StringView& Pattern, CHAR16 Prefix) {
  const bool Found = Pattern.starts_with(Prefix);
  Pattern.remove_prefix(Found ? 1 : 0);
  return Found;
}

UINTN TakeNumber(StringView& Pattern) {
  constexpr UINTN Largest = 1024;
  UINTN Value = 0;
  for (; !Pattern.empty() && Pattern[0] >= u'0' && Pattern[0] <= u'9'; Pattern.remove_prefix(1)) {
    Value = std::min(Value * 10 + (Pattern[0] - u'0'), Largest);
  }
  return Value;
}

Specifier TakeSpecifier(StringView& Pattern) {
  Specifier Spec;
  Spec.LeftAligned = TakePrefix(Pattern, u'-');
  Spec.ZeroPadded = TakePrefix(Pattern, u'0');
  Spec.Width = TakeNumber(Pattern);
  if (TakePrefix(Pattern, u'.')) {
    Spec.Precision = TakeNumber(Pattern);
  }
  TakePrefix(Pattern, u'l');
  if (!Pattern.empty()) {
    Spec.Kind = Pattern[0];
    Pattern.remove_prefix(1);
  }
  return Spec;
}

template <class Char>
void PutPadded(CharacterSink Put, const Specifier& Spec, std::basic_string_view<Char> Text) {
  for (UINTN Column = Text.size(); !Spec.LeftAligned && Column < Spec.Width; Column++) {
    Put(Spec.ZeroPadded ? u'0' : u' ');
  }
  for (const Char Character : Text) {
    Put(ConvertCharacter<CHAR16>(Character));
  }
  for (UINTN Column = Text.size(); Spec.LeftAligned && Column < Spec.Width; Column++) {
    Put(u' ');
  }
}

void PutNumber(CharacterSink Put, Specifier Spec, const FormatArgument& Argument) {
  const unsigned Base = Spec.Kind == u'x' || Spec.Kind == u'X' ? 16 : 10;
  const AsciiView Digits = Spec.Kind == u'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  const bool Negative =
      Spec.Kind == u'd' && Argument.Kind == Type::Signed && static_cast<INT64>(Argument.Number) < 0;

  std::array<CHAR8, 21> Text;
  UINTN Start = Text.size();
  UINT64 Rest = Negative ? 0 - Argument.Number : Argument.Number;
  do {
    Text[--Start] = Digits[Rest % Base];
    Rest /= Base;
  } while (Rest != 0);

  if (Negative && Spec.ZeroPadded) {
    Put(u'-');
    Spec.Width -= std::min<UINTN>(Spec.Width, 1);
  } else if (Negative) {
    Text[--Start] = '-';
  }
  PutPadded(Put, Spec, AsciiView(&Text[Start], Text.size() - Start));
}

void PutGuid(CharacterSink Put, const EFI_GUID& Guid) {
  const auto& Tail = Guid.Data4;
  FormatToSink(Put, u"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
               {Guid.Data1, Guid.Data2, Guid.Data3, Tail[0], Tail[1], Tail[2], Tail[3], Tail[4],
                Tail[5], Tail[6], Tail[7]});
}

void PutArgument(CharacterSink Put, const Specifier& Spec, const FormatArgument& Argument) {
  const bool WantsText = Spec.Kind == u's' || Spec.Kind == u'a';
  const bool IsNumber = Argument.Kind == Type::Signed || Argument.Kind == Type::Unsigned;
  if (WantsText && Argument.Kind == Type::Wide) {
    PutPadded(Put, Spec, Argument.Wide.substr(0, Spec.Precision));
  } else if (WantsText && Argument.Kind == Type::Ascii) {
    PutPadded(Put, Spec, Argument.Ascii.substr(0, Spec.Precision));
  } else if (IsNumber && StringView(u"duxX").contains(Spec.Kind)) {
    PutNumber(Put, Spec, Argument);
  } else if (IsNumber && Spec.Kind == u'c') {
    Put(static_cast<CHAR16>(Argument.Number));
  } else if (Argument.Kind == Type::Guid && Spec.Kind == u'g') {
    PutGuid(Put, Argument.Guid);
  } else {
    Put(u'?');
  }
}

}  // namespace

void FormatToSink(CharacterSink Put, StringView Pattern,
                  std::initializer_list<FormatArgument> Arguments) {
  const FormatArgument* Next = Arguments.begin();
  while (!Pattern.empty()) {
    const CHAR16 Character = Pattern[0];
    Pattern.remove_prefix(1);
    if (Character != u'%' || TakePrefix(Pattern, u'%')) {
      Put(Character);
    } else if (const Specifier Spec = TakeSpecifier(Pattern); Next != Arguments.end()) {
      PutArgument(Put, Spec, *Next++);
    } else {
      Put(u'?');
    }
  }
}

Result<String> FormatToString(StringView Pattern, std::initializer_list<FormatArgument> Arguments) {
  UINTN Length = 0;
  FormatToSink([&](CHAR16) { Length++; }, Pattern, Arguments);

  auto Text = TRY(String::Allocate(Length));
  auto Next = Text.Data().begin();
  FormatToSink([&](CHAR16 Character) { *Next++ = Character; }, Pattern, Arguments);
  return Text;
}
