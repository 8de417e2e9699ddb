// Platform Initialization interfaces: HOBs, status codes, PCDs and SMM communication.
#pragma once

#include "framework/uefi/tables.h"

inline constexpr EFI_GUID EFI_HOB_LIST_GUID = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;

enum : UINT16 {
  EFI_HOB_TYPE_HANDOFF = 0x0001,
  EFI_HOB_TYPE_GUID_EXTENSION = 0x0004,
  EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF,
};

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};

/// Followed by its data.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

inline constexpr UINT32 EFI_PROGRESS_CODE = 0x00000001;
inline constexpr UINT32 EFI_ERROR_CODE = 0x00000002;
inline constexpr UINT32 EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr UINT32 EFI_ERROR_MINOR = 0x40000000;
inline constexpr UINT32 EFI_ERROR_MAJOR = 0x80000000;

inline constexpr EFI_GUID EFI_STATUS_CODE_SPECIFIC_DATA_GUID =
    "335984BD-E805-409A-B8F8-D27ECE5FF7A6"_guid;

/// Followed by Size bytes of data.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);

using EFI_REPORT_STATUS_CODE = EFI_STATUS (*)(UINT32 Type, UINT32 Value, UINT32 Instance,
                                              const EFI_GUID* CallerId,
                                              const EFI_STATUS_CODE_DATA* Data);

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  static constexpr EFI_GUID Guid = "D2B2B828-0826-48A7-B3DF-983C006024F0"_guid;

  EFI_REPORT_STATUS_CODE ReportStatusCode;
};

struct EFI_RSC_HANDLER_PROTOCOL {
  static constexpr EFI_GUID Guid = "86212936-0E76-41C8-A03A-2AF2FC1C39E2"_guid;

  EFI_STATUS (*Register)(EFI_REPORT_STATUS_CODE Callback, EFI_TPL Tpl);
  EFI_STATUS (*Unregister)(EFI_REPORT_STATUS_CODE Callback);
};

/// The accessors of a PCD service. Key is what names a PCD: a token, or a token space and a token.
template <class... Key>
struct PCD_GETTERS {
  UINT8 (*Get8)(Key...);
  UINT16 (*Get16)(Key...);
  UINT32 (*Get32)(Key...);
  UINT64 (*Get64)(Key...);
  void* (*GetPtr)(Key...);
  BOOLEAN (*GetBool)(Key...);
  UINTN (*GetSize)(Key...);
};

template <class... Key>
struct PCD_SETTERS {
  EFI_STATUS (*Set8)(Key..., UINT8 Value);
  EFI_STATUS (*Set16)(Key..., UINT16 Value);
  EFI_STATUS (*Set32)(Key..., UINT32 Value);
  EFI_STATUS (*Set64)(Key..., UINT64 Value);
  EFI_STATUS (*SetPtr)(Key..., UINTN* Size, void* Buffer);
  EFI_STATUS (*SetBool)(Key..., BOOLEAN Value);
};

struct PCD_PROTOCOL {
  static constexpr EFI_GUID Guid = "11B34006-D85B-4D0A-A290-D5A571310EF7"_guid;

  UNUSED_SLOT SetSku;
  PCD_GETTERS<UINTN> Get;
  PCD_GETTERS<const EFI_GUID*, UINTN> GetEx;
  PCD_SETTERS<UINTN> Set;
  PCD_SETTERS<const EFI_GUID*, UINTN> SetEx;
  UNUSED_SLOT CallbackOnSet;
  UNUSED_SLOT CancelCallback;
  UNUSED_SLOT GetNextToken;
  UNUSED_SLOT GetNextTokenSpace;
};
static_assert(sizeof(PCD_PROTOCOL) == 31 * sizeof(void*));

struct EFI_PCD_PROTOCOL {
  static constexpr EFI_GUID Guid = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"_guid;

  UNUSED_SLOT SetSku;
  PCD_GETTERS<const EFI_GUID*, UINTN> Get;
  PCD_SETTERS<const EFI_GUID*, UINTN> Set;
  UNUSED_SLOT CallbackOnSet;
  UNUSED_SLOT CancelCallback;
  UNUSED_SLOT GetNextToken;
  UNUSED_SLOT GetNextTokenSpace;
};
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * sizeof(void*));

/// Followed by MessageLength bytes.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  static constexpr EFI_GUID Guid = "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"_guid;

  EFI_STATUS (*Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL* This, void* Buffer, UINTN* Size);
};

inline constexpr EFI_GUID EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID =
    "4E28CA50-D582-44AC-A11F-E3D56526DB34"_guid;

/// Followed by NumberOfEntries memory descriptors.
struct EDKII_PI_SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
};
static_assert(sizeof(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE) == 16);

/// Installed when SMM is about to be locked.
struct EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL {
  static constexpr EFI_GUID Guid = "60FF8964-E906-41D0-AFED-F241E974E08E"_guid;
};

/// The width of each access of a boot script entry.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16 = 1,
  EfiBootScriptWidthUint32 = 2,
  EfiBootScriptWidthUint64 = 3,
};

/// Write's arguments after the opcode: Width, UINT64 Address, UINTN Count, const void* Buffer.
inline constexpr UINTN EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
/// Write's arguments after the opcode: Width, UINT64 Address, const void* Data,
/// const void* DataMask, UINT64 Delay; the value is read every 100 ns, at most Delay times.
inline constexpr UINTN EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x0E;

/// Keeps the boot script: what a resume from S3 replays before the operating system runs again.
struct EFI_S3_SAVE_STATE_PROTOCOL {
  static constexpr EFI_GUID Guid = "E857CAF6-C046-45DC-BE3F-EE0765FBA887"_guid;

  EFI_STATUS (*Write)(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...);
  EFI_STATUS (*Insert)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                       void** Position, UINTN OpCode, ...);
  EFI_STATUS (*Label)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                      BOOLEAN CreateIfNotFound, void** Position, const CHAR8* Label);
  EFI_STATUS (*Compare)(const EFI_S3_SAVE_STATE_PROTOCOL* This, void* Position1, void* Position2,
                        UINTN* RelativePosition);
};
