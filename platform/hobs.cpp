#include "platform/hobs.h"

#include "framework/hob.h"
#include "include/machine_description.h"
#include "include/platform_status_hob.h"
#include "platform/services.h"

namespace {

/// Every list that was published: another image may still point into an older one.
struct HobLists {
  Vector<Buffer> Published;
};

}  // namespace

EFI_STATUS AppendGuidHob(const EFI_GUID& Name, Bytes Data) {
  constexpr UINTN HobAlignment = 8;
  constexpr EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End)};
  const UINTN Length =
      DivideRoundingUp(sizeof(EFI_HOB_GUID_TYPE) + Data.size(), HobAlignment) * HobAlignment;
  if (!std::in_range<UINT16>(Length)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const Bytes Former = GetHobList();
  auto List = TRY(Buffer::Allocate(Former.size() + Length + sizeof(End)));
  ByteWriter Writer(List);
  Writer.Append(Former);
  Writer.Write(EFI_HOB_GUID_TYPE{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(Length)}, Name});
  Writer.Append(Data);
  CopyMemBounded(MutableBytes(List).last(sizeof(End)), AsBytes(End));

  void* Address = List.data();
  TRY(ImageState<HobLists>().Published.Append(std::move(List)));
  return gBS->InstallConfigurationTable(&EFI_HOB_LIST_GUID, Address);
}

EFI_STATUS PublishStatusHob() {
  const PLATFORM_STATUS_HOB_V3 Data{
      .Header = {.Version = 3},
      .Layout = PLATFORM_STATUS_V3_LAYOUT,
      .Enabled = MachineDescription().Flag("status_reporting", true),
  };
  return AppendGuidHob(QZ_PLATFORM_STATUS_HOB_GUID, AsBytes(Data));
}
