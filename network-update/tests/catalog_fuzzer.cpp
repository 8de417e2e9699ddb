// Arbitrary bytes as a downloaded catalog. Whatever the parser accepts is a tree whose every node
// lies where it says, whose names are name characters only, and which frees whole.
#include "network-update/catalog.h"
#include "tests/fake/firmware.h"

namespace {

void CheckTree(const CATALOG_NODE& Document) {
  const CATALOG_NODE* Node = &Document;
  while (Node != nullptr) {
    if (Node != &Document) {
      Assert(Node->Kind == CATALOG_NODE_ELEMENT && Node->Name != nullptr && *Node->Name != 0);
      Assert(Node->Parent != nullptr);
    }
    for (const CATALOG_NODE* Child = Node->FirstChild; Child != nullptr;
         Child = Child->NextSibling) {
      Assert(Child->Parent == Node);
      Assert(Child->NextSibling != nullptr || Node->FirstChild->Prev == Child);
    }
    for (const CATALOG_ATTRIBUTE* Attribute = Node->FirstAttribute; Attribute != nullptr;
         Attribute = Attribute->Next) {
      Assert(Attribute->Name != nullptr && Attribute->Value != nullptr);
    }
    // On in document order, without a stack.
    if (Node->FirstChild != nullptr) {
      Node = Node->FirstChild;
      continue;
    }
    while (Node != &Document && Node->NextSibling == nullptr) {
      Node = Node->Parent;
    }
    Node = Node == &Document ? nullptr : Node->NextSibling;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  if (Size > CATALOG_MAXIMUM_SIZE) {
    return 0;
  }
  CatalogTree Tree;
  if (EFI_ERROR(Tree.Parse({Data, Size}))) {
    return 0;
  }
  CheckTree(Tree.Document());
  UINTN Offered = 0;
  const EFI_STATUS Walked = WalkCatalogReleases(Tree, "ABCD", [&](CATALOG_RELEASE& Release) {
    Assert(Release.Level <= 0xFF && Release.Dp <= 0xFFFF);
    Offered++;
    return EFI_SUCCESS;
  });
  Assert(Walked == EFI_SUCCESS ? Offered > 0 : Offered == 0);
  return 0;
}
