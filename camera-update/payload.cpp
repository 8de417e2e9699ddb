#include "camera-update/payload.h"

namespace {

constexpr UINT8 ClassSpecificInterface = 0x24;
constexpr UINT8 ExtensionUnitSubtype = 0x06;
constexpr UINTN ExtensionUnitGuidOffset = 4;

/// A name that stays one file in the copies' folder.
bool IsPlainFileName(AsciiView Name) {
  return !Name.empty() && Name != "." && Name != ".." && std::ranges::all_of(Name, [](CHAR8 C) {
    return C > 0x20 && C < 0x7F && C != '\\' && C != '/' && C != ':' && C != '*' && C != '?' &&
           C != '"' && C != '<' && C != '>' && C != '|';
  });
}

}  // namespace

void ForEachUpdateRecord(Bytes Payload, RecordVisitor Visit) {
  UINT64 Offset = 0;
  while (true) {
    const auto Record = ReadAt<CAMERA_UPDATE_RECORD>(Payload, Offset);
    if (!Record || Record->TotalSize < sizeof(CAMERA_UPDATE_RECORD) ||
        Record->HeaderSize < sizeof(CAMERA_UPDATE_RECORD) ||
        Record->HeaderSize > Record->TotalSize ||
        !FitsWithin(Offset, Record->TotalSize, Payload.size())) {
      return;
    }
    if (!Visit(*Record, Payload.subspan(Offset, Record->TotalSize))) {
      return;
    }
    Offset += Record->TotalSize;
  }
}

Result<FixedAscii<64>> FindImageCopyName(Bytes FirmwareUpdate, const EFI_GUID& ImageType) {
  const UINT32 Count = TRY(ReadAt<UINT32>(FirmwareUpdate));
  const UINT64 Room =
      FirmwareUpdate.size() > FIRMWARE_UPDATE_ENTRIES_OFFSET
          ? (FirmwareUpdate.size() - FIRMWARE_UPDATE_ENTRIES_OFFSET) / sizeof(FIRMWARE_UPDATE_ENTRY)
          : 0;
  if (Count > Room) {
    return EFI_VOLUME_CORRUPTED;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    const auto Entry = TRY(ReadAt<FIRMWARE_UPDATE_ENTRY>(
        FirmwareUpdate,
        FIRMWARE_UPDATE_ENTRIES_OFFSET + UINT64(Index) * sizeof(FIRMWARE_UPDATE_ENTRY)));
    if (Entry.ImageType != ImageType) {
      continue;
    }
    if ((Entry.Flags & FIRMWARE_UPDATE_KEEP_COPY) == 0) {
      return EFI_NOT_FOUND;
    }
    const AsciiView Whole(Entry.Name, sizeof(Entry.Name));
    const AsciiView Name = Whole.substr(0, Whole.find('\0'));
    if (Name.size() == sizeof(Entry.Name) || !IsPlainFileName(Name)) {
      return EFI_INVALID_PARAMETER;
    }
    return FixedAscii<64>(Name);
  }
  return EFI_NOT_FOUND;
}

bool HasExtensionUnit(Bytes Configuration, const EFI_GUID& Unit) {
  ByteReader Reader(Configuration);
  while (!Reader.AtEnd()) {
    const auto Length = ReadAt<UINT8>(Reader.Rest());
    if (!Length || *Length < 2) {
      return false;
    }
    const auto Descriptor = Reader.Take(*Length);
    if (!Descriptor) {
      return false;
    }
    const auto Guid = Slice(*Descriptor, ExtensionUnitGuidOffset, sizeof(EFI_GUID));
    if ((*Descriptor)[1] == ClassSpecificInterface && Descriptor->size() > 2 &&
        (*Descriptor)[2] == ExtensionUnitSubtype && Guid && SameBytes(*Guid, AsBytes(Unit))) {
      return true;
    }
  }
  return false;
}
