// Reading IFR form packages: the opcodes of a form package, and the buffer stores they declare.
// The bytes may come from any package list in the HII database, so every length is checked.
#pragma once

#include "framework/memory.h"
#include "framework/text.h"
#include "framework/uefi/hii.h"

enum : UINT8 {
  EFI_IFR_FORM_OP = 0x01,
  EFI_IFR_SUBTITLE_OP = 0x02,
  EFI_IFR_TEXT_OP = 0x03,
  EFI_IFR_ONE_OF_OP = 0x05,
  EFI_IFR_CHECKBOX_OP = 0x06,
  EFI_IFR_NUMERIC_OP = 0x07,
  EFI_IFR_PASSWORD_OP = 0x08,
  EFI_IFR_ONE_OF_OPTION_OP = 0x09,
  EFI_IFR_SUPPRESS_IF_OP = 0x0A,
  EFI_IFR_ACTION_OP = 0x0C,
  EFI_IFR_FORM_SET_OP = 0x0E,
  EFI_IFR_REF_OP = 0x0F,
  EFI_IFR_EQ_ID_VAL_OP = 0x12,
  EFI_IFR_GRAY_OUT_IF_OP = 0x19,
  EFI_IFR_STRING_OP = 0x1C,
  EFI_IFR_VARSTORE_OP = 0x24,
  EFI_IFR_END_OP = 0x29,
  EFI_IFR_DEFAULT_OP = 0x5B,
};

inline constexpr UINT8 EFI_IFR_FLAG_CALLBACK = 0x04;

struct [[gnu::packed]] EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length : 7;
  UINT8 Scope : 1;
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

struct [[gnu::packed]] EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct [[gnu::packed]] EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  UINT16 QuestionId;
  UINT16 VarStoreId;
  UINT16 VarOffset;
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

struct [[gnu::packed]] EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;  ///< The number of class GUIDs that follow, in bits 0-1.
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);

/// Followed by the store's ASCII name and its terminator.
struct [[gnu::packed]] EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT16 VarStoreId;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);

/// One opcode: its code, its whole bytes (header included) and whether it opens a scope.
struct IfrOpcode {
  UINT8 Code;
  Bytes Data;
  bool Scope;
  UINTN Depth;  ///< The number of scopes open around it.
};

/// Calls Visit for each opcode of a form package's stream (without the package header). Fails with
/// EFI_COMPROMISED_DATA for an opcode that is shorter than its header or runs past the end, or an
/// end that closes no scope. Visit may stop the walk with an error of its own.
EFI_STATUS WalkIfr(Bytes Stream, FunctionRef<EFI_STATUS(const IfrOpcode&)> Visit);

/// The opcode stream of the package, when it is a form package.
Result<Bytes> FormPackageStream(Bytes Package);

/// A buffer store as a formset declares it.
struct IfrBufferStore {
  EFI_GUID Guid;
  UINT16 Id;
  UINT16 Size;
  String Name;
};

/// The buffer stores of a form package stream, in their order.
Result<Vector<IfrBufferStore>> CollectBufferStores(Bytes Stream);
