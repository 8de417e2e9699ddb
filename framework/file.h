// An open file or directory.
#pragma once

#include "framework/text.h"
#include "framework/uefi/file.h"

struct FileInfo : EFI_FILE_INFO {
  String Name;

  bool IsDirectory() const { return (Attribute & EFI_FILE_DIRECTORY) != 0; }
};

struct VolumeInfo : EFI_FILE_SYSTEM_INFO {
  String Label;
};

class File {
 public:
  static constexpr UINT64 ReadOnly = EFI_FILE_MODE_READ;
  static constexpr UINT64 ReadWrite = ReadOnly | EFI_FILE_MODE_WRITE;
  static constexpr UINT64 Create = ReadWrite | EFI_FILE_MODE_CREATE;

  File() = default;

  /// Takes over an open file.
  explicit File(EFI_FILE_PROTOCOL* Opened) : mFile(Opened) {}

  Result<File> Open(const CHAR16* Name, UINT64 Mode = ReadOnly, UINT64 Attributes = 0) const;

  /// Fills Data; EFI_END_OF_FILE when the file ends before that.
  EFI_STATUS Read(MutableBytes Data) const;

  /// Writes all of Data; EFI_VOLUME_FULL when only a part is taken.
  EFI_STATUS Write(Bytes Data) const;

  EFI_STATUS SetPosition(UINT64 Position) const {
    return mFile->SetPosition(mFile.get(), Position);
  }
  EFI_STATUS Flush() const { return mFile->Flush(mFile.get()); }
  EFI_STATUS SetSize(UINT64 Size) const;

  Result<FileInfo> Info() const;
  Result<VolumeInfo> Volume() const;

  /// A directory's next entry; EFI_END_OF_FILE after the last.
  Result<FileInfo> ReadEntry() const;

  /// Closes the file in any case.
  EFI_STATUS Delete() &&;

 private:
  struct Closer {
    void operator()(EFI_FILE_PROTOCOL* Opened) const { Ignore(Opened->Close(Opened)); }
  };

  Result<Buffer> RawInfo(const EFI_GUID& Type) const;

  std::unique_ptr<EFI_FILE_PROTOCOL, Closer> mFile;
};
