// The firmware catalog: a small XML file on the update server, parsed in place into a tree, and
// the releases that it lists for this machine.
#pragma once

#include "framework/functional.h"
#include "framework/text.h"

inline constexpr UINT32 CATALOG_NODE_DOCUMENT = 0;
inline constexpr UINT32 CATALOG_NODE_ELEMENT = 2;

/// The catalog is refused beyond this size.
inline constexpr UINTN CATALOG_MAXIMUM_SIZE = 102400;

// The parser's errors, in the transfer service's class.
inline constexpr EFI_STATUS CATALOG_BAD_MARKUP = OemError(0, 0x10035);
inline constexpr EFI_STATUS CATALOG_BAD_INSTRUCTION = OemError(0, 0x10036);
inline constexpr EFI_STATUS CATALOG_UNTERMINATED_COMMENT = OemError(0, 0x10037);
inline constexpr EFI_STATUS CATALOG_UNTERMINATED_CDATA = OemError(0, 0x10038);
inline constexpr EFI_STATUS CATALOG_BAD_TAG_END = OemError(0, 0x1003B);
inline constexpr EFI_STATUS CATALOG_BAD_CLOSING_TAG = OemError(0, 0x1003C);
inline constexpr EFI_STATUS CATALOG_UNBALANCED = OemError(0, 0x1003D);
inline constexpr EFI_STATUS CATALOG_BAD_ATTRIBUTE = OemError(0, 0x1003E);
inline constexpr EFI_STATUS CATALOG_STRAY_TEXT = OemError(0, 0x1003F);

struct CATALOG_ATTRIBUTE {
  const CHAR8* Name;        ///< Into the text.
  const CHAR8* Value;       ///< Into the text.
  CATALOG_ATTRIBUTE* Prev;  ///< In the first: the last.
  CATALOG_ATTRIBUTE* Next;
};

struct CATALOG_NODE {
  UINT32 Kind;
  CATALOG_NODE* Parent;
  const CHAR8* Name;  ///< Into the text.
  CHAR8* Text;        ///< Its own pool copy, or null.
  CATALOG_NODE* FirstChild;
  CATALOG_NODE* Prev;  ///< In a first child: the last child.
  CATALOG_NODE* NextSibling;
  CATALOG_ATTRIBUTE* FirstAttribute;
};

/// The digits of the text, in order, as a decimal number: 0 for none or a null text, all bits set
/// for one that does not fit.
UINTN DigitsToNumber(const CHAR8* Text);

/// Builds the tree under Document from Text, which ends with a NUL that stands for EndChar, and
/// writes NUL bytes into it. Nothing here grows the stack with the nesting of the elements.
EFI_STATUS ParseCatalogXml(CHAR8* Text, UINTN Size, CATALOG_NODE& Document, CHAR8 EndChar);

/// The node's text, attributes and children, and the node. Null does nothing.
void FreeCatalogNode(CATALOG_NODE* Node);

/// Frees every child of the node and its own text and attributes; the node itself stays.
void FreeCatalogContent(CATALOG_NODE& Node);

const CATALOG_ATTRIBUTE* FindAttribute(const CATALOG_NODE* Node, const CHAR8* Name);

/// The first element with the name below Top, Top itself left out, in document order.
const CATALOG_NODE* FindElementBelow(const CATALOG_NODE& Top, AsciiView Name);

/// One release of the catalog. Its strings belong to it.
struct CATALOG_RELEASE {
  UINT32 Version;
  String VersionText;
  AsciiString Date;
  AsciiString Bin;
  UINT8 Rb;
  UINT64 Level;
  UINT32 Dp;
};

EFI_STATUS ReadReleaseAttributes(const CATALOG_NODE& Node, CATALOG_RELEASE& Release);

/// A downloaded catalog, parsed from its own copy of the bytes.
class CatalogTree {
 public:
  CatalogTree() = default;
  CatalogTree(const CatalogTree&) = delete;
  CatalogTree& operator=(const CatalogTree&) = delete;
  ~CatalogTree() { FreeCatalogContent(mDocument); }

  /// Copies the file, passes its last byte as the end character, and parses the copy.
  EFI_STATUS Parse(Bytes File);

  const CATALOG_NODE& Document() const { return mDocument; }

 private:
  Buffer mText;
  CATALOG_NODE mDocument{};
};

/// Finds this machine's releases and offers each to Offer in catalog order. EFI_NOT_FOUND without
/// a BIOS element, without a SysId whose text is the identity, or without a Rel element.
EFI_STATUS WalkCatalogReleases(const CatalogTree& Tree, AsciiView SystemId,
                               FunctionRef<EFI_STATUS(CATALOG_RELEASE&)> Offer);
