// The classes of start-up errors, and the lists into which one pass collects them.
#pragma once

#include "framework/memory.h"
#include "include/post_errors.h"

/// EFI_STATUS_CODE_TYPE values: the severity, the platform's class and the error code type.
enum PostErrorClass : UINT32 {
  PostErrorMinor = 0x40000002,
  PostErrorMajor = 0x80000002,
  PostErrorDiagnostics = 0x8000F002,  ///< Offers F2 for the system diagnostics.
  PostErrorPowerOff = 0x8000F102,     ///< Powers off when nobody answers.
  PostErrorPreResetHook = 0x8000F202,
  PostErrorLate = 0x8000F302,
  PostErrorUncontained = 0xA0000002,
  PostErrorUnrecovered = 0x90000002,
};

inline constexpr PostErrorClass AllPostErrorClasses[] = {
    PostErrorMinor,    PostErrorMajor,       PostErrorDiagnostics, PostErrorPreResetHook,
    PostErrorPowerOff, PostErrorUncontained, PostErrorUnrecovered, PostErrorLate,
};

/// The classes that the second pass shows, when setup information may be published.
inline constexpr bool IsLateClass(UINT32 CodeType) {
  return CodeType == PostErrorPreResetHook || CodeType == PostErrorLate;
}

struct POST_ERROR_NODE {
  UINT32 Code;
  bool Shown;
};

using PostErrorList = Vector<POST_ERROR_NODE>;

/// One list per class, in arrival order; they live for one pass.
class PostErrorLists {
 public:
  /// Null for a type that is not one of the classes.
  PostErrorList* Find(UINT32 CodeType);
  PostErrorList& Of(PostErrorClass Class) { return *Find(Class); }

 private:
  std::array<PostErrorList, std::size(AllPostErrorClasses)> mLists;
};

/// Adds the record to the list of its class. Outside AllClasses only the late classes are taken;
/// other types are dropped, and so is a record that cannot be stored.
void AddPostErrorRecord(PostErrorLists& Lists, const POST_ERROR_RECORD& Record, bool AllClasses);
