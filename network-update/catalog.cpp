#include "network-update/catalog.h"

namespace {

bool IsWhitespace(CHAR8 C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

bool IsNameStart(CHAR8 C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':';
}

bool IsNameCharacter(CHAR8 C) {
  return IsNameStart(C) || (C >= '0' && C <= '9') || C == '.' || C == '-' || C == '{' || C == '}';
}

bool SameAscii(const CHAR8* Left, AsciiView Right) { return ViewOf(Left) == Right; }

bool SameAsciiIgnoringCase(AsciiView Left, AsciiView Right) {
  const auto Lower = [](CHAR8 C) { return C >= 'A' && C <= 'Z' ? CHAR8(C - 'A' + 'a') : C; };
  return Left.size() == Right.size() && std::ranges::equal(Left, Right, {}, Lower, Lower);
}

void FreeAttributes(CATALOG_NODE& Node) {
  for (CATALOG_ATTRIBUTE* Attribute = Node.FirstAttribute; Attribute != nullptr;) {
    CATALOG_ATTRIBUTE* Next = Attribute->Next;
    FreePool(Attribute);
    Attribute = Next;
  }
  Node.FirstAttribute = nullptr;
}

void FreeOwnData(CATALOG_NODE& Node) {
  FreeAttributes(Node);
  FreePool(Node.Text);
  Node.Text = nullptr;
}

/// The next node in document order within Top's subtree, or null at its end.
const CATALOG_NODE* NextInDocumentOrder(const CATALOG_NODE& Top, const CATALOG_NODE* Node) {
  if (Node->FirstChild != nullptr) {
    return Node->FirstChild;
  }
  for (; Node != &Top; Node = Node->Parent) {
    if (Node->NextSibling != nullptr) {
      return Node->NextSibling;
    }
  }
  return nullptr;
}

// The parser reads the text once, left to right. Names and values are terminated in place; the
// character that a terminator replaces is kept, since the markup goes on with it.
class CatalogParser {
 public:
  CatalogParser(CHAR8* Text, UINTN Size, CATALOG_NODE& Document, CHAR8 EndChar)
      : mAt(Text),
        mEnd(Text + Size - 1),
        mDocument(Document),
        mCurrent(&Document),
        mEndChar(EndChar),
        mMarkupEnd(Text),
        mLastClosingTag(FindLastClosingTag(Text, mEnd)) {}

  EFI_STATUS Run() {
    while (true) {
      SkipWhitespace();
      if (AtEnd()) {
        return mCurrent == &mDocument ? EFI_SUCCESS : CATALOG_UNBALANCED;
      }
      if (Peek() != '<') {
        TRY(ReadText());
        continue;
      }
      TRY(ReadMarkup());
      mMarkupEnd = mAt;
    }
  }

 private:
  bool AtEnd() const { return mAt >= mEnd; }
  CHAR8 Peek() const { return mHeld ? mHeldCharacter : AtEnd() ? CHAR8(0) : *mAt; }
  CHAR8 PeekAt(UINTN Offset) const {
    return Offset == 0 ? Peek() : (mAt + Offset < mEnd ? mAt[Offset] : CHAR8(0));
  }
  bool AtEndAfter(UINTN Offset) const { return mAt + Offset >= mEnd; }

  void Advance(UINTN Count = 1) {
    mHeld = false;
    mAt = std::min(mAt + Count, mEnd);
  }

  /// Writes the NUL that ends a name or value here, keeping the character it replaces.
  void TerminateHere() {
    if (!AtEnd() && !mHeld) {
      mHeldCharacter = *mAt;
      mHeld = true;
      *mAt = 0;
    }
  }

  /// A closing character, or the end of the text when it stood there.
  bool Closes(CHAR8 Expected) const { return AtEnd() ? mEndChar == Expected : Peek() == Expected; }

  void SkipWhitespace() {
    while (!AtEnd() && IsWhitespace(Peek())) {
      Advance();
    }
  }

  const CHAR8* TakeName() {
    const CHAR8* Start = mAt;
    while (!AtEnd() && IsNameCharacter(Peek())) {
      Advance();
    }
    return Start;
  }

  /// The last "</" of the text, found once, so that a catalog of many short texts costs no more
  /// than one pass to check that each is followed by one.
  static const CHAR8* FindLastClosingTag(const CHAR8* Text, const CHAR8* End) {
    for (const CHAR8* Scan = End; Scan - Text >= 2; Scan--) {
      if (Scan[-2] == '<' && Scan[-1] == '/') {
        return Scan - 2;
      }
    }
    return nullptr;
  }

  bool ClosingTagFollows(const CHAR8* Position) const {
    return mLastClosingTag != nullptr && mLastClosingTag >= Position;
  }

  EFI_STATUS ReadText() {
    if (!ClosingTagFollows(mAt)) {
      return CATALOG_STRAY_TEXT;
    }
    if (mCurrent != &mDocument) {
      // The text is the run of name characters right after the markup before it.
      const CHAR8* Start = mMarkupEnd;
      const CHAR8* Stop = Start;
      while (Stop < mEnd && IsNameCharacter(*Stop)) {
        Stop++;
      }
      FreePool(mCurrent->Text);
      mCurrent->Text = nullptr;
      if (Stop > Start) {
        const UINTN Length = static_cast<UINTN>(Stop - Start);
        auto* Copy = static_cast<CHAR8*>(TRY(AllocateZeroPool(Length + 1, 1)));
        std::memcpy(Copy, Start, Length);
        mCurrent->Text = Copy;
      }
    }
    while (!AtEnd() && Peek() != '<') {
      Advance();
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS ReadMarkup() {
    if (AtEndAfter(1)) {
      Advance();
      return mEndChar == '?' ? CATALOG_BAD_INSTRUCTION : CATALOG_BAD_MARKUP;
    }
    const CHAR8 Next = PeekAt(1);
    if (IsNameStart(Next)) {
      Advance();
      return OpenElement();
    }
    if (Next == '/') {
      Advance(2);
      return CloseElement();
    }
    if (Next == '?') {
      // An instruction is passed over like text, up to the next markup.
      Advance(2);
      if (!ClosingTagFollows(mAt)) {
        return CATALOG_STRAY_TEXT;
      }
      while (!AtEnd() && Peek() != '<') {
        Advance();
      }
      return EFI_SUCCESS;
    }
    if (Next == '!') {
      Advance(2);
      return SkipDeclaration();
    }
    return CATALOG_BAD_MARKUP;
  }

  EFI_STATUS SkipPast(AsciiView Opening, AsciiView Closing, EFI_STATUS Unterminated) {
    Advance(Opening.size());
    while (!AtEnd()) {
      if (static_cast<UINTN>(mEnd - mAt) >= Closing.size() &&
          AsciiView(mAt, Closing.size()) == Closing) {
        Advance(Closing.size());
        return EFI_SUCCESS;
      }
      // The end character stands for the last character of the closing run.
      if (static_cast<UINTN>(mEnd - mAt) == Closing.size() - 1 && mEndChar == Closing.back() &&
          AsciiView(mAt, Closing.size() - 1) == Closing.substr(0, Closing.size() - 1)) {
        Advance(Closing.size());
        return EFI_SUCCESS;
      }
      Advance();
    }
    return Unterminated;
  }

  EFI_STATUS SkipDeclaration() {
    constexpr AsciiView Comment = "--";
    constexpr AsciiView Data = "[CDATA[";
    const AsciiView Rest(mAt, static_cast<UINTN>(mEnd - mAt));
    if (Rest.starts_with(Comment)) {
      return SkipPast(Comment, "-->", CATALOG_UNTERMINATED_COMMENT);
    }
    if (Rest.starts_with(Data)) {
      return SkipPast(Data, "]]>", CATALOG_UNTERMINATED_CDATA);
    }
    if (Rest.empty()) {
      return mEndChar == '-'   ? CATALOG_UNTERMINATED_COMMENT
             : mEndChar == '[' ? CATALOG_UNTERMINATED_CDATA
                               : CATALOG_BAD_MARKUP;
    }
    if (Comment.starts_with(Rest)) {
      return CATALOG_UNTERMINATED_COMMENT;
    }
    if (Data.starts_with(Rest)) {
      return CATALOG_UNTERMINATED_CDATA;
    }
    return CATALOG_BAD_MARKUP;
  }

  EFI_STATUS OpenElement() {
    auto* Node = static_cast<CATALOG_NODE*>(TRY(AllocateZeroPool(1, sizeof(CATALOG_NODE))));
    Node->Kind = CATALOG_NODE_ELEMENT;
    Node->Parent = mCurrent;
    if (CATALOG_NODE* First = mCurrent->FirstChild; First == nullptr) {
      mCurrent->FirstChild = Node;
      Node->Prev = Node;
    } else {
      Node->Prev = First->Prev;
      First->Prev->NextSibling = Node;
      First->Prev = Node;
    }
    Node->Name = TakeName();
    TerminateHere();

    bool Separated = false;
    while (true) {
      if (!AtEnd() && IsWhitespace(Peek())) {
        SkipWhitespace();
        Separated = true;
        continue;
      }
      if (!AtEnd() && IsNameStart(Peek())) {
        if (!Separated) {
          return CATALOG_BAD_ATTRIBUTE;
        }
        TRY(ReadAttribute(*Node));
        Separated = false;
        continue;
      }
      break;
    }
    if (Closes('>')) {
      Advance();
      mCurrent = Node;
      return EFI_SUCCESS;
    }
    if (!AtEnd() && Peek() == '/') {
      Advance();
      if (Closes('>')) {
        Advance();
        return EFI_SUCCESS;
      }
    }
    return CATALOG_BAD_TAG_END;
  }

  EFI_STATUS ReadAttribute(CATALOG_NODE& Node) {
    auto* Attribute =
        static_cast<CATALOG_ATTRIBUTE*>(TRY(AllocateZeroPool(1, sizeof(CATALOG_ATTRIBUTE))));
    if (CATALOG_ATTRIBUTE* First = Node.FirstAttribute; First == nullptr) {
      Node.FirstAttribute = Attribute;
      Attribute->Prev = Attribute;
    } else {
      Attribute->Prev = First->Prev;
      First->Prev->Next = Attribute;
      First->Prev = Attribute;
    }
    Attribute->Name = TakeName();
    TerminateHere();
    SkipWhitespace();
    if (AtEnd() || Peek() != '=') {
      return CATALOG_BAD_ATTRIBUTE;
    }
    Advance();
    SkipWhitespace();
    const CHAR8 Quote = Peek();
    if (AtEnd() || (Quote != '"' && Quote != '\'')) {
      return CATALOG_BAD_ATTRIBUTE;
    }
    Advance();
    Attribute->Value = mAt;
    while (!AtEnd() && Peek() != Quote) {
      Advance();
    }
    if (AtEnd()) {
      return mEndChar == Quote ? EFI_SUCCESS : CATALOG_BAD_ATTRIBUTE;
    }
    *mAt = 0;
    Advance();
    return EFI_SUCCESS;
  }

  EFI_STATUS CloseElement() {
    if (mCurrent == &mDocument) {
      return CATALOG_UNBALANCED;
    }
    const CHAR8* Start = mAt;
    TakeName();
    const AsciiView Name(Start, static_cast<UINTN>(mAt - Start));
    const bool Matches = SameAscii(mCurrent->Name, Name);
    if (AtEnd()) {
      if (!Matches || mEndChar != '>') {
        return CATALOG_BAD_CLOSING_TAG;
      }
    } else {
      if (!Matches) {
        return CATALOG_UNBALANCED;
      }
      SkipWhitespace();
      if (!Closes('>')) {
        return CATALOG_BAD_CLOSING_TAG;
      }
      Advance();
    }
    mCurrent = mCurrent->Parent;
    return EFI_SUCCESS;
  }

  CHAR8* mAt;
  CHAR8* const mEnd;
  CATALOG_NODE& mDocument;
  CATALOG_NODE* mCurrent;
  const CHAR8 mEndChar;
  const CHAR8* mMarkupEnd;
  const CHAR8* mLastClosingTag;
  bool mHeld = false;
  CHAR8 mHeldCharacter = 0;
};

/// A decimal number, or empty for a text that is not one.
std::optional<UINT64> DecimalNumber(const CHAR8* Text) {
  const auto Parsed = ParseUnsigned(ViewOf(Text));
  return Parsed ? std::optional<UINT64>(*Parsed) : std::nullopt;
}

}  // namespace

UINTN DigitsToNumber(const CHAR8* Text) {
  UINTN Value = 0;
  bool Overflow = false;
  for (const CHAR8 C : ViewOf(Text)) {
    if (C < '0' || C > '9') {
      continue;
    }
    const auto Tens = CheckedMultiply(Value, 10);
    const auto Sum = Tens ? CheckedAdd(*Tens, static_cast<UINTN>(C - '0')) : Tens;
    if (!Sum) {
      Overflow = true;
      break;
    }
    Value = *Sum;
  }
  return Overflow ? ~UINTN{0} : Value;
}

EFI_STATUS ParseCatalogXml(CHAR8* Text, UINTN Size, CATALOG_NODE& Document, CHAR8 EndChar) {
  if (Text == nullptr || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return CatalogParser(Text, Size, Document, EndChar).Run();
}

void FreeCatalogContent(CATALOG_NODE& Top) {
  // Children are freed before their parents by walking down to a leaf each time: no stack.
  CATALOG_NODE* Node = &Top;
  while (true) {
    if (CATALOG_NODE* Child = Node->FirstChild) {
      Node->FirstChild = Child->NextSibling;
      Node = Child;
      continue;
    }
    FreeOwnData(*Node);
    if (Node == &Top) {
      return;
    }
    CATALOG_NODE* Parent = Node->Parent;
    FreePool(Node);
    Node = Parent;
  }
}

void FreeCatalogNode(CATALOG_NODE* Node) {
  if (Node != nullptr) {
    FreeCatalogContent(*Node);
    FreePool(Node);
  }
}

const CATALOG_ATTRIBUTE* FindAttribute(const CATALOG_NODE* Node, const CHAR8* Name) {
  if (Node == nullptr || Name == nullptr) {
    return nullptr;
  }
  for (const CATALOG_ATTRIBUTE* Attribute = Node->FirstAttribute; Attribute != nullptr;
       Attribute = Attribute->Next) {
    if (SameAscii(Attribute->Name, ViewOf(Name))) {
      return Attribute;
    }
  }
  return nullptr;
}

const CATALOG_NODE* FindElementBelow(const CATALOG_NODE& Top, AsciiView Name) {
  for (const CATALOG_NODE* Node = NextInDocumentOrder(Top, &Top); Node != nullptr;
       Node = NextInDocumentOrder(Top, Node)) {
    if (Node->Kind == CATALOG_NODE_ELEMENT && SameAscii(Node->Name, Name)) {
      return Node;
    }
  }
  return nullptr;
}

EFI_STATUS ReadReleaseAttributes(const CATALOG_NODE& Node, CATALOG_RELEASE& Release) {
  const auto Value = [&Node](const CHAR8* Name) -> const CHAR8* {
    const CATALOG_ATTRIBUTE* Found = FindAttribute(&Node, Name);
    return Found != nullptr ? Found->Value : nullptr;
  };
  if (const CHAR8* Ver = Value("Ver")) {
    Release.Version = static_cast<UINT32>(DigitsToNumber(Ver));
  }
  if (const CHAR8* Date = Value("Date")) {
    Release.Date = TRY(AsciiString::From(ViewOf(Date)));
  }
  if (const CHAR8* Bin = Value("Bin")) {
    Release.Bin = TRY(AsciiString::From(ViewOf(Bin)));
  }
  if (const CHAR8* Rb = Value("RB")) {
    Release.Rb = static_cast<UINT8>(DecimalNumber(Rb).value_or(255));
  }
  if (const CHAR8* Level = Value("L")) {
    Release.Level = DecimalNumber(Level).value_or(255) & 0xFF;
  }
  if (const CHAR8* Dp = Value("DP")) {
    Release.Dp = static_cast<UINT32>(DigitsToNumber(Dp) & 0xFFFF);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CatalogTree::Parse(Bytes File) {
  FreeCatalogContent(mDocument);
  mDocument = {};
  if (File.empty()) {
    return EFI_NOT_FOUND;
  }
  mText = TRY(Buffer::Allocate(File.size()));
  std::memcpy(mText.data(), File.data(), File.size());
  const auto EndChar = static_cast<CHAR8>(mText[mText.size() - 1]);
  mText[mText.size() - 1] = 0;
  const EFI_STATUS Status =
      ParseCatalogXml(reinterpret_cast<CHAR8*>(mText.data()), mText.size(), mDocument, EndChar);
  if (EFI_ERROR(Status)) {
    FreeCatalogContent(mDocument);
    mDocument = {};
  }
  return Status;
}

EFI_STATUS WalkCatalogReleases(const CatalogTree& Tree, AsciiView SystemId,
                               FunctionRef<EFI_STATUS(CATALOG_RELEASE&)> Offer) {
  const CATALOG_NODE* Bios = FindElementBelow(Tree.Document(), "BIOS");
  if (Bios == nullptr) {
    return EFI_NOT_FOUND;
  }
  const CATALOG_NODE* Identity = FindElementBelow(*Bios, "SysId");
  if (Identity == nullptr || Identity->Text == nullptr ||
      !SameAsciiIgnoringCase(ViewOf(Identity->Text), SystemId)) {
    return EFI_NOT_FOUND;
  }
  const CATALOG_NODE* First = FindElementBelow(*Bios, "Rel");
  if (First == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const CATALOG_NODE* Node = First; Node != nullptr; Node = Node->NextSibling) {
    CATALOG_RELEASE Release{};
    TRY(ReadReleaseAttributes(*Node, Release));
    TRY(Offer(Release));
  }
  return EFI_SUCCESS;
}
