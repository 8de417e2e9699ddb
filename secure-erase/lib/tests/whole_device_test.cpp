// The whole-device erase, against a device that records its writes and erases without keeping
// what it is given, so that gigabytes cost no memory.
#include "secure-erase/lib/whole_device.h"

#include "tests/fake/test.h"

namespace {

using Fake::FirmwareTest;

// One recorded WriteBlocks call. Equality covers all the fields, so comparing lists checks the
// order, position, size and content of the writes at once.
struct Write {
  EFI_LBA Lba;
  UINTN Size;
  bool Zeros;

  bool operator==(const Write&) const = default;
};

// Only Media and WriteBlocks are set. The base is value-initialised, so the other function
// pointers are null and the code under test must not call them.
class RecordingDisk : public EFI_BLOCK_IO_PROTOCOL {
 public:
  RecordingDisk(UINT32 BlockSize, EFI_LBA LastBlock) : EFI_BLOCK_IO_PROTOCOL() {
    MediaData = {.MediaId = 3, .MediaPresent = 1, .BlockSize = BlockSize, .LastBlock = LastBlock};
    Media = &MediaData;
    WriteBlocks = [](EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                     const void* Buffer) {
      auto* Self = static_cast<RecordingDisk*>(This);
      const auto* Bytes = static_cast<const UINT8*>(Buffer);
      // Every 4 KiB a look: enough to tell zeros from anything else that a bug would leave.
      bool Zeros = true;
      // Looks at the first byte of each 4 KiB step and at its mirror from the end, so the very
      // last byte is covered too: a 512-byte write has bytes 0 and 511 checked.
      for (UINTN Offset = 0; Offset < Size; Offset += 4096) {
        Zeros = Zeros && Bytes[Offset] == 0 && Bytes[Size - 1 - Offset] == 0;
      }
      // Recorded before the status is chosen, so a write that fails is in the list as well.
      Self->Writes.push_back({Lba, Size, Zeros});
      return MediaId == Self->MediaData.MediaId && Self->Writes.size() != Self->FailAt
                 ? EFI_SUCCESS
                 : EFI_DEVICE_ERROR;
    };
  }

  EFI_BLOCK_IO_MEDIA MediaData;
  std::vector<Write> Writes;
  // The write that fails, counted from 1. The list is never empty when it is compared, so 0 means
  // that none fails.
  UINTN FailAt = 0;
};

class EraseBlockDouble : public EFI_ERASE_BLOCK_PROTOCOL {
 public:
  EraseBlockDouble() : EFI_ERASE_BLOCK_PROTOCOL() {
    EraseBlocks = [](EFI_ERASE_BLOCK_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                     EFI_ERASE_BLOCK_TOKEN* Token, UINTN Size) {
      auto* Self = static_cast<EraseBlockDouble*>(This);
      // A token without an event asks for a blocking erase, which is what Blocking records.
      Self->Calls.push_back({MediaId, Lba, Size, Token != nullptr && Token->Event == nullptr});
      return EFI_SUCCESS;
    };
  }

  struct Call {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool Blocking;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> Calls;
};

TEST_F(FirmwareTest, A2GiBDeviceIsZeroedInTwo1GiBChunks) {
  // 0x80000 blocks of 4096 bytes are 2 GiB; a 1 GiB chunk is 0x40000 blocks, which is where the
  // second write starts.
  RecordingDisk Disk(4096, 0x7FFFF);
  Disk.MediaData.LowestAlignedLba = 7;  // Changes nothing: the erase starts at LBA 0.
  InMachine([&] { EXPECT_EQ(ZeroWholeDevice(Disk), EFI_SUCCESS); });
  EXPECT_EQ(Disk.Writes, (std::vector<Write>{{0, 0x40000000, true}, {0x40000, 0x40000000, true}}));
}

TEST_F(FirmwareTest, ZeroingCoversALastPartialChunkAndStopsAtTheFirstFailure) {
  // LastBlock is inclusive, so there are 0x200001 blocks: a full chunk of 0x200000, then a single
  // block of 512 bytes.
  RecordingDisk Disk(512, 0x200000);  // One block past 1 GiB.
  InMachine([&] { EXPECT_EQ(ZeroWholeDevice(Disk), EFI_SUCCESS); });
  EXPECT_EQ(Disk.Writes, (std::vector<Write>{{0, 0x40000000, true}, {0x200000, 512, true}}));

  // This size would take three writes, so a list of one shows that the loop ended at the failure.
  RecordingDisk Failing(512, 0x400000);
  Failing.FailAt = 1;
  InMachine([&] { EXPECT_EQ(ZeroWholeDevice(Failing), EFI_DEVICE_ERROR); });
  EXPECT_EQ(Failing.Writes.size(), 1U);
}

TEST_F(FirmwareTest, ZeroingRefusesMediaThatCannotBeWritten) {
  struct Case {
    const char* Name;
    BOOLEAN Present;
    BOOLEAN ReadOnly;
    EFI_LBA LastBlock;
    EFI_STATUS Expected;
  };
  for (const Case& Each :
       {Case{"read-only", 1, 1, 100, EFI_WRITE_PROTECTED},
        Case{"no medium", 0, 0, 100, EFI_NO_MEDIA}, Case{"no blocks", 1, 0, 0, EFI_NO_MEDIA}}) {
    RecordingDisk Disk(512, Each.LastBlock);
    Disk.MediaData.MediaPresent = Each.Present;
    Disk.MediaData.ReadOnly = Each.ReadOnly;
    InMachine([&] { EXPECT_EQ(ZeroWholeDevice(Disk), Each.Expected) << Each.Name; });
    EXPECT_TRUE(Disk.Writes.empty()) << Each.Name;
  }
}

TEST_F(FirmwareTest, TheEraseBlockServiceErasesFromLbaZeroToTheLastBlock) {
  RecordingDisk Disk(512, 999);
  Disk.MediaData.LowestAlignedLba = 3;
  EraseBlockDouble Erase;
  EFI_HANDLE Both = nullptr;
  // Installing on a null handle creates one and stores it in Both, so the next call adds the erase
  // service to the same handle.
  ASSERT_EQ(Fw().Handles().Install(&Both, &EFI_BLOCK_IO_PROTOCOL::Guid, &Disk), EFI_SUCCESS);
  ASSERT_EQ(Fw().Handles().Install(&Both, &EFI_ERASE_BLOCK_PROTOCOL::Guid, &Erase), EFI_SUCCESS);
  EFI_HANDLE Plain = nullptr;
  RecordingDisk Other(512, 99);
  ASSERT_EQ(Fw().Handles().Install(&Plain, &EFI_BLOCK_IO_PROTOCOL::Guid, &Other), EFI_SUCCESS);
  InMachine([&] {
    EXPECT_EQ(EraseWholeDevice(Both), EFI_SUCCESS);
    EXPECT_EQ(EraseWholeDevice(Plain), EFI_SUCCESS);
    EXPECT_EQ(EraseWholeDevice(nullptr), EFI_NOT_STARTED);
  });
  // 3 is the MediaId of RecordingDisk, and blocks 0 to 999 make 1000 * 512 bytes. The
  // LowestAlignedLba of 3 must not move the start.
  EXPECT_EQ(Erase.Calls, (std::vector<EraseBlockDouble::Call>{{3, 0, 1000 * 512, true}}));
  // With the service present nothing may go through Block I/O; the plain handle falls back to
  // writing zeros.
  EXPECT_TRUE(Disk.Writes.empty());
  EXPECT_EQ(Other.Writes, (std::vector<Write>{{0, 100 * 512, true}}));
}

}  // namespace
