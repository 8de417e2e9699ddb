// Reading the SMBIOS records for the system information page. Pure functions of the records'
// bytes: a field past a record's formatted length is absent, never read.
#pragma once

#include "framework/bytes.h"
#include "framework/memory.h"
#include "framework/text.h"

/// One record: its formatted area, header included, and its strings.
struct SmbiosRecord {
  UINT8 Type = 0;
  UINT16 Handle = 0;
  Bytes Formatted;
  Bytes Strings;

  std::optional<UINT8> Byte(UINTN Offset) const;
  std::optional<UINT16> Word(UINTN Offset) const;
  std::optional<UINT32> Dword(UINTN Offset) const;
  std::optional<UINT64> Qword(UINTN Offset) const;
  /// The string whose number the byte at Offset holds: empty for number 0, absent for a number
  /// beyond the strings present or an offset past the formatted area.
  std::optional<AsciiView> Text(UINTN Offset) const;
};

/// The record at the start of Data, up to the two zero bytes that end its strings. Consumed is
/// its whole size.
Result<SmbiosRecord> ReadSmbiosRecord(Bytes Data, UINTN& Consumed);

/// One line of the page: an information item and its text.
struct SystemInfoItem {
  UINT32 Index;
  String Text;
};

struct ProcessorInfo {
  bool Present = false;
  UINT16 L1Handle = 0xFFFF;
  UINT16 L2Handle = 0xFFFF;
  UINT16 L3Handle = 0xFFFF;
};

/// What the scan found, before the firmware puts it onto the page.
struct SystemInformation {
  Vector<SystemInfoItem> Items;
  ProcessorInfo Processors[2];
  /// Number of Memory Devices of the first two physical memory arrays.
  UINT16 ArrayDevices[2] = {};
  bool LongProductName = false;
  /// The asset tag of the chassis, for the two-line rule.
  String ChassisAssetTag;
};

/// Longer texts take two lines, or the product name sets its flag.
inline constexpr UINTN SystemInfoLineLength = 50;

/// Every item that the records give, in record order; a later record of a kind replaces the text
/// of an earlier one. EFI_OUT_OF_RESOURCES when a text cannot be made.
Result<SystemInformation> ScanSmbiosRecords(std::span<const SmbiosRecord> Records);

/// "1 MB", "512 KB", "0": an SMBIOS cache size word.
Result<String> CacheSizeText(UINT16 SizeWord);
