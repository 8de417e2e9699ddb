// The two records of start-up errors that outlive the screens: the manufacturing error log and
// the message area that the platform hands to the operating system.
#pragma once

#include "framework/text.h"
#include "include/variables.h"
#include "post-errors/error_classes.h"

inline constexpr VariableName MfgErrorDataVariable{u"QzMfgErrorData",
                                                   QZ_FACTORY_DATA_VARIABLE_GUID};

inline constexpr UINTN MfgLogRecords = 16;

#pragma pack(push, 1)
struct MFG_ERROR_RECORD {
  UINT32 Code;
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Reserved[2];  ///< Never written.
};
static_assert(sizeof(MFG_ERROR_RECORD) == 12);

/// QzMfgErrorData. Count is 16 once the ring has wrapped, else Next + 1.
struct MFG_ERROR_LOG {
  UINT32 Count;
  UINT32 Next;
  MFG_ERROR_RECORD Records[MfgLogRecords];
};
static_assert(sizeof(MFG_ERROR_LOG) == 200);
static_assert(offsetof(MFG_ERROR_LOG, Records) == 8);
#pragma pack(pop)

/// The codes to log, zero-terminated, gathered over the whole boot.
struct MFG_CODE_BUFFER {
  std::array<UINT32, MfgLogRecords> Codes{};
  UINTN Taken = 0;
};

/// Appends the list's codes while fewer than sixteen are taken; EFI_NOT_FOUND when none was.
EFI_STATUS AppendClassCodes(const PostErrorList& List, MFG_CODE_BUFFER& Buffer);

/// Adds the codes to the ring log with the clock's time, writes it, and publishes its text as setup
/// information item 133.
EFI_STATUS LogManufacturingErrors(const MFG_CODE_BUFFER& Buffer);

/// The English bodies of the logged codes, one a line. Missing when no record has a text.
std::optional<String> BuildManufacturingLogText(const MFG_ERROR_LOG& Log);

// --- The message area ----------------------------------------------------------------------

inline constexpr UINT32 MessageAreaTag = 'Z' | 'N' << 8 | 'P' << 16 | UINT32('X') << 24;
inline constexpr UINTN MessageAreaSize = 2050;
inline constexpr UINTN MessageAreaRecordBytes = 2048;
inline constexpr UINT8 MessageRecordType = 6;

/// Allocates and registers the area, when the registry is there.
void CreateMessageArea();

/// Appends a record of the English body of each error of the list.
void CopyClassTextsToMessageArea(const PostErrorList& List);

/// The area as the operating system finds it; empty when there is none.
MutableBytes MessageArea();
