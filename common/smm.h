// Requests to the platform's SMM handlers.
//
// SMM accepts only buffers from the communication region table, which all images share. An image
// claims a block by tagging it with its module GUID, and gives all of its blocks back together.
#pragma once

#include "framework/protocol.h"
#include "framework/uefi/pi.h"

/// EFI_NOT_FOUND when there is none.
inline Result<EFI_SMM_COMMUNICATION_PROTOCOL*> GetSmmCommunicationProtocol() {
  return LocateCached<EFI_SMM_COMMUNICATION_PROTOCOL>();
}

/// Claims a zeroed block; EFI_OUT_OF_RESOURCES when none fits.
Result<MutableBytes> AcquireSmmCommBuffer(UINTN Size);
Result<MutableBytes> AcquireSmmCommBufferWithData(Bytes Data);

/// Zeroes and gives back every block of this image.
void ReleaseSmmCommBuffers();

/// One request in a claimed block. When it goes, all the image's blocks are given back, so an image
/// holds one at a time.
class [[nodiscard]] SmmRequest {
 public:
  /// A zeroed message of MessageSize bytes for the handler of this GUID.
  static Result<SmmRequest> To(const EFI_GUID& Handler, UINTN MessageSize);

  SmmRequest(SmmRequest&& Other) noexcept : mBlock(std::exchange(Other.mBlock, {})) {}
  ~SmmRequest();

  /// The request before Send, the reply after it.
  MutableBytes Message() const { return mBlock.subspan(sizeof(EFI_SMM_COMMUNICATE_HEADER)); }

  EFI_STATUS Send() const;

 private:
  explicit SmmRequest(MutableBytes Block) : mBlock(Block) {}

  MutableBytes mBlock;
};

/// Sends Message and replaces it with the reply.
EFI_STATUS SmmExchange(const EFI_GUID& Handler, MutableBytes Message);
