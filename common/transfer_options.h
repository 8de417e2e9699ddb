// Typed access to the settings of the file transfer service.
#pragma once

#include "framework/text.h"
#include "include/network_services.h"

template <class T>
Result<T> GetOption(QZ_FILE_TRANSFER_PROTOCOL& Transfer, TransferOption<T> Option) {
  T Value{};
  TRY(Transfer.GetOption(&Transfer, Option.Item, &Value));
  return Value;
}

inline Result<AsciiString> GetOption(QZ_FILE_TRANSFER_PROTOCOL& Transfer,
                                     TransferTextOption Option) {
  CHAR8* Text = nullptr;
  TRY(Transfer.GetOption(&Transfer, Option.Item, static_cast<void*>(&Text)));
  return AsciiString::Adopt(Text);
}

template <class T>
EFI_STATUS SetOption(QZ_FILE_TRANSFER_PROTOCOL& Transfer, TransferOption<T> Option,
                     std::type_identity_t<T> Value) {
  return Transfer.SetOption(&Transfer, Option.Item, &Value);
}

inline EFI_STATUS SetOption(QZ_FILE_TRANSFER_PROTOCOL& Transfer, TransferTextOption Option,
                            const CHAR8* Text) {
  return Transfer.SetOption(&Transfer, Option.Item, Text);
}
