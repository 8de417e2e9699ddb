#include "platform/regex/regex_engine.h"

#include "framework/functional.h"

namespace {

constexpr UINTN MaxNodes = 256;
constexpr UINTN MaxRanges = 32;
constexpr UINT32 Unbounded = 0xFFFFFFFF;
constexpr UINT32 MostCounted = 0xFFFF;

/// Backtracking is recursion; past this depth a match attempt gives up rather than overflow the
/// stack.
constexpr UINTN MaxDepth = 4000;

enum : UINT16 {
  ClassAlnum = 1 << 0,
  ClassAlpha = 1 << 1,
  ClassBlank = 1 << 2,
  ClassCntrl = 1 << 3,
  ClassDigit = 1 << 4,
  ClassGraph = 1 << 5,
  ClassLower = 1 << 6,
  ClassPrint = 1 << 7,
  ClassPunct = 1 << 8,
  ClassSpace = 1 << 9,
  ClassUpper = 1 << 10,
  ClassXdigit = 1 << 11,
  ClassWord = 1 << 12,
};

struct NamedClass {
  StringView Name;
  UINT16 Bit;
};

constexpr NamedClass NamedClasses[] = {
    {u"alnum", ClassAlnum}, {u"alpha", ClassAlpha}, {u"blank", ClassBlank},
    {u"cntrl", ClassCntrl}, {u"digit", ClassDigit}, {u"graph", ClassGraph},
    {u"lower", ClassLower}, {u"print", ClassPrint}, {u"punct", ClassPunct},
    {u"space", ClassSpace}, {u"upper", ClassUpper}, {u"xdigit", ClassXdigit},
};

constexpr bool InClass(CHAR16 C, UINT16 Bit) {
  const bool Digit = C >= '0' && C <= '9';
  const bool Upper = C >= 'A' && C <= 'Z';
  const bool Lower = C >= 'a' && C <= 'z';
  const bool Graph = C > 0x20 && C < 0x7F;
  switch (Bit) {
    case ClassAlnum:
      return Digit || Upper || Lower;
    case ClassAlpha:
      return Upper || Lower;
    case ClassBlank:
      return C == ' ' || C == '\t';
    case ClassCntrl:
      return C < 0x20 || C == 0x7F;
    case ClassDigit:
      return Digit;
    case ClassGraph:
      return Graph;
    case ClassLower:
      return Lower;
    case ClassPrint:
      return Graph || C == ' ';
    case ClassPunct:
      return Graph && !Digit && !Upper && !Lower;
    case ClassSpace:
      return C == ' ' || (C >= '\t' && C <= '\r');
    case ClassUpper:
      return Upper;
    case ClassXdigit:
      return Digit || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
    case ClassWord:
      return Digit || Upper || Lower || C == '_';
    default:
      return false;
  }
}

struct CharacterSet {
  UINT16 Classes = 0;
  UINT16 NegatedClasses = 0;  ///< From \D, \S and \W inside a bracket.
  bool Negated = false;
  UINT8 RangeCount = 0;
  std::array<std::pair<CHAR16, CHAR16>, MaxRanges> Ranges{};

  bool Contains(CHAR16 C) const {
    bool In = false;
    for (UINTN Bit = 1; Bit <= ClassWord && !In; Bit <<= 1) {
      In = ((Classes & Bit) != 0 && InClass(C, static_cast<UINT16>(Bit))) ||
           ((NegatedClasses & Bit) != 0 && !InClass(C, static_cast<UINT16>(Bit)));
    }
    for (UINTN Index = 0; Index < RangeCount && !In; Index++) {
      In = C >= Ranges[Index].first && C <= Ranges[Index].second;
    }
    return In != Negated;
  }
};

enum class Kind : UINT8 { Literal, Any, Set, Group, Begin, End };

/// A term of a sequence: an atom and how often it repeats. Sequences are chains of terms through
/// Next; a group's alternatives are sequences chained through Alternative.
struct Node {
  Kind Type = Kind::Literal;
  CHAR16 Character = 0;
  UINT8 SetIndex = 0;
  UINT8 GroupNumber = 0;  ///< 0 for a group that does not capture.
  UINT32 Min = 1;
  UINT32 Max = 1;
  INT16 Next = -1;
  INT16 FirstAlternative = -1;  ///< Of a group: the head of its first sequence.
  INT16 Alternative = -1;       ///< Of a sequence's head: the head of the next alternative.
};

struct Program {
  std::array<Node, MaxNodes> Nodes;
  UINTN NodeCount = 0;
  std::array<CharacterSet, 32> Sets;
  UINTN SetCount = 0;
  UINTN GroupCount = 0;
  INT16 Start = -1;  ///< The head of the outermost alternatives, as a group.
};

class Parser {
 public:
  Parser(StringView Pattern, Program& Out) : mRest(Pattern), mOut(Out) {}

  EFI_STATUS Parse() {
    mOut.Start = TRY(NewNode());
    mOut.Nodes[mOut.Start].Type = Kind::Group;
    TRY(ParseAlternatives(mOut.Start));
    return mRest.empty() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

 private:
  Result<INT16> NewNode() {
    if (mOut.NodeCount == MaxNodes) {
      return EFI_UNSUPPORTED;
    }
    mOut.Nodes[mOut.NodeCount] = {};
    return static_cast<INT16>(mOut.NodeCount++);
  }

  bool Take(CHAR16 C) {
    if (!mRest.empty() && mRest.front() == C) {
      mRest.remove_prefix(1);
      return true;
    }
    return false;
  }

  Result<CHAR16> Next() {
    if (mRest.empty()) {
      return EFI_INVALID_PARAMETER;
    }
    const CHAR16 C = mRest.front();
    mRest.remove_prefix(1);
    return C;
  }

  /// The alternatives of Group, up to its ")" or the pattern's end.
  EFI_STATUS ParseAlternatives(INT16 Group) {
    INT16 Last = -1;
    do {
      const INT16 Head = TRY(ParseSequence());
      if (Last < 0) {
        mOut.Nodes[Group].FirstAlternative = Head;
      } else {
        mOut.Nodes[Last].Alternative = Head;
      }
      Last = Head;
    } while (Take('|'));
    return EFI_SUCCESS;
  }

  /// A sequence always starts with an empty literal head, so that every alternative has a node.
  Result<INT16> ParseSequence() {
    const INT16 Head = TRY(NewNode());
    mOut.Nodes[Head] = {.Type = Kind::Group, .Min = 0, .Max = 0};
    INT16 Tail = Head;
    while (!mRest.empty() && mRest.front() != '|' && mRest.front() != ')') {
      const INT16 Term = TRY(ParseAtom());
      TRY(ParseQuantifier(mOut.Nodes[Term]));
      mOut.Nodes[Tail].Next = Term;
      Tail = Term;
    }
    return Head;
  }

  Result<INT16> ParseAtom() {
    const CHAR16 C = TRY(Next());
    const INT16 Index = TRY(NewNode());
    Node& Atom = mOut.Nodes[Index];
    switch (C) {
      case '.':
        Atom.Type = Kind::Any;
        break;
      case '^':
        Atom.Type = Kind::Begin;
        break;
      case '$':
        Atom.Type = Kind::End;
        break;
      case '[':
        TRY(ParseBracket(Atom));
        break;
      case '(':
        TRY(ParseGroup(Index));
        break;
      case '\\':
        TRY(ParseEscape(Atom));
        break;
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
        return EFI_INVALID_PARAMETER;
      default:
        Atom.Character = C;
    }
    return Index;
  }

  EFI_STATUS ParseGroup(INT16 Index) {
    mOut.Nodes[Index].Type = Kind::Group;
    if (Take('?')) {
      if (!Take(':')) {
        return EFI_UNSUPPORTED;
      }
    } else {
      if (mOut.GroupCount == RegexMaxGroups) {
        return EFI_UNSUPPORTED;
      }
      mOut.Nodes[Index].GroupNumber = static_cast<UINT8>(++mOut.GroupCount);
    }
    TRY(ParseAlternatives(Index));
    return Take(')') ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }

  Result<CharacterSet*> NewSet() {
    if (mOut.SetCount == mOut.Sets.size()) {
      return EFI_UNSUPPORTED;
    }
    mOut.Sets[mOut.SetCount] = {};
    return &mOut.Sets[mOut.SetCount++];
  }

  static std::optional<UINT16> ShorthandClass(CHAR16 C, bool& Negated) {
    Negated = C == 'D' || C == 'S' || C == 'W';
    switch (C) {
      case 'd':
      case 'D':
        return ClassDigit;
      case 's':
      case 'S':
        return ClassSpace;
      case 'w':
      case 'W':
        return ClassWord;
      default:
        return std::nullopt;
    }
  }

  static CHAR16 EscapedCharacter(CHAR16 C) {
    switch (C) {
      case 't':
        return '\t';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      default:
        return C;
    }
  }

  static bool IsLetterOrDigit(CHAR16 C) { return InClass(C, ClassAlnum); }

  EFI_STATUS ParseEscape(Node& Atom) {
    const CHAR16 C = TRY(Next());
    bool Negated = false;
    if (const auto Class = ShorthandClass(C, Negated)) {
      CharacterSet& Set = *TRY(NewSet());
      Set.Classes = *Class;
      Set.Negated = Negated;
      Atom.Type = Kind::Set;
      Atom.SetIndex = static_cast<UINT8>(&Set - mOut.Sets.data());
      return EFI_SUCCESS;
    }
    const CHAR16 Literal = EscapedCharacter(C);
    // Escapes such as \b or \1 mean more than a character in Perl.
    if (Literal == C && IsLetterOrDigit(C)) {
      return EFI_UNSUPPORTED;
    }
    Atom.Character = Literal;
    return EFI_SUCCESS;
  }

  EFI_STATUS AddRange(CharacterSet& Set, CHAR16 Low, CHAR16 High) {
    if (Low > High) {
      return EFI_INVALID_PARAMETER;
    }
    if (Set.RangeCount == MaxRanges) {
      return EFI_UNSUPPORTED;
    }
    Set.Ranges[Set.RangeCount++] = {Low, High};
    return EFI_SUCCESS;
  }

  EFI_STATUS ParseNamedClass(CharacterSet& Set) {
    const UINTN End = mRest.find(u":]");
    if (End == StringView::npos) {
      return EFI_INVALID_PARAMETER;
    }
    const StringView Name = mRest.substr(0, End);
    mRest.remove_prefix(End + 2);
    const auto* Found = std::ranges::find(NamedClasses, Name, &NamedClass::Name);
    if (Found == std::end(NamedClasses)) {
      return EFI_INVALID_PARAMETER;
    }
    Set.Classes |= Found->Bit;
    return EFI_SUCCESS;
  }

  /// One member of a bracket: a character, or an escape, that may start a range.
  Result<std::optional<CHAR16>> ParseBracketCharacter(CharacterSet& Set) {
    CHAR16 C = TRY(Next());
    if (C != '\\') {
      return std::optional<CHAR16>(C);
    }
    C = TRY(Next());
    bool Negated = false;
    if (const auto Class = ShorthandClass(C, Negated)) {
      (Negated ? Set.NegatedClasses : Set.Classes) |= *Class;
      return std::optional<CHAR16>();
    }
    return std::optional<CHAR16>(EscapedCharacter(C));
  }

  EFI_STATUS ParseBracket(Node& Atom) {
    CharacterSet& Set = *TRY(NewSet());
    Atom.Type = Kind::Set;
    Atom.SetIndex = static_cast<UINT8>(&Set - mOut.Sets.data());
    Set.Negated = Take('^');
    bool First = true;
    while (true) {
      if (mRest.empty()) {
        return EFI_INVALID_PARAMETER;
      }
      if (!First && Take(']')) {
        return EFI_SUCCESS;
      }
      First = false;
      if (mRest.starts_with(u"[:")) {
        mRest.remove_prefix(2);
        TRY(ParseNamedClass(Set));
        continue;
      }
      const auto Low = TRY(ParseBracketCharacter(Set));
      if (!Low) {
        continue;
      }
      CHAR16 High = *Low;
      if (mRest.size() >= 2 && mRest[0] == '-' && mRest[1] != ']') {
        mRest.remove_prefix(1);
        const auto Upper = TRY(ParseBracketCharacter(Set));
        if (!Upper) {
          return EFI_INVALID_PARAMETER;
        }
        High = *Upper;
      }
      TRY(AddRange(Set, *Low, High));
    }
  }

  Result<UINT32> ParseCount() {
    UINT32 Value = 0;
    bool Any = false;
    while (!mRest.empty() && mRest.front() >= '0' && mRest.front() <= '9') {
      Value = Value * 10 + (mRest.front() - '0');
      if (Value > MostCounted) {
        return EFI_UNSUPPORTED;
      }
      mRest.remove_prefix(1);
      Any = true;
    }
    if (!Any) {
      return EFI_INVALID_PARAMETER;
    }
    return Value;
  }

  EFI_STATUS ParseQuantifier(Node& Term) {
    if (Take('*')) {
      Term.Min = 0;
      Term.Max = Unbounded;
    } else if (Take('+')) {
      Term.Max = Unbounded;
    } else if (Take('?')) {
      Term.Min = 0;
    } else if (Take('{')) {
      Term.Min = TRY(ParseCount());
      Term.Max = Term.Min;
      if (Take(',')) {
        Term.Max = mRest.starts_with(u"}") ? Unbounded : TRY(ParseCount());
      }
      if (!Take('}') || Term.Max < Term.Min) {
        return EFI_INVALID_PARAMETER;
      }
    } else {
      return EFI_SUCCESS;
    }
    if (Term.Type == Kind::Begin || Term.Type == Kind::End) {
      return EFI_INVALID_PARAMETER;
    }
    // Lazy and possessive forms are not offered.
    if (!mRest.empty() && (mRest.front() == '?' || mRest.front() == '+')) {
      return EFI_UNSUPPORTED;
    }
    if (!mRest.empty() && (mRest.front() == '*' || mRest.front() == '{')) {
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }

  StringView mRest;
  Program& mOut;
};

using Continuation = FunctionRef<bool(const CHAR16*)>;

class Matcher {
 public:
  Matcher(const Program& Code, const CHAR16* Text) : mCode(Code), mText(Text) {}

  bool MatchAt(const CHAR16* Start, RegexMatch& Out) {
    mCaptures = {};
    mDepth = 0;
    const CHAR16* End = nullptr;
    const auto Finish = [&](const CHAR16* At) {
      End = At;
      return true;
    };
    if (!MatchGroup(mCode.Nodes[mCode.Start], Start, Continuation(Finish))) {
      return false;
    }
    Out.Found = true;
    Out.CaptureCount = mCode.GroupCount + 1;
    Out.Captures = mCaptures;
    Out.Captures[0] = {Start, static_cast<UINTN>(End - Start)};
    return true;
  }

 private:
  bool MatchesOne(const Node& Term, CHAR16 C) const {
    if (C == 0) {
      return false;
    }
    switch (Term.Type) {
      case Kind::Literal:
        return C == Term.Character;
      case Kind::Any:
        return C != '\n';
      case Kind::Set:
        return mCode.Sets[Term.SetIndex].Contains(C);
      default:
        return false;
    }
  }

  /// The terms of a sequence from Index on, then Then.
  bool MatchSequence(INT16 Index, const CHAR16* At, Continuation Then) {
    if (Index < 0) {
      return Then(At);
    }
    if (++mDepth > MaxDepth) {
      return false;
    }
    const bool Matched = MatchTerm(mCode.Nodes[Index], At, Then);
    mDepth--;
    return Matched;
  }

  bool MatchTerm(const Node& Term, const CHAR16* At, Continuation Then) {
    const auto Rest = [&](const CHAR16* After) { return MatchSequence(Term.Next, After, Then); };
    switch (Term.Type) {
      case Kind::Begin:
        return At == mText && Rest(At);
      case Kind::End:
        return *At == 0 && Rest(At);
      case Kind::Group:
        return Term.Max == 0 ? Rest(At) : RepeatGroup(Term, 0, At, Rest);
      default:
        return RepeatSingle(Term, At, Rest);
    }
  }

  /// A single-character term takes as many characters as it can, then gives them back one by one,
  /// without a level of recursion per character.
  bool RepeatSingle(const Node& Term, const CHAR16* At, Continuation Then) {
    UINTN Count = 0;
    while (Count < Term.Max && MatchesOne(Term, At[Count])) {
      Count++;
    }
    for (UINTN Taken = Count + 1; Taken-- > Term.Min;) {
      if (Then(At + Taken)) {
        return true;
      }
    }
    return false;
  }

  bool RepeatGroup(const Node& Term, UINTN Done, const CHAR16* At, Continuation Then) {
    if (Done < Term.Max) {
      const auto Again = [&](const CHAR16* After) {
        // An empty pass would repeat for ever.
        if (After == At && Done >= Term.Min) {
          return false;
        }
        const EFI_REGEX_CAPTURE Saved = mCaptures[Term.GroupNumber];
        if (Term.GroupNumber != 0) {
          mCaptures[Term.GroupNumber] = {At, static_cast<UINTN>(After - At)};
        }
        if (RepeatGroup(Term, Done + 1, After, Then)) {
          return true;
        }
        mCaptures[Term.GroupNumber] = Saved;
        return false;
      };
      if (MatchGroup(Term, At, Continuation(Again))) {
        return true;
      }
    }
    return Done >= Term.Min && Then(At);
  }

  /// One pass through any of the group's alternatives.
  bool MatchGroup(const Node& Group, const CHAR16* At, Continuation Then) {
    for (INT16 Head = Group.FirstAlternative; Head >= 0; Head = mCode.Nodes[Head].Alternative) {
      if (MatchSequence(mCode.Nodes[Head].Next, At, Then)) {
        return true;
      }
    }
    return false;
  }

  const Program& mCode;
  const CHAR16* mText;
  std::array<EFI_REGEX_CAPTURE, RegexMaxGroups + 1> mCaptures{};
  UINTN mDepth = 0;
};

}  // namespace

Result<RegexMatch> RegexSearch(const CHAR16* Text, StringView Pattern) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Code = TRY(MakePool<Program>());
  TRY(Parser(Pattern, *Code).Parse());
  Matcher Search(*Code, Text);
  RegexMatch Found;
  for (const CHAR16* Start = Text;; Start++) {
    if (Search.MatchAt(Start, Found) || *Start == 0) {
      break;
    }
  }
  Found.CaptureCount = Code->GroupCount + 1;
  return Found;
}
