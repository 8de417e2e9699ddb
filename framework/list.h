// Linked lists that cross an image boundary. Inside an image, use Vector.
#pragma once

#include "framework/uefi/types.h"

inline void InitializeListHead(LIST_ENTRY& Head) { Head = {&Head, &Head}; }

inline void InsertTailList(LIST_ENTRY& Head, LIST_ENTRY& Entry) {
  Entry = {&Head, Head.BackLink};
  Head.BackLink->ForwardLink = &Entry;
  Head.BackLink = &Entry;
}

/// The records of a list, for a range-based for. A record starts with its link.
template <class T>
class ListItems {
 public:
  struct Iterator {
    LIST_ENTRY* Link;

    T& operator*() const { return *reinterpret_cast<T*>(Link); }
    void operator++() { Link = Link->ForwardLink; }
    bool operator==(const Iterator&) const = default;
  };

  explicit ListItems(LIST_ENTRY& Head) : mHead(&Head) {}

  Iterator begin() const { return {mHead->ForwardLink}; }
  Iterator end() const { return {mHead}; }

 private:
  LIST_ENTRY* mHead;
};
