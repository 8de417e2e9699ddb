#include "common/files.h"

#include "framework/protocol.h"

Result<File> OpenRootDirectory(EFI_HANDLE Handle) {
  const auto FileSystem = ProtocolOn<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle);
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (!FileSystem || EFI_ERROR(FileSystem->OpenVolume(*FileSystem, &Root))) {
    return EFI_NOT_FOUND;
  }
  return File(Root);
}

Result<Buffer> ReadFileFromDirectory(const File& Directory, const CHAR16* FileName, UINTN MaxSize,
                                     UINTN* FileSize) {
  const File Source = TRY(Directory.Open(FileName));
  const auto Info = Source.Info();
  if (!Info) {
    return EFI_DEVICE_ERROR;
  }
  if (FileSize != nullptr) {
    *FileSize = Info->FileSize;
  }
  if (MaxSize != NoSizeLimit && Info->FileSize > MaxSize) {
    return EFI_LOAD_ERROR;
  }
  auto Contents = TRY(Buffer::Allocate(Info->FileSize));
  TRY(Source.Read(Contents));
  return Contents;
}

Result<Buffer> ReadFileFromHandle(EFI_HANDLE Handle, const CHAR16* FileName, UINTN MaxSize,
                                  UINTN* FileSize) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return ReadFileFromDirectory(TRY(OpenRootDirectory(Handle)), FileName, MaxSize, FileSize);
}

static EFI_STATUS WriteFromStart(const File& Target, Bytes Data) {
  TRY(Target.SetPosition(0));
  TRY(Target.Write(Data));
  return Target.Flush();
}

static EFI_STATUS MapVolumeFull(EFI_STATUS Status) {
  return Status == EFI_VOLUME_FULL ? EFI_OUT_OF_RESOURCES : Status;
}

EFI_STATUS WriteFileToDirectory(const File& Directory, const CHAR16* FileName, Bytes Data) {
  const auto Target = Directory.Open(FileName, File::Create);
  return MapVolumeFull(Target ? WriteFromStart(*Target, Data) : Target.Status());
}

EFI_STATUS ReplaceFileInDirectory(const File& Directory, const CHAR16* FileName, Bytes Data) {
  auto Target = Directory.Open(FileName, File::Create);
  if (!Target) {
    return MapVolumeFull(Target.Status());
  }
  if (TRY(Target->Info()).IsDirectory()) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = Target->SetSize(0);
  if (!EFI_ERROR(Status)) {
    Status = WriteFromStart(*Target, Data);
  }
  if (EFI_ERROR(Status)) {
    Ignore(std::move(*Target).Delete());
  }
  return MapVolumeFull(Status);
}
