#include "platform/smm.h"

#include "framework/image.h"
#include "framework/uefi/boot.h"
#include "framework/uefi/pi.h"
#include "platform/services.h"

namespace {

constexpr UINTN BlockPages[] = {4, 1, 1, 4, 16, 1};

struct RegionTable {
  EDKII_PI_SMM_COMMUNICATION_REGION_TABLE Header;
  EFI_MEMORY_DESCRIPTOR Entries[std::size(BlockPages)];
};

struct Smm {
  struct Registration {
    EFI_GUID Guid;
    SmmHandler Handler;
  };

  Vector<Registration> Handlers;
  std::array<Pages, std::size(BlockPages)> Blocks;
  RegionTable Table{};

  /// Real SMM, in a firmware build that has it.
  EFI_SMM_COMMUNICATION_PROTOCOL Firmware{};
};

/// The block that starts at Address. Like SMM, the dispatcher trusts no other memory.
Result<MutableBytes> FindBlock(const void* Address) {
  for (const Pages& Block : ImageState<Smm>().Blocks) {
    if (Block.Memory().data() == Address) {
      return Block.Memory();
    }
  }
  return EFI_ACCESS_DENIED;
}

EFI_STATUS Dispatch(SmmHandler Handler, void* Request, const UINTN* Size) {
  const MutableBytes Block = TRY(FindBlock(Request));
  const auto Header = TRY(ReadAt<EFI_SMM_COMMUNICATE_HEADER>(Block));
  if (!FitsWithin(sizeof(Header), Header.MessageLength,
                  std::min(Block.size(), Size != nullptr ? *Size : Block.size()))) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Handler(Block.subspan(sizeof(Header), Header.MessageLength));
}

EFI_STATUS Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL* This, void* Request, UINTN* Size) {
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Smm& State = ImageState<Smm>();
  for (const auto& [Guid, Handler] : State.Handlers) {
    if (Guid == static_cast<const EFI_SMM_COMMUNICATE_HEADER*>(Request)->HeaderGuid) {
      return Dispatch(Handler, Request, Size);
    }
  }
  return State.Firmware.Communicate != nullptr ? State.Firmware.Communicate(This, Request, Size)
                                               : EFI_NOT_FOUND;
}

EFI_STATUS PublishRegionTable(Smm& State) {
  State.Table.Header = {.Version = 1,
                        .NumberOfEntries = std::size(BlockPages),
                        .DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR)};
  for (UINTN Index = 0; Index < std::size(BlockPages); Index++) {
    State.Blocks[Index] =
        TRY(Pages::Allocate(BlockPages[Index] * EFI_PAGE_SIZE, EfiReservedMemoryType));
    State.Table.Entries[Index] = {.Type = EfiConventionalMemory,
                                  .PhysicalStart = State.Blocks[Index].Address(),
                                  .NumberOfPages = BlockPages[Index]};
  }
  return gBS->InstallConfigurationTable(&EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID,
                                        &State.Table);
}

}  // namespace

Result<MutableBytes> SmmBlockAt(const void* Address, UINTN Size) {
  const MutableBytes Block = TRY(FindBlock(Address));
  if (Size > Block.size()) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return Block.first(Size);
}

bool SmmIsClaimedMmioWindow(UINT64 Base, UINT64 Size) {
  const auto* Dxe = static_cast<DXE_SERVICES*>(FindConfigurationTable(DXE_SERVICES_TABLE_GUID));
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Found{};
  if (Dxe == nullptr || Size == 0 || Base > 0xFFFFFFFF || Size > 0x100000000 - Base ||
      EFI_ERROR(Dxe->GetMemorySpaceDescriptor(Base, &Found))) {
    return false;
  }
  return Found.GcdMemoryType == EfiGcdMemoryTypeMemoryMappedIo && Found.ImageHandle != nullptr &&
         Found.BaseAddress <= Base && Base - Found.BaseAddress <= Found.Length &&
         Size <= Found.Length - (Base - Found.BaseAddress);
}

EFI_STATUS RegisterSmmHandler(const EFI_GUID& Guid, SmmHandler Handler) {
  return ImageState<Smm>().Handlers.Append({Guid, Handler});
}

EFI_STATUS StartSmm() {
  Smm& State = ImageState<Smm>();
  TRY(PublishRegionTable(State));

  const auto Handles = HandlesWith<EFI_SMM_COMMUNICATION_PROTOCOL>();
  if (!Handles) {
    return Provide<EFI_SMM_COMMUNICATION_PROTOCOL>({Communicate});
  }
  // The firmware's drivers keep the interface that they found; later images find this one.
  auto* Real = TRY(ProtocolOn<EFI_SMM_COMMUNICATION_PROTOCOL>((*Handles)[0]));
  State.Firmware = *Real;
  auto& Own = ImageState<EFI_SMM_COMMUNICATION_PROTOCOL>() = {Communicate};
  return gBS->ReinstallProtocolInterface((*Handles)[0], &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, Real,
                                         &Own);
}
