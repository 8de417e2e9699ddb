/*
 * Puts modelled drives into the fake machine over stores in memory. TestDrive builds its device
 * path when constructed, and Attach hands path, stores and settings to ModelledDrive and leaves
 * the result in the image state. MemoryMedia checks each transfer, and its fill and search
 * functions share one mark, so a test can tell whether an erase reached the bytes.
 */
#include "emulation/tests/drive_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

namespace DriveFixture {

namespace {

constexpr std::string_view DataMark = "CONFIDENTIAL";
constexpr UINTN FirstSlot = 0x10;

/// The drives of this boot, ended with it.
struct AttachedDrives {
  Vector<PoolPtr<ModelledDrive>> Drives;
};

template <class T>
void AppendBytes(std::vector<UINT8>& Path, const T& Node) {
  // Copies the node as it lies in memory, so T has to be laid out exactly as in a device path.
  const auto* Start = reinterpret_cast<const UINT8*>(&Node);
  Path.insert(Path.end(), Start, Start + sizeof(Node));
}

}  // namespace

TestDrive::TestDrive(const DriveSettings& Settings, UINTN Slot, UINT64 Size, UINT32 BlockSize)
    : Settings(Settings), Data(Size, BlockSize), State(DRIVE_STATE_SIZE, 512), Slot(Slot) {
  AppendBytes(PciPath, ACPI_HID_DEVICE_PATH{.HID = PCI_ROOT_BRIDGE_HID, .UID = 0});
  // Slot 2, for example, becomes PCI device 0x12.
  AppendBytes(PciPath, PCI_DEVICE_PATH{.Function = 0, .Device = static_cast<UINT8>(FirstSlot + Slot)});
  AppendBytes(PciPath, EndNode);
}

ModelledDrive& TestDrive::Attach(SecurityDevice* Security) {
  const DrivePlace Place{reinterpret_cast<const PathNode*>(PciPath.data()), FirstSlot + Slot};
  auto Drive = ModelledDrive::Attach(Settings, Data, State, Place, Security);
  EXPECT_EQ(Drive.Status(), EFI_SUCCESS);
  if (!Drive) {
    // There is no drive to return a reference to, so the test cannot go on.
    throw std::runtime_error("the drive could not be attached");
  }
  // Taken before the pointer moves into the list; the move changes the owner, not the drive's
  // address.
  ModelledDrive& Attached = **Drive;
  EXPECT_EQ(ImageState<AttachedDrives>().Drives.Append(*std::move(Drive)), EFI_SUCCESS);
  return Attached;
}

EFI_STATUS MemoryMedia::Read(UINT64 Lba, MutableBytes Data) {
  if (Data.size() % mBlockSize != 0 || !FitsWithin(Lba * mBlockSize, Data.size(), Bytes.size())) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data.data(), Bytes.data() + Lba * mBlockSize, Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS MemoryMedia::Write(UINT64 Lba, ::Bytes Data) {
  if (Data.size() % mBlockSize != 0 || !FitsWithin(Lba * mBlockSize, Data.size(), Bytes.size())) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Bytes.data() + Lba * mBlockSize, Data.data(), Data.size());
  // Counts accepted calls, not blocks.
  Writes++;
  return EFI_SUCCESS;
}

// As the machine fills a drive: the mark and a 4-byte sector counter, over and over.
void MemoryMedia::FillWithData() {
  constexpr UINTN Sector = 512;
  for (UINTN Offset = 0; Offset < Bytes.size(); Offset += DataMark.size() + 4) {
    // The 32 pieces of 16 bytes in one sector share its number; offset 512 starts number 1.
    const UINT32 Number = static_cast<UINT32>(Offset / Sector);
    // Cuts the last piece short when the size is no multiple of 16.
    const UINTN Room = std::min(Bytes.size() - Offset, DataMark.size() + 4);
    UINT8 Piece[16];
    std::memcpy(Piece, DataMark.data(), DataMark.size());
    std::memcpy(Piece + DataMark.size(), &Number, 4);
    std::memcpy(Bytes.data() + Offset, Piece, Room);
  }
}

bool MemoryMedia::HoldsData() const {
  // Looks for the whole mark at any offset, so a fragment of it does not count.
  return std::search(Bytes.begin(), Bytes.end(), DataMark.begin(), DataMark.end()) != Bytes.end();
}

bool MemoryMedia::IsAllZero() const {
  return std::ranges::all_of(Bytes, [](UINT8 Byte) { return Byte == 0; });
}

}  // namespace DriveFixture
