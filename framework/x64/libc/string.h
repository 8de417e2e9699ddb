#pragma once

#include <stddef.h>

extern "C" {
void* memcpy(void* Destination, const void* Source, size_t Count);
void* memmove(void* Destination, const void* Source, size_t Count);
void* memset(void* Destination, int Value, size_t Count);
int memcmp(const void* Left, const void* Right, size_t Count);
void* memchr(const void* Data, int Value, size_t Count);
size_t strlen(const char* Text);
}

// Tells the C++ library not to add overloads of functions that are not declared here.
#define __CORRECT_ISO_CPP_STRING_H_PROTO
