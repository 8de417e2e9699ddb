#include "framework/hob.h"

#include "framework/image.h"

Bytes GetHobList() {
  const auto* Start = static_cast<const UINT8*>(FindConfigurationTable(EFI_HOB_LIST_GUID));
  UINTN Size = 0;
  while (Start != nullptr) {
    const auto& Header = *reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(Start + Size);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header.HobLength < sizeof(Header)) {
      break;
    }
    Size += Header.HobLength;
  }
  return {Start, Size};
}

Result<Bytes> TakeHob(ByteReader& List) {
  const auto Header = ReadAt<EFI_HOB_GENERIC_HEADER>(List.Rest());
  if (!Header || Header->HobLength < sizeof(*Header)) {
    return EFI_NOT_FOUND;
  }
  return List.Take(Header->HobLength);
}

Result<Bytes> TakeGuidHob(ByteReader& List, const EFI_GUID& Name) {
  while (true) {
    ByteReader Hob(TRY(TakeHob(List)));
    const auto Head = Hob.Read<EFI_HOB_GUID_TYPE>();
    if (Head && Head->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Head->Name == Name) {
      return Hob.Rest();
    }
  }
}

Result<Bytes> FindGuidHob(const EFI_GUID& Name) {
  ByteReader List(GetHobList());
  return TakeGuidHob(List, Name);
}
