// The basic types of UEFI.
//
// There is no calling-convention macro: the firmware target's default convention is UEFI's, and a
// host build has the same convention on both sides of every call.
#pragma once

#include <cstddef>
#include <cstdint>

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using UINTN = std::size_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using INTN = std::ptrdiff_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using BOOLEAN = UINT8;

using EFI_HANDLE = struct OpaqueHandle*;
using EFI_EVENT = struct OpaqueEvent*;
using EFI_HII_HANDLE = struct OpaqueHiiHandle*;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_STRING_ID = UINT16;
using EFI_TPL = UINTN;

/// A slot of a function table that nothing here calls.
using UNUSED_SLOT = void*;

inline constexpr UINTN EFI_PAGE_SIZE = 4096;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  friend constexpr bool operator==(const EFI_GUID&, const EFI_GUID&) = default;
};
static_assert(sizeof(EFI_GUID) == 16);

/// A GUID in registry format. A malformed one does not compile.
consteval EFI_GUID operator""_guid(const char* Text, std::size_t Length) {
  const auto Hex = [Text](UINTN Start, UINTN Digits) {
    UINT32 Value = 0;
    for (UINTN Index = Start; Index < Start + Digits; Index++) {
      const char Digit = Text[Index];
      if ((Digit < '0' || Digit > '9') && (Digit < 'A' || Digit > 'F')) {
        __builtin_trap();
      }
      Value = Value * 16 + (Digit <= '9' ? Digit - '0' : Digit - 'A' + 10);
    }
    return Value;
  };
  if (Length != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    __builtin_trap();
  }
  EFI_GUID Guid{Hex(0, 8), static_cast<UINT16>(Hex(9, 4)), static_cast<UINT16>(Hex(14, 4)), {}};
  for (UINTN Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = static_cast<UINT8>(Hex((Index < 2 ? 19 : 20) + 2 * Index, 2));
  }
  return Guid;
}

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

/// A link of a circular list whose head is a link too.
struct LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};

enum class [[nodiscard]] EFI_STATUS : UINT64 {};

inline constexpr UINT64 EFI_ERROR_BIT = 1ULL << 63;

constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (static_cast<UINT64>(Status) & EFI_ERROR_BIT) != 0;
}

/// An error in the range that UEFI leaves to the OEM: a class in the top byte, a code below.
constexpr EFI_STATUS OemError(UINT8 Class, UINT32 Code) {
  return EFI_STATUS{(UINT64{0xC0U | Class} << 56) | Code};
}

inline constexpr EFI_STATUS EFI_SUCCESS{0};
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE{2};
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM{6};
inline constexpr EFI_STATUS EFI_LOAD_ERROR{EFI_ERROR_BIT | 1};
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER{EFI_ERROR_BIT | 2};
inline constexpr EFI_STATUS EFI_UNSUPPORTED{EFI_ERROR_BIT | 3};
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE{EFI_ERROR_BIT | 4};
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL{EFI_ERROR_BIT | 5};
inline constexpr EFI_STATUS EFI_NOT_READY{EFI_ERROR_BIT | 6};
inline constexpr EFI_STATUS EFI_DEVICE_ERROR{EFI_ERROR_BIT | 7};
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED{EFI_ERROR_BIT | 8};
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES{EFI_ERROR_BIT | 9};
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED{EFI_ERROR_BIT | 10};
inline constexpr EFI_STATUS EFI_VOLUME_FULL{EFI_ERROR_BIT | 11};
inline constexpr EFI_STATUS EFI_NO_MEDIA{EFI_ERROR_BIT | 12};
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED{EFI_ERROR_BIT | 13};
inline constexpr EFI_STATUS EFI_NOT_FOUND{EFI_ERROR_BIT | 14};
inline constexpr EFI_STATUS EFI_ACCESS_DENIED{EFI_ERROR_BIT | 15};
inline constexpr EFI_STATUS EFI_NO_RESPONSE{EFI_ERROR_BIT | 16};
inline constexpr EFI_STATUS EFI_NO_MAPPING{EFI_ERROR_BIT | 17};
inline constexpr EFI_STATUS EFI_TIMEOUT{EFI_ERROR_BIT | 18};
inline constexpr EFI_STATUS EFI_NOT_STARTED{EFI_ERROR_BIT | 19};
inline constexpr EFI_STATUS EFI_ALREADY_STARTED{EFI_ERROR_BIT | 20};
inline constexpr EFI_STATUS EFI_ABORTED{EFI_ERROR_BIT | 21};
inline constexpr EFI_STATUS EFI_ICMP_ERROR{EFI_ERROR_BIT | 22};
inline constexpr EFI_STATUS EFI_TFTP_ERROR{EFI_ERROR_BIT | 23};
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR{EFI_ERROR_BIT | 24};
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION{EFI_ERROR_BIT | 25};
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION{EFI_ERROR_BIT | 26};
inline constexpr EFI_STATUS EFI_CRC_ERROR{EFI_ERROR_BIT | 27};
inline constexpr EFI_STATUS EFI_END_OF_MEDIA{EFI_ERROR_BIT | 28};
inline constexpr EFI_STATUS EFI_END_OF_FILE{EFI_ERROR_BIT | 31};
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE{EFI_ERROR_BIT | 32};
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA{EFI_ERROR_BIT | 33};
inline constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT{EFI_ERROR_BIT | 34};
inline constexpr EFI_STATUS EFI_HTTP_ERROR{EFI_ERROR_BIT | 35};
