#include "setup-hub/lib/ifr.h"

EFI_STATUS WalkIfr(Bytes Stream, FunctionRef<EFI_STATUS(const IfrOpcode&)> Visit) {
  UINTN Offset = 0;
  UINTN Depth = 0;
  while (Offset < Stream.size()) {
    const auto Header = ReadAt<EFI_IFR_OP_HEADER>(Stream, Offset);
    if (!Header || Header->Length < sizeof(EFI_IFR_OP_HEADER)) {
      return EFI_COMPROMISED_DATA;
    }
    const auto Whole = Slice(Stream, Offset, Header->Length);
    if (!Whole) {
      return EFI_COMPROMISED_DATA;
    }
    Offset += Header->Length;
    if (Header->OpCode == EFI_IFR_END_OP) {
      if (Depth == 0) {
        return EFI_COMPROMISED_DATA;
      }
      --Depth;
    }
    TRY(Visit({Header->OpCode, *Whole, Header->Scope != 0, Depth}));
    if (Header->Scope != 0) {
      ++Depth;
    }
  }
  return EFI_SUCCESS;
}

Result<Bytes> FormPackageStream(Bytes Package) {
  const auto Header = TRY(ReadAt<EFI_HII_PACKAGE_HEADER>(Package));
  if (Header.Type != EFI_HII_PACKAGE_FORMS || Header.Length < sizeof(Header) ||
      Header.Length > Package.size()) {
    return EFI_COMPROMISED_DATA;
  }
  return Package.subspan(sizeof(Header), Header.Length - sizeof(Header));
}

namespace {

Result<IfrBufferStore> ReadBufferStore(Bytes Opcode) {
  const auto Store = ReadAt<EFI_IFR_VARSTORE>(Opcode);
  if (!Store) {
    return EFI_COMPROMISED_DATA;
  }
  const AsciiView Rest = AsAscii(Opcode.subspan(sizeof(EFI_IFR_VARSTORE)));
  const UINTN End = Rest.find('\0');
  if (End == AsciiView::npos || End == 0) {
    return EFI_COMPROMISED_DATA;
  }
  return IfrBufferStore{Store->Guid, Store->VarStoreId, Store->Size,
                        TRY(String::From(Rest.substr(0, End)))};
}

}  // namespace

Result<Vector<IfrBufferStore>> CollectBufferStores(Bytes Stream) {
  Vector<IfrBufferStore> Stores;
  TRY(WalkIfr(Stream, [&](const IfrOpcode& Opcode) -> EFI_STATUS {
    if (Opcode.Code != EFI_IFR_VARSTORE_OP) {
      return EFI_SUCCESS;
    }
    return Stores.Append(TRY(ReadBufferStore(Opcode.Data)));
  }));
  return Stores;
}
