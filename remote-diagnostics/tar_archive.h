// The diagnostics archive: a tar file in memory, unpacked onto a volume.
#pragma once

#include "framework/bytes.h"
#include "framework/text.h"
#include "framework/uefi/tables.h"
#include "include/remote_diagnostics.h"

inline constexpr UINTN TarBlockSize = 512;

struct TarEntry {
  /// A clean path below the volume root, such as u"dir\\x.efi"; empty for the root itself.
  String Name;
  /// Points into the archive.
  Bytes Data;
  bool IsDirectory = false;
};

/// The value of an octal field: optional leading blanks, at least one digit, then only NULs or
/// blanks to the field's end. EFI_INVALID_PARAMETER for anything else.
Result<UINT64> ParseOctalField(Bytes Field);

/// A name from an archive made relative to the volume root: forward slashes become backslashes,
/// "." elements are dropped and ".." takes back the element before it. EFI_INVALID_PARAMETER for a
/// name that climbs above the root.
Result<String> CleanTarPath(AsciiView Name);

/// The entries of the archive in its order. A header must lie wholly inside the archive, with an
/// octal size, a matching checksum and a clean name; else EFI_INVALID_PARAMETER. An empty name or
/// the end of the archive at a header's start ends the walk.
Result<Vector<TarEntry>> ParseTarArchive(Bytes Archive);

/// Parses the whole archive first, so that a corrupt one writes nothing, then creates its folders
/// and files on the volume; a file already there is replaced whole. EFI_NOT_FOUND for an archive
/// without entries. The first failing write ends the extraction. Progress, when given, learns the
/// bytes of file data written so far, before the first file and after each.
EFI_STATUS ExtractTarArchive(EFI_HANDLE Volume, Bytes Archive,
                             DIAGNOSTICS_PROGRESS Progress = nullptr);
