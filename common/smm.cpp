#include "common/smm.h"

#include "framework/event.h"

namespace {

/// The attribute of a claimed block: this mark, with the claimed size in the high half.
constexpr UINT32 ClaimedMark = 1;

/// Entry 0 is the platform's own. Every image steps by 40 bytes whatever DescriptorSize says.
std::span<EFI_MEMORY_DESCRIPTOR> SharedBlocks() {
  auto* Table = static_cast<EDKII_PI_SMM_COMMUNICATION_REGION_TABLE*>(
      FindConfigurationTable(EDKII_PI_SMM_COMMUNICATION_REGION_TABLE_GUID));
  if (Table == nullptr || Table->NumberOfEntries < 2) {
    return {};
  }
  return std::span(reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Table + 1), Table->NumberOfEntries)
      .subspan(1);
}

UINT64 OwnTag() { return *ReadAt<UINT64>(AsBytes(gModuleGuid)); }

MutableBytes ZeroedMemory(const EFI_MEMORY_DESCRIPTOR& Block, UINTN Size) {
  const MutableBytes Memory(reinterpret_cast<UINT8*>(Block.PhysicalStart), Size);
  Wipe(Memory);
  return Memory;
}

}  // namespace

Result<MutableBytes> AcquireSmmCommBuffer(UINTN Size) {
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const auto Blocks = SharedBlocks();
  const TplScope NoInterrupts(TPL_HIGH_LEVEL);
  for (EFI_MEMORY_DESCRIPTOR& Block : Blocks) {
    if (Block.Type == EfiConventionalMemory &&
        Block.NumberOfPages >= DivideRoundingUp(Size, EFI_PAGE_SIZE)) {
      Block.Type = EfiReservedMemoryType;
      Block.VirtualStart = OwnTag();
      Block.Attribute = (Size << 32) | ClaimedMark;
      return ZeroedMemory(Block, Size);
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

Result<MutableBytes> AcquireSmmCommBufferWithData(Bytes Data) {
  const MutableBytes Block = TRY(AcquireSmmCommBuffer(Data.size()));
  CopyMemBounded(Block, Data);
  return Block;
}

void ReleaseSmmCommBuffers() {
  const auto Blocks = SharedBlocks();
  const TplScope NoInterrupts(TPL_HIGH_LEVEL);
  for (EFI_MEMORY_DESCRIPTOR& Block : Blocks) {
    if (Block.Type == EfiConventionalMemory || Block.VirtualStart == 0 ||
        Block.VirtualStart != OwnTag()) {
      continue;
    }
    Block.VirtualStart = 0;
    Block.Type = EfiConventionalMemory;
    if (static_cast<UINT32>(Block.Attribute) == ClaimedMark) {
      ZeroedMemory(Block, Block.Attribute >> 32);
      Block.Attribute = 0;
    }
  }
}

Result<SmmRequest> SmmRequest::To(const EFI_GUID& Handler, UINTN MessageSize) {
  const EFI_SMM_COMMUNICATE_HEADER Header{Handler, MessageSize};
  const MutableBytes Block =
      TRY(AcquireSmmCommBuffer(TRY(CheckedAdd(MessageSize, sizeof(Header)))));
  CopyMemBounded(Block, AsBytes(Header));
  return SmmRequest(Block);
}

SmmRequest::~SmmRequest() {
  if (!mBlock.empty()) {
    ReleaseSmmCommBuffers();
  }
}

EFI_STATUS SmmRequest::Send() const {
  const auto* Smm = TRY(GetSmmCommunicationProtocol());
  UINTN Size = mBlock.size();
  return Smm->Communicate(Smm, mBlock.data(), &Size);
}

EFI_STATUS SmmExchange(const EFI_GUID& Handler, MutableBytes Message) {
  const auto Request = TRY(SmmRequest::To(Handler, Message.size()));
  CopyMemBounded(Request.Message(), Message);
  TRY(Request.Send());
  CopyMemBounded(Message, Request.Message());
  return EFI_SUCCESS;
}
