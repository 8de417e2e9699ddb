/*
 * Backs the pool and page services with host memory and records each live block by address.
 * Allocations share one count, by which a chosen one can be made to fail. A free must match a
 * recorded block or the test fails, and it leaves a copy of the contents that can be searched for
 * secrets. What remains in the records is reported as leaks and goes back to the host in
 * ReleaseAll.
 */
#include "tests/fake/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <format>

#include "tests/fake/firmware.h"

namespace Fake {

namespace {

// Fresh pool holds this, so that code which forgets to clear a buffer shows it.
constexpr UINT8 Uninitialised = 0xAF;
// How much freed memory is kept for FreedMemoryHolds.
constexpr UINTN FreedBytesKept = 64 << 20;
constexpr UINT64 Below4GiB = 0xFFFFFFFF;

// An empty secret counts as not held.
bool Holds(std::span<const UINT8> Memory, std::span<const UINT8> Secret) {
  return !Secret.empty() && !std::ranges::search(Memory, Secret).empty();
}

}  // namespace

Memory::~Memory() { ReleaseAll(); }

// Counts every request that gets this far, refused ones included. The count starts at 1, so a
// mFailAt of 3 refuses the third request alone, and 0 refuses none.
bool Memory::Refuse() {
  ++mAllocations;
  const bool Refused = mFailAt != 0 && mAllocations == mFailAt;
  if (Refused) {
    TraceFault();
  }
  return Refused;
}

EFI_STATUS Memory::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "AllocatePool");
  if (Buffer == nullptr || Type > EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  // Refuse stands first so that a request over the 4 GiB limit is counted too.
  if (Refuse() || Size > (UINTN{1} << 32)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The size is rounded up to a multiple of the alignment: 13 becomes 16, and 0 becomes 8, so an
  // empty request still gets an address of its own.
  void* Memory = std::aligned_alloc(8, std::max<UINTN>(8, (Size + 7) & ~UINTN{7}));
  std::memset(Memory, Uninitialised, Size);
  // Records the size asked for, not the rounded one, so searches and leak reports cover just the
  // caller's bytes.
  mBlocks[Memory] = {Size, Type, false, false, mAllocations};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePool(void* Buffer) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "FreePool");
  const auto Found = mBlocks.find(Buffer);
  if (Found == mBlocks.end() || Found->second.Pages) {
    ADD_FAILURE() << "FreePool of " << Buffer << ", which is not an allocated pool block";
    return EFI_INVALID_PARAMETER;
  }
  // The copy must be taken while the block is still allocated.
  KeepFreedCopy(static_cast<const UINT8*>(Buffer), Found->second.Size);
  mBlocks.erase(Found);
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS Memory::AllocatePages(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Count,
                                 EFI_PHYSICAL_ADDRESS* Address) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "AllocatePages");
  // Allocation at a fixed address is not offered and is answered as if that address were taken.
  if (Address == nullptr || How == AllocateAddress || Count == 0) {
    return How == AllocateAddress ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  if (Refuse() || Count > (UINTN{1} << 20)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // MAP_32BIT asks the host for a low address, which it would seldom pick by itself.
  const bool Low = How == AllocateMaxAddress && *Address <= Below4GiB;
  const UINTN Size = Count * EFI_PAGE_SIZE;
  void* Memory = mmap(nullptr, Size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (Low ? MAP_32BIT : 0), -1, 0);
  if (Memory == MAP_FAILED) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Checks the block's last byte against the caller's limit. Under 0xFFFFFFFF, one page at
  // 0xFFFFF000 fits, but two would end at 0x100000FFF and are given back.
  if (How == AllocateMaxAddress && reinterpret_cast<UINTN>(Memory) + Size - 1 > *Address) {
    munmap(Memory, Size);
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Memory, Uninitialised, Size);
  mBlocks[Memory] = {Size, Type, true, false, mAllocations};
  *Address = reinterpret_cast<UINTN>(Memory);
  return EFI_SUCCESS;
}

EFI_STATUS Memory::FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Count) {
  Machine().ExpectTplAtMost(TPL_NOTIFY, "FreePages");
  void* Memory = reinterpret_cast<void*>(Address);
  const auto Found = mBlocks.find(Memory);
  // Pages are freed as a whole block: its first address and its full count, not a part.
  if (Found == mBlocks.end() || !Found->second.Pages ||
      Found->second.Size != Count * EFI_PAGE_SIZE) {
    ADD_FAILURE() << "FreePages of " << Count << " pages at " << Memory
                  << ", which were not allocated so";
    return EFI_NOT_FOUND;
  }
  KeepFreedCopy(static_cast<const UINT8*>(Memory), Found->second.Size);
  mBlocks.erase(Found);
  munmap(Memory, Count * EFI_PAGE_SIZE);
  return EFI_SUCCESS;
}

void Memory::KeepFreedCopy(const UINT8* Data, UINTN Size) {
  // A block larger than what is kept would push out everything, itself included: skip the copy,
  // which for a gigabyte takes longer than the test.
  if (Size > FreedBytesKept) {
    mFreed.clear();
    mFreedBytes = 0;
    return;
  }
  auto& Copy = mFreed.emplace_back(std::make_unique_for_overwrite<UINT8[]>(Size), Size);
  std::memcpy(Copy.Data.get(), Data, Size);
  mFreedBytes += Size;
  // Drops the oldest copies first. With 40 MiB kept, a further 30 MiB makes 70, so the 40 go. The
  // newest fits by itself and is not dropped.
  while (mFreedBytes > FreedBytesKept) {
    mFreedBytes -= mFreed.front().Size;
    mFreed.pop_front();
  }
}

// Takes a block off the leak report; Block must be the address that the allocation returned.
void Memory::Retain(const void* Block) {
  const auto Found = mBlocks.find(Block);
  ASSERT_NE(Found, mBlocks.end()) << "only an allocated block can be retained";
  Found->second.Retained = true;
}

// Sees only the copies still kept, so a secret freed long ago may have been dropped.
bool Memory::FreedMemoryHolds(std::span<const UINT8> Secret) const {
  return std::ranges::any_of(
      mFreed, [&](const FreedCopy& Copy) { return Holds({Copy.Data.get(), Copy.Size}, Secret); });
}

bool Memory::LiveMemoryHolds(std::span<const UINT8> Secret) const {
  return std::ranges::any_of(mBlocks, [&](const auto& Entry) {
    return Holds({static_cast<const UINT8*>(Entry.first), Entry.second.Size}, Secret);
  });
}

std::vector<std::string> Memory::Outstanding() const {
  std::vector<std::string> Leaks;
  for (const auto& [Address, Block] : mBlocks) {
    if (!Block.Retained) {
      // The number is the block's place in the count that Refuse keeps.
      Leaks.push_back(std::format("{} {} bytes of memory type {}, allocation number {}",
                                  Block.Pages ? "pages:" : "pool:", Block.Size,
                                  static_cast<UINT32>(Block.Type), Block.Number));
    }
  }
  return Leaks;
}

// Frees straight to the host, without the level checks or the copies of FreePool and FreePages.
// The kept copies and the count are not reset.
void Memory::ReleaseAll() {
  for (const auto& [Address, Block] : mBlocks) {
    if (Block.Pages) {
      munmap(const_cast<void*>(Address), Block.Size);
    } else {
      std::free(const_cast<void*>(Address));
    }
  }
  mBlocks.clear();
}

}  // namespace Fake
