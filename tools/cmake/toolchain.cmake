# Compiler and flags of each build.
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(warnings -Wall -Wextra -Werror -Wshadow -Wvla -Wimplicit-fallthrough
    -Wno-missing-field-initializers)

# For all code that goes into an image, in every build.
set(IMAGE_FLAGS ${warnings} -Wshorten-64-to-32 -Wimplicit-int-conversion -Wglobal-constructors
    -Wexit-time-destructors -fno-exceptions -fno-rtti -fno-threadsafe-statics)

if(PREBOOT_BUILD STREQUAL firmware)
  set(CMAKE_SYSTEM_NAME Generic)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # No vectorizer, at compile time nor at the link: -flto links at -O2, and in code optimised for
  # size it folds each loop's tail into a long run of predicated stores, one per lane, with no
  # gain for the byte loops of firmware.
  add_compile_options(-Os -flto -fno-vectorize -fno-slp-vectorize -ffreestanding -fno-auto-import
      -fno-unwind-tables -fno-asynchronous-unwind-tables -mno-red-zone -mno-stack-arg-probe
      -mno-ms-bitfields -nostdlibinc -U_WIN32 -U__MINGW32__ -Wframe-larger-than=16384)
  include_directories(SYSTEM /usr/lib/llvm-19/include/c++/v1)
  # The library's own configuration is for Linux; ours takes its place.
  add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/framework/x64/libc/config.h"
      "SHELL:-idirafter ${CMAKE_SOURCE_DIR}/framework/x64/libc")
  add_link_options(-Os -flto -fuse-ld=lld -nostdlib -s
      LINKER:--entry=EfiMain,--gc-sections,--no-insert-timestamp,--disable-auto-import
      LINKER:--image-base=0,--nxcompat,--dynamicbase,--exclude-all-symbols
      LINKER:-mllvm,-vectorize-loops=false,-mllvm,-vectorize-slp=false)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-stdlib=libc++ -gline-tables-only)
add_link_options(-stdlib=libc++ -fuse-ld=lld)
# Each image keeps its own copy of the libraries and their globals, as it does in the firmware.
list(APPEND IMAGE_FLAGS -fvisibility=hidden)
set(TEST_FLAGS ${warnings} -fvisibility-inlines-hidden)

if(PREBOOT_BUILD STREQUAL bench)
  add_compile_options(-O2)
  return()
endif()

set(sanitizers -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
add_compile_options(${sanitizers} -fno-omit-frame-pointer
    -D_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST)
add_link_options(${sanitizers})
if(PREBOOT_BUILD STREQUAL fuzz)
  add_compile_options(-O1 -fsanitize=fuzzer-no-link)
endif()
