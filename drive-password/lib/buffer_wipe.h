// Secrets that other code hands over in pool memory, such as a password typed into a platform
// dialog. Buffers that this code fills itself are SecretBuffer or SecretString, which wipe alone.
#pragma once

#include "framework/memory.h"

/// Zeroes the first Length bytes of Buffer, frees it and forgets it. Nothing happens for null; a
/// Length of 0 frees without zeroing.
void ZeroAndFreeBuffer(void*& Buffer, UINTN Length);

template <class T>
void ZeroAndFreeBuffer(T*& Buffer, UINTN Length) {
  void* Memory = const_cast<std::remove_cv_t<T>*>(Buffer);
  ZeroAndFreeBuffer(Memory, Length);
  Buffer = nullptr;
}
