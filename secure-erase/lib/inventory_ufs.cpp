// UFS devices that Disk Info reports, named from their descriptors.
#include "framework/device_path.h"
#include "framework/print.h"
#include "framework/uefi/storage.h"
#include "secure-erase/lib/inventory.h"
#include "secure-erase/lib/ufs_strings.h"

namespace {

/// The replay-protected memory block: a well-known unit that holds no user data.
constexpr UINT8 RpmbLogicalUnit = 0xC4;
constexpr UINTN ManufacturerLength = 16;
constexpr UINTN ProductLength = 32;

bool IsRpmbUnit(EFI_HANDLE Handle) {
  const auto* Unit = FindNode<UFS_DEVICE_PATH>(DevicePathFromHandle(Handle));
  return Unit != nullptr && Unit->Lun == RpmbLogicalUnit;
}

/// "manufacturer-product", as the caption and the log name the device.
EFI_STATUS ReadIdentity(EFI_HANDLE Device, ERASE_DRIVE_RECORD& Record) {
  std::array<CHAR8, ManufacturerLength + 1> Manufacturer{};
  std::array<CHAR8, ProductLength + 1> Product{};
  TRY(ReadUfsDescriptorAsciiString(Device, UfsManufacturerName, Manufacturer));
  TRY(ReadUfsDescriptorAsciiString(Device, UfsProductName, Product));
  const auto Model = FormatFixed<UfsModelLength - 1>(u"%a-%a", Manufacturer.data(), Product.data());
  std::ranges::copy(Model.Text(), Record.Model);
  return ReadUfsDescriptorAsciiString(Device, UfsSerialNumber, {Record.Serial, UfsSerialLength});
}

EFI_STATUS AddUfsEraseRecord(EraseDriveList& List, EraseCaptionBuilder Caption, EFI_HANDLE Device,
                             const EFI_DISK_INFO_PROTOCOL& DiskInfo) {
  if (DiskInfo.Interface != EFI_DISK_INFO_UFS_INTERFACE_GUID) {
    return EFI_UNSUPPORTED;
  }
  const EFI_HANDLE Controller =
      TRY(HandleOnPath<EFI_UFS_DEVICE_CONFIG_PROTOCOL>(DevicePathFromHandle(Device)));
  auto Record = TRY(EraseDriveList::MakeRecord(EraseDeviceUfs, UfsModelLength, UfsSerialLength));
  Record->Controller = Controller;
  Record->Device = Device;
  void* BlockIo = nullptr;
  TRY(gBS->OpenProtocol(Device, &EFI_BLOCK_IO_PROTOCOL::Guid, &BlockIo, Controller, Controller,
                        EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  if (BlockIo == nullptr) {
    return EFI_NOT_FOUND;
  }
  Record->BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(BlockIo);
  TRY(ReadIdentity(Device, *Record));
  TRY(Caption(*Record));
  List.Append(std::move(Record));
  return EFI_SUCCESS;
}

}  // namespace

void ScanUfsDevices(EraseDriveList& List, EraseCaptionBuilder Caption) {
  auto Handles = HandlesWith<EFI_DISK_INFO_PROTOCOL>();
  if (!Handles) {
    return;
  }
  for (const EFI_HANDLE Handle : *Handles) {
    auto DiskInfo = ProtocolOn<EFI_DISK_INFO_PROTOCOL>(Handle);
    if (!DiskInfo || IsRpmbUnit(Handle)) {
      continue;
    }
    // A device that fails any step is left out without a message.
    Ignore(AddUfsEraseRecord(List, Caption, Handle, **DiskInfo));
  }
}
