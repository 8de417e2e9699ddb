#include "os-recovery/lib/block_io.h"

#include "framework/image.h"

EFI_STATUS ReinstallBlockIoProtocol(EFI_HANDLE Handle, EFI_BLOCK_IO_PROTOCOL& BlockIo) {
  TRY(BlockIo.FlushBlocks(&BlockIo));
  return gBS->ReinstallProtocolInterface(Handle, &EFI_BLOCK_IO_PROTOCOL::Guid, &BlockIo, &BlockIo);
}
