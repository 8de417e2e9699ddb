// The file transfer service's settings.
#include "common/transfer_options.h"
#include "include/machine_description.h"
#include "platform/services.h"

namespace {

struct OptionKind {
  template <class T>
  constexpr OptionKind(TransferOption<T> Option) : Item(Option.Item), Size(sizeof(T)) {}
  constexpr OptionKind(TransferTextOption Option) : Item(Option.Item), Size(0) {}

  bool IsText() const { return Size == 0; }

  UINTN Item;
  UINTN Size;
};

constexpr OptionKind OptionKinds[] = {OptionDnsServers, OptionManualDns, OptionAddress,
                                      OptionSubnetMask, OptionGateway,   OptionAddressMode};

class FileTransfer : public QZ_FILE_TRANSFER_PROTOCOL {
 public:
  FileTransfer()
      : QZ_FILE_TRANSFER_PROTOCOL{.SetOption = Slot<&FileTransfer::Set>,
                                  .GetOption = Slot<&FileTransfer::Get>} {}

 private:
  static Result<UINTN> IndexOf(UINTN Item) {
    const auto* Kind = std::ranges::find(OptionKinds, Item, &OptionKind::Item);
    if (Kind == std::end(OptionKinds)) {
      return EFI_UNSUPPORTED;
    }
    return static_cast<UINTN>(Kind - OptionKinds);
  }

  /// A null value unsets the option.
  EFI_STATUS Set(UINTN Item, const void* Value) {
    const UINTN Index = TRY(IndexOf(Item));
    const OptionKind& Kind = OptionKinds[Index];
    const UINTN Size = Kind.IsText() ? ViewOf(static_cast<const CHAR8*>(Value)).size() : Kind.Size;
    mValues[Index] =
        TRY(Buffer::CopyOf({static_cast<const UINT8*>(Value), Value != nullptr ? Size : 0}));
    return EFI_SUCCESS;
  }

  EFI_STATUS Get(UINTN Item, void* Value) {
    const UINTN Index = TRY(IndexOf(Item));
    const Buffer& Stored = mValues[Index];
    if (OptionKinds[Index].IsText()) {
      *static_cast<CHAR8**>(Value) =
          Stored.empty() ? nullptr : TRY(AsciiString::From(AsAscii(Stored))).Release();
      return EFI_SUCCESS;
    }
    if (Stored.empty()) {
      return EFI_NOT_FOUND;
    }
    std::ranges::copy(Stored, static_cast<UINT8*>(Value));
    return EFI_SUCCESS;
  }

  std::array<Buffer, std::size(OptionKinds)> mValues;
};

}  // namespace

EFI_STATUS StartFileTransfer() {
  QZ_FILE_TRANSFER_PROTOCOL& Transfer = ImageState<FileTransfer>();
  const MachineDescription Network = MachineDescription().Table("network");
  TRY(SetOption(Transfer, OptionAddressMode,
                Network.Text("address").empty() ? ADDRESS_MODE_DHCP : ADDRESS_MODE_STATIC));
  TRY(SetOption(Transfer, OptionManualDns, false));
  for (const auto& [Option, Key] : {std::pair{OptionAddress, "address"},
                                    {OptionSubnetMask, "mask"},
                                    {OptionGateway, "gateway"}}) {
    TRY(SetOption(Transfer, Option, TRY(AsciiString::From(Network.Text(Key))).CStr()));
  }
  return Install(Transfer).Status();
}
