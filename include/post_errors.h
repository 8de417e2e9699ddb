// What the start-up error display reads from the platform and offers to it.
#pragma once

#include "framework/uefi/pi.h"

/// One error as every source delivers it. Sources may carry more after the two words.
struct POST_ERROR_RECORD {
  UINT32 CodeType;  ///< An EFI_STATUS_CODE_TYPE: the error's class.
  UINT32 CodeValue;
};
static_assert(sizeof(POST_ERROR_RECORD) == 8);

/// An entry of the platform's error list.
struct POST_ERROR_LIST_ENTRY {
  LIST_ENTRY Link;
  POST_ERROR_RECORD Record;
};
static_assert(offsetof(POST_ERROR_LIST_ENTRY, Record) == 16);

struct QZ_POST_ERROR_LIST_PROTOCOL {
  static constexpr EFI_GUID Guid = "F447D1DD-1205-4AC2-BA53-B7D65A31D312"_guid;

  /// The head of a list of POST_ERROR_LIST_ENTRY.
  LIST_ENTRY* Errors;
};

/// Each HOB of this name holds one POST_ERROR_RECORD.
inline constexpr EFI_GUID QZ_POST_ERROR_HOB_GUID = "36F52B11-9B19-452E-8070-EA49031F5F84"_guid;

/// The platform's SMM error store.
inline constexpr EFI_GUID QZ_POST_ERROR_SMM_GUID = "FC98052C-6F6F-47B3-94A7-F60C3D7E58A9"_guid;

enum : UINT8 { PostErrorSmmAskForErrors = 0, PostErrorSmmFetch = 1 };

struct POST_ERROR_SMM_REQUEST {
  UINT8 Kind;
  UINT8 Reserved[7];
  void* Buffer;  ///< A block of the SMM communication region, or null to ask for the size.
  UINT64 BufferSize;
  EFI_STATUS Status;  ///< Preset to EFI_NOT_FOUND.
};
static_assert(sizeof(POST_ERROR_SMM_REQUEST) == 32);
static_assert(offsetof(POST_ERROR_SMM_REQUEST, Buffer) == 8);
static_assert(offsetof(POST_ERROR_SMM_REQUEST, Status) == 24);

/// A record of the fetched buffer. When ExtendedData is not null, the record is followed by an
/// EFI_STATUS_CODE_DATA header and its data: HeaderSize + Size bytes.
struct POST_ERROR_SMM_RECORD {
  UINT32 CodeType;
  UINT32 CodeValue;
  UINT32 Instance;
  UINT32 Reserved;
  EFI_GUID CallerId;
  const EFI_STATUS_CODE_DATA* ExtendedData;
};
static_assert(sizeof(POST_ERROR_SMM_RECORD) == 40);
static_assert(offsetof(POST_ERROR_SMM_RECORD, CallerId) == 16);

/// The text of a logged error record for other platform code.
struct QZ_POST_ERROR_TEXT_PROTOCOL {
  static constexpr EFI_GUID Guid = "E4FDF490-2142-4393-8358-C2256A053D61"_guid;

  /// Record[0] must be 6; the code is the UINT32 at Record + 9. *Text is a new pool string.
  EFI_STATUS (*GetPostErrorRecordText)(const UINT8* Record, const CHAR8* Language, CHAR16** Text);
};

/// An outside source of error texts, asked before the message providers; any number of instances.
struct QZ_ERROR_DESCRIPTION_PROVIDER_PROTOCOL {
  static constexpr EFI_GUID Guid = "1E1D496E-2D01-4069-B01C-3833F7D227D2"_guid;

  /// EFI_SUCCESS when it knows the code; it may leave *HelpAddress null.
  EFI_STATUS (*Describe)(UINT32 Code, const CHAR8* Language, CHAR16** Title, CHAR16** Body,
                         CHAR16** Footer, CHAR16** HelpAddress);
};

/// Called after the screen of a class 0x8000F202 error.
struct QZ_PRE_RESET_HOOK_PROTOCOL {
  static constexpr EFI_GUID Guid = "A930F125-C24E-4E80-AB2A-109C7F9C1953"_guid;

  void (*Run)();
  UNUSED_SLOT Slots1To3[3];

  /// Before OS recovery resets the machine because the user cancelled a recovery.
  EFI_STATUS (*BeforeCancelReset)();
};

/// Registers memory areas that the platform describes to the operating system.
struct QZ_NVS_AREA_REGISTRY_PROTOCOL {
  static constexpr EFI_GUID Guid = "2251CA8F-02B4-49F3-AD67-524EDCB3D5BB"_guid;

  UNUSED_SLOT Slot0;
  EFI_STATUS (*Register)(QZ_NVS_AREA_REGISTRY_PROTOCOL* This, UINT32 Tag, UINT32 Address,
                         UINT32 Size);
};

/// The platform's tones. No slot takes an argument.
struct QZ_AUDIO_ALERT_PROTOCOL {
  static constexpr EFI_GUID Guid = "17B2CFF3-DAE6-43B5-8854-17559D663779"_guid;

  void (*PlayFailure)();
  void (*PlaySuccess)();
  void (*PlayErrorScreen)();
};
