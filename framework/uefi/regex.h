// Regular expressions as a firmware service, and the disk types of a RAM disk and a GPT.
#pragma once

#include "framework/uefi/types.h"

using EFI_REGEX_SYNTAX_TYPE = EFI_GUID;

inline constexpr EFI_REGEX_SYNTAX_TYPE EFI_REGEX_SYNTAX_TYPE_POSIX_EXTENDED_GUID =
    "5F05B20F-4A56-C231-FA0B-A7B1F110041D"_guid;
inline constexpr EFI_REGEX_SYNTAX_TYPE EFI_REGEX_SYNTAX_TYPE_PERL_GUID =
    "63E60A51-497D-D427-C4A5-B8ABDC3AAEB6"_guid;

/// A piece of the matched string: capture 0 is the whole match, then one per group.
struct EFI_REGEX_CAPTURE {
  const CHAR16* CapturePtr;
  UINTN Length;
};

struct EFI_REGULAR_EXPRESSION_PROTOCOL {
  static constexpr EFI_GUID Guid = "B3F79D9A-436C-DC11-B052-CD85DF524CE6"_guid;

  /// Searches String for the first match. *Captures, when asked for, is a new pool array that the
  /// caller frees; a capture that took no part has a null pointer.
  EFI_STATUS (*MatchString)(EFI_REGULAR_EXPRESSION_PROTOCOL* This, const CHAR16* String,
                            const CHAR16* Pattern, const EFI_REGEX_SYNTAX_TYPE* SyntaxType,
                            BOOLEAN* Result, EFI_REGEX_CAPTURE** Captures, UINTN* CapturesCount);
  EFI_STATUS (*GetInfo)(EFI_REGULAR_EXPRESSION_PROTOCOL* This, UINTN* SyntaxTypeListSize,
                        EFI_REGEX_SYNTAX_TYPE* SyntaxTypeList);
};

inline constexpr EFI_GUID EFI_VIRTUAL_DISK_GUID = "77AB535A-45FC-624B-5560-F7B281D1F96E"_guid;
inline constexpr EFI_GUID GPT_PARTITION_TYPE_EFI_SYSTEM =
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"_guid;
