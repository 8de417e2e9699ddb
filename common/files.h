// Reading and writing whole files.
#pragma once

#include "framework/file.h"

inline constexpr UINTN NoSizeLimit = 0;

/// EFI_NOT_FOUND when the handle has no file system or its volume cannot be opened.
Result<File> OpenRootDirectory(EFI_HANDLE Handle);

/// EFI_LOAD_ERROR for a file larger than MaxSize. FileSize, when given, is set in that case too.
Result<Buffer> ReadFileFromDirectory(const File& Directory, const CHAR16* FileName,
                                     UINTN MaxSize = NoSizeLimit, UINTN* FileSize = nullptr);
Result<Buffer> ReadFileFromHandle(EFI_HANDLE Handle, const CHAR16* FileName,
                                  UINTN MaxSize = NoSizeLimit, UINTN* FileSize = nullptr);

/// Writes from the file's start; a longer file keeps its tail. A full volume is
/// EFI_OUT_OF_RESOURCES.
EFI_STATUS WriteFileToDirectory(const File& Directory, const CHAR16* FileName, Bytes Data);

/// Leaves a file that holds exactly Data, or none when the write fails.
EFI_STATUS ReplaceFileInDirectory(const File& Directory, const CHAR16* FileName, Bytes Data);
