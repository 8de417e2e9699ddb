// A start-up error's texts and help address, from the first source that knows its code.
#pragma once

#include "framework/text.h"
#include "include/post_errors.h"

/// A text that no source gave is missing, which is not the same as empty: it gives no line.
using OptionalText = std::optional<String>;

struct POST_ERROR_TEXTS {
  OptionalText Title;
  OptionalText Body;
  OptionalText Footer;
  /// The QR code of the help address, as a BMP; empty when there is none.
  Buffer Image;
};

enum PostErrorPart : UINT8 {
  PostErrorTitle = 1 << 0,
  PostErrorBody = 1 << 1,
  PostErrorFooter = 1 << 2,
  PostErrorImage = 1 << 3,
};

/// The texts of Code in Language (null: the platform language), only those in Wanted. A code
/// outside the platform's own range (top byte 0xF0) gives nothing.
POST_ERROR_TEXTS GetPostErrorTexts(UINT32 Code, const CHAR8* Language, UINT8 Wanted);

/// The help addresses, from the help host that the build sets.
StringView StartupHelpAddress();
StringView DiskHelpAddress();

EFI_STATUS GetPostErrorRecordText(const UINT8* Record, const CHAR8* Language, CHAR16** Text);
