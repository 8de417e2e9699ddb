#include "framework/file.h"

/// An information record with the text that follows it.
template <class Info, class Header>
static Result<Info> ParseInfo(Bytes Data) {
  ByteReader Reader(Data);
  const auto Head = TRY(Reader.Read<Header>());
  auto Text = TRY(String::Allocate(Reader.Rest().size() / sizeof(CHAR16)));
  CopyMemBounded(AsBytes(Text.Data()), Reader.Rest());
  return Info{Head, std::move(Text)};
}

Result<File> File::Open(const CHAR16* Name, UINT64 Mode, UINT64 Attributes) const {
  EFI_FILE_PROTOCOL* Opened = nullptr;
  TRY(mFile->Open(mFile.get(), &Opened, Name, Mode, Attributes));
  return File(Opened);
}

EFI_STATUS File::Read(MutableBytes Data) const {
  while (!Data.empty()) {
    UINTN Size = Data.size();
    TRY(mFile->Read(mFile.get(), &Size, Data.data()));
    if (Size == 0 || Size > Data.size()) {
      return EFI_END_OF_FILE;
    }
    Data = Data.subspan(Size);
  }
  return EFI_SUCCESS;
}

EFI_STATUS File::Write(Bytes Data) const {
  UINTN Size = Data.size();
  if (Size != 0) {
    TRY(mFile->Write(mFile.get(), &Size, Data.data()));
  }
  return Size == Data.size() ? EFI_SUCCESS : EFI_VOLUME_FULL;
}

EFI_STATUS File::SetSize(UINT64 Size) const {
  auto Data = TRY(RawInfo(EFI_FILE_INFO::Guid));
  auto Head = TRY(ReadAt<EFI_FILE_INFO>(Data));
  Head.FileSize = Size;
  CopyMemBounded(Data, AsBytes(Head));
  return mFile->SetInfo(mFile.get(), &EFI_FILE_INFO::Guid, Data.size(), Data.data());
}

Result<FileInfo> File::Info() const {
  return ParseInfo<FileInfo, EFI_FILE_INFO>(TRY(RawInfo(EFI_FILE_INFO::Guid)));
}

Result<VolumeInfo> File::Volume() const {
  return ParseInfo<VolumeInfo, EFI_FILE_SYSTEM_INFO>(TRY(RawInfo(EFI_FILE_SYSTEM_INFO::Guid)));
}

Result<FileInfo> File::ReadEntry() const {
  const auto Entry =
      TRY(ReadSized([&](UINTN* Size, void* Data) { return mFile->Read(mFile.get(), Size, Data); }));
  if (Entry.empty()) {
    return EFI_END_OF_FILE;
  }
  return ParseInfo<FileInfo, EFI_FILE_INFO>(Entry);
}

EFI_STATUS File::Delete() && {
  EFI_FILE_PROTOCOL* Opened = mFile.release();
  const EFI_STATUS Status = Opened->Delete(Opened);
  return Status == EFI_WARN_DELETE_FAILURE ? EFI_ACCESS_DENIED : Status;
}

Result<Buffer> File::RawInfo(const EFI_GUID& Type) const {
  return ReadSized(
      [&](UINTN* Size, void* Data) { return mFile->GetInfo(mFile.get(), &Type, Size, Data); });
}
