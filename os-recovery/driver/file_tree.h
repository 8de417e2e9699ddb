// Paths inside a recovery volume, and the directory trees that an installation builds and a
// refresh replaces.
#pragma once

#include "framework/file.h"

/// Where the platform keeps staged firmware images on the embedded recovery device.
inline constexpr StringView EmbeddedProtectedPath = u"efi/qz/devfw";

/// Components of a path hold fewer characters than this.
inline constexpr UINTN PathComponentLimit = 100;

enum class Separator : UINT32 { ToSlash = 0, ToBackslash = 1 };

/// A manifest's path as the FAT driver will resolve it: empty components and "." dropped,
/// trailing dots and blanks cut from each component, joined with backslashes.
/// EFI_SECURITY_VIOLATION for "..", EFI_INVALID_PARAMETER for a path that names nothing or a
/// component that is too long.
Result<String> ResolveVolumePath(StringView Path);

/// A resolved path in lower case with slashes, as protected paths are written.
Result<String> ComparablePath(StringView ResolvedPath);

/// True when one path equals the other or is one of its ancestor directories.
bool IsPathUnder(StringView Path, StringView Prefix);

/// Whether a resolved path is, lies under, or leads to one of the protected paths.
bool IsProtectedPath(StringView Path, std::span<const StringView> Protected);

void ConvertSeparators(std::span<CHAR16> Text, Separator Direction);

/// Base, a slash and Name; no slash when Base ends with a separator or Name begins with one.
Result<String> JoinPath(StringView Base, StringView Name);

/// Creates the directories of Path below Directory, not its last component.
EFI_STATUS CreateDirectoryPath(StringView Path, const File& Directory);

/// Deletes what Directory holds, except protected paths and the directories that lead to them.
/// Path is Directory's own path from the volume's root, empty for the root.
EFI_STATUS DeleteTree(const File& Directory, StringView Path,
                      std::span<const StringView> Protected);

/// Copies what Source holds into Target.
EFI_STATUS CopyTree(const File& Source, const File& Target);

/// Makes the target volume's tree that of the RAM disk's system partition, keeping protected
/// paths. Every failure, of the deletion or of the copy, fails the refresh.
EFI_STATUS RefreshVolumeTree(const File& RamDiskRoot, const File& TargetRoot,
                             std::span<const StringView> Protected);
