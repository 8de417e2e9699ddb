// Configures the C++ library's headers for the firmware: no operating system beneath them.
#pragma once

// The guard of the library's own __config_site, which this file replaces.
#define _LIBCPP___CONFIG_SITE

#define _LIBCPP_ABI_VERSION 1
#define _LIBCPP_ABI_NAMESPACE __1
#define _LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS
#define _LIBCPP_HAS_NO_FILESYSTEM
#define _LIBCPP_HAS_NO_LOCALIZATION
#define _LIBCPP_HAS_NO_MONOTONIC_CLOCK
#define _LIBCPP_HAS_NO_RANDOM_DEVICE
#define _LIBCPP_HAS_NO_THREADS
#define _LIBCPP_HAS_NO_TIME_ZONE_DATABASE
#define _LIBCPP_HAS_NO_UNICODE
#define _LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS
#define _LIBCPP_HAS_NO_WIDE_CHARACTERS
#define _LIBCPP_PSTL_BACKEND_SERIAL

// An index outside a span or a view stops the machine rather than reach other memory.
#define _LIBCPP_HARDENING_MODE_DEFAULT _LIBCPP_HARDENING_MODE_FAST
#define _LIBCPP_VERBOSE_ABORT(...) __builtin_trap()

// The images are PE/COFF files; the compiler's Windows defines are removed, so the library is told.
#define _LIBCPP_OBJECT_FORMAT_COFF 1
