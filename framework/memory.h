// Owners of pool memory and pages. Every allocation is zeroed, and every allocation can fail.
#pragma once

#include "framework/bytes.h"
#include "framework/functional.h"
#include "framework/image.h"

/// Zeroed pool for Count items; EFI_OUT_OF_RESOURCES also when their size overflows.
Result<void*> AllocateZeroPool(UINTN Count, UINTN ItemSize,
                               EFI_MEMORY_TYPE Type = EfiBootServicesData);

/// Does nothing for null. Out of line: every owner's destructor calls it, and an inlined copy of
/// the service call is larger than the call.
[[gnu::noinline]] void FreePool(const void* Memory);

struct PoolDeleter {
  template <class T>
  void operator()(T* Object) const {
    std::destroy_at(Object);
    FreePool(Object);
  }
};

/// One object in the pool.
template <class T>
using PoolPtr = std::unique_ptr<T, PoolDeleter>;

template <class T, class... Arguments>
Result<PoolPtr<T>> MakePool(Arguments&&... Values) {
  static_assert(alignof(T) <= 8, "pool memory is aligned to 8 bytes");
  void* Memory = TRY(AllocateZeroPool(1, sizeof(T)));
  return PoolPtr<T>(new (Memory) T(std::forward<Arguments>(Values)...));
}

enum class Secrecy : UINT8 { Plain, Secret };

/// A fixed number of records in the pool. A secret one is wiped before it is freed.
template <Record T, Secrecy Kind = Secrecy::Plain>
class PoolArray {
 public:
  PoolArray() = default;
  PoolArray(PoolArray&& Other) noexcept : mItems(std::exchange(Other.mItems, {})) {}

  PoolArray& operator=(PoolArray&& Other) noexcept {
    std::swap(mItems, Other.mItems);
    return *this;
  }

  ~PoolArray() {
    if constexpr (Kind == Secrecy::Secret) {
      Wipe(AsBytes(mItems));
    }
    FreePool(mItems.data());
  }

  /// No memory is taken for a Count of 0.
  static Result<PoolArray> Allocate(UINTN Count, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
    if (Count == 0) {
      return PoolArray();
    }
    return Adopt(static_cast<T*>(TRY(AllocateZeroPool(Count, sizeof(T), Type))), Count);
  }

  static Result<PoolArray> CopyOf(std::span<const T> Items) {
    auto Copy = TRY(Allocate(Items.size()));
    std::ranges::copy(Items, Copy.begin());
    return Copy;
  }

  /// Takes over pool memory that another image handed out.
  static PoolArray Adopt(T* Items, UINTN Count) {
    PoolArray Owner;
    Owner.mItems = {Items, Items != nullptr ? Count : 0};
    return Owner;
  }

  /// Hands the memory to another image, which frees it.
  [[nodiscard]] T* Release() { return std::exchange(mItems, {}).data(); }

  /// Forgets the items from Count on. Their memory stays allocated.
  void Truncate(UINTN Count) {
    if constexpr (Kind == Secrecy::Secret) {
      Wipe(AsBytes(mItems.subspan(Count)));
    }
    mItems = mItems.first(Count);
  }

  T* data() { return mItems.data(); }
  const T* data() const { return mItems.data(); }
  UINTN size() const { return mItems.size(); }
  bool empty() const { return mItems.empty(); }
  auto* begin(this auto& Self) { return Self.data(); }
  auto* end(this auto& Self) { return Self.data() + Self.size(); }
  T& operator[](UINTN Index) { return mItems[Index]; }
  const T& operator[](UINTN Index) const { return mItems[Index]; }

 private:
  std::span<T> mItems;
};

using Buffer = PoolArray<UINT8>;
using SecretBuffer = PoolArray<UINT8, Secrecy::Secret>;

/// A record that is wiped when it goes out of scope.
template <Record T>
struct Secret : T {
  ~Secret() { Wipe(AsBytes(static_cast<T&>(*this))); }
};

/// A list that grows. Appending moves its items, so hold a PoolPtr where an address must last.
template <class T>
class Vector {
 public:
  Vector() = default;
  Vector(Vector&& Other) noexcept { *this = std::move(Other); }

  Vector& operator=(Vector&& Other) noexcept {
    std::swap(mItems, Other.mItems);
    std::swap(mCapacity, Other.mCapacity);
    return *this;
  }

  ~Vector() {
    Clear();
    FreePool(data());
  }

  EFI_STATUS Reserve(UINTN Capacity) {
    if (Capacity > mCapacity) {
      T* Items = static_cast<T*>(TRY(AllocateZeroPool(Capacity, sizeof(T))));
      std::uninitialized_move(begin(), end(), Items);
      std::destroy(begin(), end());
      FreePool(data());
      mItems = {Items, size()};
      mCapacity = Capacity;
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS Append(T Item) {
    if (size() == mCapacity) {
      TRY(Reserve(std::max<UINTN>(2 * mCapacity, 4)));
    }
    std::construct_at(end(), std::move(Item));
    mItems = {data(), size() + 1};
    return EFI_SUCCESS;
  }

  void RemoveAt(UINTN Index) {
    Assert(Index < size());
    std::move(begin() + Index + 1, end(), begin() + Index);
    std::destroy_at(end() - 1);
    mItems = mItems.first(size() - 1);
  }

  void Clear() {
    std::destroy(begin(), end());
    mItems = mItems.first(0);
  }

  T* data() { return mItems.data(); }
  const T* data() const { return mItems.data(); }
  UINTN size() const { return mItems.size(); }
  bool empty() const { return mItems.empty(); }
  auto* begin(this auto& Self) { return Self.data(); }
  auto* end(this auto& Self) { return Self.data() + Self.size(); }
  T& operator[](UINTN Index) { return mItems[Index]; }
  const T& operator[](UINTN Index) const { return mItems[Index]; }

 private:
  std::span<T> mItems;
  UINTN mCapacity = 0;
};

/// Whole pages, for transfers that need alignment and memory of a special type or place.
class Pages {
 public:
  static constexpr EFI_PHYSICAL_ADDRESS Anywhere = ~0ULL;
  static constexpr EFI_PHYSICAL_ADDRESS Below4GiB = 0xFFFFFFFF;

  Pages() = default;
  Pages(Pages&& Other) noexcept : mMemory(std::exchange(Other.mMemory, {})) {}

  Pages& operator=(Pages&& Other) noexcept {
    std::swap(mMemory, Other.mMemory);
    return *this;
  }

  ~Pages();

  static Result<Pages> Allocate(UINTN Size, EFI_MEMORY_TYPE Type = EfiBootServicesData,
                                EFI_PHYSICAL_ADDRESS MaxAddress = Anywhere);

  /// The bytes that were asked for, without the rest of the last page.
  MutableBytes Memory() const { return mMemory; }
  EFI_PHYSICAL_ADDRESS Address() const { return reinterpret_cast<UINTN>(mMemory.data()); }

  /// Gives up ownership: someone else frees the pages now.
  [[nodiscard]] EFI_PHYSICAL_ADDRESS Release() {
    return reinterpret_cast<UINTN>(std::exchange(mMemory, {}).data());
  }

 private:
  MutableBytes mMemory;
};

/// Reads through a service that reports the size it needs: Read(UINTN* Size, void* Data).
template <Record T = UINT8>
Result<PoolArray<T>> ReadSized(FunctionRef<EFI_STATUS(UINTN*, void*)> Read) {
  UINTN Size = 0;
  if (const EFI_STATUS Status = Read(&Size, nullptr); Status != EFI_BUFFER_TOO_SMALL) {
    TRY(Status);
    return PoolArray<T>();
  }
  auto Items = TRY(PoolArray<T>::Allocate(DivideRoundingUp(Size, sizeof(T))));
  TRY(Read(&Size, Items.data()));
  Items.Truncate(std::min(Items.size(), Size / sizeof(T)));
  return Items;
}
